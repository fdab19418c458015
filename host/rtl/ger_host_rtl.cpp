// ger_host_rtl carries the host areas (linked whole); this unit only gives the
// library a source of its own.
namespace ger_host_rtl {
extern const char kName[];
const char kName[] = "ger_host_rtl";
}  // namespace ger_host_rtl
