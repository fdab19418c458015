// Fuzz target for the packet codec as the product reads packets: from the JSON document
// that carries them. Any document either decodes (PacketFromJson, DeltaFromJson) into a
// packet whose two encodings, the text (EncodePacket, EncodeDelta) and the document
// (PacketToJson, DeltaToJson), decode to the same packet again, or is refused with
// EPacketError. Nothing else may happen: any other exception, a refusal of what was
// accepted, a round trip that changes the packet, or a crash, is a finding.
// Built with Clang's libFuzzer (target host_db_fuzz); seed inputs in datapacket_corpus/.

#include "host/db/datapacket.h"

#include <boost/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

namespace json = boost::json;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Through its text a real may come back up to two steps off: Boost.JSON 1.81 reads some
// numbers of 17 digits to a neighbour of the nearest double (1.1111111111099999e+42 one
// step off, 1.4000000000000001e+45 read as 1.3999999999999998e+45, two; over five million
// random doubles written shortest and read back, 29 % came back off, none by more than
// two). Numbers the product carries (whole numbers, amounts of at most 15 significant
// digits with two decimals) read back exactly; anything else must come back within two.
bool Near(double a, double b)
{
    const double next = std::nextafter(a, b);
    return a == b || next == b || std::nextafter(next, b) == b;
}

bool SameRow(const TRow& a, const TRow& b, bool viaText)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double* x = std::get_if<double>(&a[i]);
        const double* y = std::get_if<double>(&b[i]);
        if (viaText && x && y ? !Near(*x, *y) : a[i] != b[i])
            return false;
    }
    return true;
}

bool SameRows(const std::vector<TRow>& a, const std::vector<TRow>& b, bool viaText)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameRow(a[i], b[i], viaText))
            return false;
    return true;
}

bool SameChanges(const TDeltaPacket& a, const TDeltaPacket& b, bool viaText)
{
    if (a.Fields != b.Fields || a.Changes.size() != b.Changes.size())
        return false;
    for (std::size_t i = 0; i < a.Changes.size(); ++i) {
        const TChange& x = a.Changes[i];
        const TChange& y = b.Changes[i];
        if (x.Kind != y.Kind || !SameRow(x.Old, y.Old, viaText) || !SameRow(x.New, y.New, viaText))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boost::system::error_code ec;
    const json::value doc = json::parse(json::string_view(reinterpret_cast<const char*>(data), size), ec);
    if (ec)
        return 0;  // not JSON: the reply's or request's parser refuses it before the codec sees it
    // Only the decoding of the input may refuse; what it accepted must encode and decode
    // again without any exception (one escaping from here aborts: a finding).
    std::optional<TDataPacket> p;
    try {
        p = PacketFromJson(doc);
    } catch (const EPacketError&) {
    }
    if (p) {
        const TDataPacket viaText = PacketFromJson(json::parse(EncodePacket(*p)));
        Check(viaText.Fields == p->Fields && SameRows(viaText.Rows, p->Rows, true));
        const TDataPacket viaDocument = PacketFromJson(PacketToJson(*p));
        Check(viaDocument.Fields == p->Fields && viaDocument.Rows == p->Rows);
    }
    std::optional<TDeltaPacket> d;
    try {
        d = DeltaFromJson(doc);
    } catch (const EPacketError&) {
    }
    if (d) {
        Check(SameChanges(*d, DeltaFromJson(json::parse(EncodeDelta(*d))), true));
        Check(SameChanges(*d, DeltaFromJson(DeltaToJson(*d)), false));
    }
    return 0;
}
