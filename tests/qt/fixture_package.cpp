// A small run-time package for the shell's tests, with the entry points of a
// real one. Its IniProc creates one form through the host's application object
// (the symbols come from the host process) and shows it; FixtureTrace tells the
// test which entries ran. FIXTURE_REQUIRES names its required host packages.
#include "host/pkg/package.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"

#include <iterator>
#include <string>

namespace {
std::string g_trace;
TForm* g_form = nullptr;
int g_opens = 0;

const TPackageUnitEntry kUnits[] = {{nullptr, nullptr}};
const char* const kUnitNames[] = {"Fixture"};
const TPackageInfoTable kTable = {1, kUnits, kUnitNames};
const char* const kRequires[] = {FIXTURE_REQUIRES};
const char* const kContains[] = {"Fixture"};
const TPackageDescription kDescription = {"PKG_FIXTURE", 1, static_cast<int>(std::size(kRequires)),
                                          kRequires,     1, kContains};
}  // namespace

extern "C" {
void Initialize(void) { g_trace += "Initialize;"; }
void Finalize(void) { g_trace += "Finalize;"; }
void PackageLoad(void) { Initialize(); }
void PackageUnload(void) { Finalize(); }
const TPackageInfoTable* GetPackageInfoTable(void) { return &kTable; }
const TPackageDescription* GetPackageDescription(void) { return &kDescription; }
void IniProc(void)
{
    g_trace += "IniProc;";
    if (g_form == nullptr) {
        g_form = &Application->CreateForm<TForm>();
        g_form->SetName("frmFixture");
        g_form->SetFormStyle(TFormStyle::fsMDIChild);
        // The package may outlive the application of one test: the next one makes its own form.
        g_form->OnDestroy = [](TObject&) { g_form = nullptr; };
        auto& edit = g_form->Create<TMaskEdit>("medCodigo");
        edit.SetParent(g_form);
        edit.SetEditMask("99;0; ");
    }
    g_form->SetCaption("Fixture " + std::to_string(++g_opens));
    g_form->Show();
    static_cast<TMaskEdit*>(g_form->FindComponent("medCodigo"))->SetFocus();
}
const char* FixtureTrace(void) { return g_trace.c_str(); }
}
