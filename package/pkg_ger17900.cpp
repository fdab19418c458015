#include "package/pkg_ger17900.h"

#include "screen/cli_ger17900.h"

#include <iterator>

// The unit table lists, in dependency order, the host units that the package
// uses through its required packages, then its own units, the screen unit last.
// The host units set themselves up through C++ static initialisation, so their
// steps are empty; the screen unit's steps carry its use counter.
namespace {

const TPackageUnitEntry kUnits[] = {
    {nullptr, nullptr},  // SysUtils       (_rtl)
    {nullptr, nullptr},  // Classes        (_rtl)
    {nullptr, nullptr},  // DataPacket     (_db)
    {nullptr, nullptr},  // DBClient       (_db)
    {nullptr, nullptr},  // Config         (_lib)
    {nullptr, nullptr},  // Controls       (_vcl)
    {nullptr, nullptr},  // Forms          (_vcl)
    {nullptr, nullptr},  // Dialogs        (_vcl)
    {nullptr, nullptr},  // NetConnection  (_nor)
    {nullptr, nullptr},  // ADOIBQuery     (_nor)
    {nullptr, nullptr},  // Consiste       (_nor)
    {nullptr, nullptr},  // Nor_msg        (_nor)
    {nullptr, nullptr},  // Norvela        (_nor)
    {nullptr, nullptr},  // Pesquisa       (_nor)
    {nullptr, nullptr},  // Showavi        (_nor)
    {nullptr, nullptr},  // Pagecontrol98  (_nor)
    {nullptr, nullptr},  // Frmpadr        (_frm)
    {nullptr, nullptr},  // SysInit        (the run-time start-up unit)
    {nullptr, nullptr},  // Pkg_Ger17900   (this unit: nothing to set up)
    {&InitializationCli_Ger17900, &FinalizationCli_Ger17900},
};

const char* const kUnitNames[] = {
    "SysUtils", "Classes",       "DataPacket", "DBClient", "Config",       "Controls",     "Forms",
    "Dialogs",  "NetConnection", "ADOIBQuery", "Consiste", "Nor_msg",      "Norvela",      "Pesquisa",
    "Showavi",  "Pagecontrol98", "Frmpadr",    "SysInit",  "Pkg_Ger17900", "Cli_Ger17900",
};

static_assert(std::size(kUnits) == std::size(kUnitNames));

const TPackageInfoTable kTable = {static_cast<int>(std::size(kUnits)), kUnits, kUnitNames};

const char* const kRequires[] = {"_nor", "_rtl", "_qr", "_lib", "_ger", "_frm", "_db", "_vcl"};
const char* const kContains[] = {"Pkg_Ger17900", "Cli_Ger17900", "SysInit"};

const TPackageDescription kDescription = {
    "PKG_GER17900", 1, static_cast<int>(std::size(kRequires)), kRequires, static_cast<int>(std::size(kContains)),
    kContains,
};

}  // namespace

extern "C" {

void IniProc(void)
{
    // The protected block of the entry has an empty clean-up part: whatever the
    // factory raises reaches the host as it is.
    CriaOutrasInf();
}

void Initialize(void)
{
    for (const TPackageUnitEntry& unit : kUnits)
        if (unit.Init != nullptr)
            unit.Init();
}

void Finalize(void)
{
    for (auto unit = std::rbegin(kUnits); unit != std::rend(kUnits); ++unit)
        if (unit->FInit != nullptr)
            unit->FInit();
}

const TPackageInfoTable* GetPackageInfoTable(void) { return &kTable; }

const TPackageDescription* GetPackageDescription(void) { return &kDescription; }

void PackageLoad(void) { Initialize(); }

void PackageUnload(void) { Finalize(); }

const char* GetStCodigoAntigo(void) { return stCodigoAntigo.c_str(); }

}  // extern "C"
