/*
 * Plays a parsed script against the real screen, loaded from its package library, and prints the
 * screen's state as JSON. Start builds the surroundings: a server (its own child or a given one),
 * a proxy in front of it, the configuration, the application and the package. Step then finds the
 * verb in a table, checks its arguments and calls the handler, which performs user actions through
 * Dispatch. Answers, picks and faults are only queued, so they must come before the step that
 * meets them. Failures in a step are raised with its script line, and Stop takes everything down
 * in an order that matters.
 */
#include "tools/scenario/scenariorunner.h"

#include "host/ado/dtmdbgeral.h"
#include "host/config/config.h"
#include "host/db/datapacket.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "package/pkg_ger17900.h"
#include "screen/cli_ger17900.h"
#include "tools/scenario/scenariodb.h"
#include "tools/scenario/scenariojson.h"
#include "tools/scenario/serverchild.h"
#include "tools/scripted/rpc_proxy.h"
#include "tools/scripted/scripted_dialogs.h"

#include <boost/json.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// The six remote methods of GER17900.rdmOutrasInf: the only ones `fail`, `drop` and `lose` take.
const char* const kMethods[] = {"getInformacoes", "getContasInf",    "setOutrasInf",
                                "setContasInf",   "getPrxOutrasInf", "getPrxContasOutrasInf"};

// Command keys of `command` and `show`, with their buttons' names.
struct TCommandKey {
    // Key is the script's word and the name in the JSON output; Button is the component that
    // `command` clicks; Menu is only read, for its enabled state.
    const char* Key;
    const char* Button;
    const char* Menu;
};
// The order here is also the order of the keys under "enabled" and "menu" in a snapshot.
const TCommandKey kCommands[] = {
    {"Insert", "sbtIncluir", "mniIncluir"},           {"Edit", "sbtAlterar", "mniAlterar"},
    {"Delete", "sbtExcluir", "mniExcluir"},           {"Confirm", "sbtConfirmar", "mniConfirmar"},
    {"Cancel", "sbtCancelar", "mniCancelar"},         {"Verify", "sbtVerificar", "mniVerificar"},
    {"sbtLocalizar", "sbtLocalizar", "mniLocalizar"},
};

const char* StateName(TDataSetState state)
{
    switch (state) {
    case dsInactive: return "inactive";
    case dsBrowse: return "browse";
    case dsEdit: return "edit";
    case dsInsert: return "insert";
    }
    return "inactive";
}

// The folder of the running program, read from its /proc link; empty when the link cannot be read.
std::string ExeDir()
{
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.parent_path().string();
}

// Picks a path in three steps: the environment variable when it is set and not empty, then the
// file beside the program when it exists, then the path fixed at build time. Only the second is
// checked for existence, so a wrong variable shows up when the path is used.
std::string Located(const char* envName, const std::string& besideExe, const char* built)
{
    if (const char* env = std::getenv(envName); env != nullptr && *env != '\0')
        return env;
    std::error_code ec;
    if (!besideExe.empty() && fs::exists(besideExe, ec))
        return besideExe;
    return built;
}

// A whole number as the `cell` step takes it.
bool IsNumber(const std::string& text)
{
    // `end` must reach the end of the text, so "12x" is refused. The bounds keep the number within
    // an int, which Cell relies on when it calls std::stoi. "-5" passes here and is refused by
    // Cell's own range check.
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && v >= -1000000 && v <= 1000000;
}

std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    // An empty `from` is found at every position, so the loop below would not end.
    if (from.empty())
        return text;
    // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
    // again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

json::array Strings(const std::vector<std::string>& items)
{
    json::array out;
    for (const auto& s : items)
        out.emplace_back(s);
    return out;
}

}  // namespace

std::string DefaultServerBin()
{
    return Located("GER17900_SERVER_BIN", ExeDir() + "/ger17900-server", GER_SCENARIO_SERVER_BIN);
}

std::string DefaultPackageFile()
{
    return Located("GER17900_PACKAGE", ExeDir() + "/../lib/libPKG_GER17900.so", GER_SCENARIO_PACKAGE);
}

// Holds all that a run owns. Start fills it from the server up to the package, and Stop empties it
// explicitly because the package, the application and the current database module depend on one
// another.
struct TScenarioRunner::TImpl {
    TImpl(TScenarioOptions o, std::ostream& out) : options(std::move(o)), out(out) {}

    TScenarioOptions options;
    std::ostream& out;
    // Empty until Start has made the folder; Stop removes it with everything inside.
    std::string workDir;
    // The run's own copy in workDir, or with options.Server the file given by the caller, which
    // may be empty. Empty means that `sql` and `db` have nothing to work on.
    std::string dbFile;
    // Stays null when options.Server names a server that already runs.
    std::unique_ptr<TServerChild> server;
    std::unique_ptr<TRpcProxy> proxy;
    // Replaced by "SERVER" in the recorded dialog texts, because the proxy's port can differ from
    // run to run.
    std::string proxyAddress;
    std::unique_ptr<TConfigScope> config;
    std::unique_ptr<TdtmDBGeral> dbGeral;
    // The module that was current before this run; not owned, only put back by Stop.
    TdtmDBGeral* previousDbGeral = nullptr;
    TScriptedDialogs dialogs;
    /// A question or search that the script left unanswered, met inside a step.
    std::optional<std::string> dialogError;
    std::unique_ptr<TApplication> app;
    std::unique_ptr<TScenarioDb> db;

    // The package and its exports.
    void* package = nullptr;
    // decltype takes just the type from the package's header, so nothing links against the
    // function; its address comes from the loaded library in Start.
    decltype(&::IniProc) iniProc = nullptr;
    decltype(&::Initialize) initialize = nullptr;
    decltype(&::Finalize) finalize = nullptr;
    decltype(&::GetStCodigoAntigo) codigoAntigo = nullptr;
    // This and the two pointers below lead to variables inside the loaded library and are valid
    // only until Stop unloads it. The screen variable is a pointer itself, hence the two levels.
    TfrmOutrasInf** screenVar = nullptr;
    bool* boEmpresaFocadaVar = nullptr;
    double* dtDataVar = nullptr;
    // Set once initialize() has returned; Stop calls finalize() only then.
    bool initialized = false;

    // Script line of the running step, set by Step and put in front of each message by Fail.
    int line = 0;

    void Start();
    void Stop() noexcept;
    void* Export(const char* name);

    [[noreturn]] void Fail(const std::string& message) const
    {
        throw EScriptError("line " + std::to_string(line) + ": " + message);
    }
    TfrmOutrasInf& Screen() const;
    TControl& Control(const std::string& name) const;
    TDBGrid& Grid(const std::string& name) const;
    TDBGrid& FocusedGrid(const std::string& name, const char* verb) const;
    void Dispatch(const std::function<void()>& action);

    void Step(const TScriptStep& step);
    json::value Snapshot();
    json::object DataSetView(TDBGrid& grid);

    // The steps, one handler a verb (the table kVerbs below). Each gets a step whose
    // arguments fit the verb's.
    void Open(const TScriptStep& step);
    void CloseScreen(const TScriptStep& step);
    void Focus(const TScriptStep& step);
    void Type(const TScriptStep& step);
    void Tab(const TScriptStep& step);
    void Cell(const TScriptStep& step);
    void Key(const TScriptStep& step);
    void Enter(const TScriptStep& step);
    void Choose(const TScriptStep& step);
    void Ellipsis(const TScriptStep& step);
    void Command(const TScriptStep& step);
    void Page(const TScriptStep& step);
    void SearchButton(const TScriptStep& step);
    void Navigate(const TScriptStep& step);
    void Answer(const TScriptStep& step);
    void Pick(const TScriptStep& step);
    void Fault(const TScriptStep& step);
    void Database(const TScriptStep& step);
    void Show(const TScriptStep& step);
};

namespace {

// The verbs of a script: the name, the arguments and the handler. Args names the
// arguments in order: w a word, n a whole number, t a text in double quotes, a a word
// or a text. A step whose arguments do not fit is refused with Usage before it runs.
struct TVerb {
    const char* Name;
    const char* Args;
    const char* Usage;
    void (TScenarioRunner::TImpl::*Run)(const TScriptStep& step);
};

using R = TScenarioRunner::TImpl;
// Names that share a handler (tab and backtab; fail, drop and lose; sql and db) are told apart
// there by step.Verb, so renaming one here means changing its handler too.
const TVerb kVerbs[] = {
    {"open", "", "open takes nothing", &R::Open},
    {"close", "", "close takes nothing", &R::CloseScreen},
    {"focus", "w", "focus takes a control name", &R::Focus},
    {"type", "t", "type takes a text in double quotes", &R::Type},
    {"tab", "", "tab and backtab take nothing", &R::Tab},
    {"backtab", "", "tab and backtab take nothing", &R::Tab},
    {"cell", "wnn", "cell takes GRID ROW COL (1-based)", &R::Cell},
    {"key", "wa", "key takes GRID KEY (Down, Up, Tab, Enter, Escape, F2, F4, AltDown, Left, Right, Home, End, ...)",
     &R::Key},
    {"enter", "wt", "enter takes GRID \"TEXT\"", &R::Enter},
    {"choose", "wt", "choose takes GRID \"TEXT\"", &R::Choose},
    {"ellipsis", "w", "ellipsis takes GRID", &R::Ellipsis},
    {"command", "w", "command takes Insert, Edit, Delete, Confirm, Cancel, Verify or sbtLocalizar", &R::Command},
    {"page", "w", "page takes tshFolhaDados or tshFormulario", &R::Page},
    {"searchbutton", "", "searchbutton takes nothing", &R::SearchButton},
    {"navigate", "w", "navigate takes First, Prior, Next or Last", &R::Navigate},
    {"answer", "w", "answer takes Yes or No", &R::Answer},
    {"pick", "a", "pick takes CODE or none", &R::Pick},
    {"fail", "wt", "fail takes METHOD \"MESSAGE\"", &R::Fault},
    {"drop", "w", "drop takes METHOD", &R::Fault},
    {"lose", "w", "lose takes METHOD", &R::Fault},
    {"sql", "t", "sql takes \"STATEMENT\"", &R::Database},
    {"db", "t", "db takes \"SELECT ...\"", &R::Database},
    {"show", "", "show takes nothing", &R::Show},
};

// Compares one letter of `args` with one argument, and the counts must be equal. For "wnn", `cell
// dbgContas 2 3` fits, while `cell dbgContas "2" 3` does not, since a quoted 2 is a text and not a
// number.
bool ArgumentsFit(const TScriptStep& step, std::string_view args)
{
    if (step.Args.size() != args.size())
        return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TScriptToken& token = step.Args[i];
        const bool fits = args[i] == 'a' || (args[i] == 't' && token.Quoted) || (args[i] == 'w' && !token.Quoted) ||
                          (args[i] == 'n' && !token.Quoted && IsNumber(token.Text));
        if (!fits)
            return false;
    }
    return true;
}

}  // namespace

// A missing export ends the start with an exception, so a pointer taken from here is not null.
void* TScenarioRunner::TImpl::Export(const char* name)
{
    void* symbol = dlsym(package, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("the package has no ") + name + ": " + dlerror());
    return symbol;
}

// May throw at any stage. What was built until then stays in the members, and the runner's
// destructor passes it to Stop, which checks how far the start had come.
void TScenarioRunner::TImpl::Start()
{
    // A question or search the script did not provide for ends the step with a
    // script error: the user action stops there (silent abort), the run after it.
    dialogs.SetOnUnscripted([this](TScriptedDialogs::TUnscripted what, const std::string& message) {
        const char* hint =
            what == TScriptedDialogs::TUnscripted::Question ? " (put `answer Yes` or `answer No` before the step)"
            : what == TScriptedDialogs::TUnscripted::Search ? " (put `pick CODE` or `pick none` before the step)"
                                                            : "";
        // Only the first message of an action is kept, as later ones may just follow from it. The
        // hint names the step that the script should have had.
        if (!dialogError)
            dialogError = message + hint;
        // Ends the user action only. The error waits in dialogError until Dispatch raises it.
        Abort();
    });
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ger17900-scenario-XXXXXX";
    // mkdtemp fills in the pattern in place and returns a pointer into it, so the name is copied
    // into workDir before `pattern` goes.
    if (const char* dir = mkdtemp(pattern.data()); dir != nullptr)
        workDir = dir;
    else
        throw std::runtime_error("cannot create a working folder like " + pattern);

    std::string host = "127.0.0.1";
    int port = 0;
    // Without a given server the run works on a database of its own in workDir, either a fresh
    // demo or a copy of options.DbFile, so the caller's file is not the one that the steps change.
    if (options.Server.empty()) {
        dbFile = workDir + "/scenario.db";
        const std::string log = workDir + "/server.log";
        if (options.DbFile.empty())
            TServerChild::InitDemo(options.ServerBin, dbFile, options.Accounts, log);
        else
            TServerChild::CopyDatabase(options.DbFile, dbFile);
        server = std::make_unique<TServerChild>(options.ServerBin, dbFile, log);
        port = server->Port();
    } else {
        const std::size_t colon = options.Server.rfind(':');
        char* end = nullptr;
        // Splits at the last colon: "myhost:8080" gives myhost and 8080. "myhost", ":8080",
        // "myhost:", "myhost:80x" and "myhost:70000" are refused by the check below.
        const long p = colon == std::string::npos ? 0 : std::strtol(options.Server.c_str() + colon + 1, &end, 10);
        if (colon == std::string::npos || colon == 0 || end == nullptr || *end != '\0' || p <= 0 || p > 65535)
            throw std::runtime_error("--server takes HOST:PORT, not " + options.Server);
        host = options.Server.substr(0, colon);
        port = static_cast<int>(p);
        dbFile = options.DbFile;
    }
    proxy = std::make_unique<TRpcProxy>(host, port);
    proxyAddress = "127.0.0.1:" + std::to_string(proxy->Port());

    // The host's configuration (INI and environment, for a token or a mask), with
    // the server and the lookup database of this run.
    TConfig cfg = TConfig::FromEnvironment(std::vector<std::string>{});
    // The screen is pointed at the proxy and not at the server. This is what lets the run record
    // the calls and inject faults, with a given server as well.
    cfg.Server.Host = "127.0.0.1";
    cfg.Server.Port = proxy->Port();
    if (!dbFile.empty()) {
        // Reset as a whole first, so no setting of the host's own database is left beside the
        // SQLite file.
        cfg.Database = TDatabaseConfig{};
        cfg.Database.Kind = TDatabaseKind::dkSQLite;
        cfg.Database.Database = dbFile;
    }
    config = std::make_unique<TConfigScope>(cfg);
    dbGeral = std::make_unique<TdtmDBGeral>(cfg.Database);
    // Keeps the module that was current, so that Stop can put it back.
    previousDbGeral = SetCurrentDBGeral(dbGeral.get());
    // The run's own copy may be changed by `sql`; a database given with --server is
    // somebody's real one and is only read.
    if (!dbFile.empty())
        db = std::make_unique<TScenarioDb>(dbFile, !options.Server.empty());

    app = std::make_unique<TApplication>();
    app->SetDialogs(&dialogs);
    app->Install();
    app->CreateForm<TForm>().SetName("frmPrincipal");

    package = dlopen(options.PackageFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (package == nullptr)
        throw std::runtime_error(std::string("cannot load the package: ") + dlerror());
    // All exports are looked up before initialize() is called, so a package that lacks one is
    // refused before its own start code has been asked to do anything.
    iniProc = reinterpret_cast<decltype(iniProc)>(Export("IniProc"));
    initialize = reinterpret_cast<decltype(initialize)>(Export("Initialize"));
    finalize = reinterpret_cast<decltype(finalize)>(Export("Finalize"));
    codigoAntigo = reinterpret_cast<decltype(codigoAntigo)>(Export("GetStCodigoAntigo"));
    screenVar = static_cast<TfrmOutrasInf**>(Export("frmOutrasInf"));
    boEmpresaFocadaVar = static_cast<bool*>(Export("boEmpresaFocada"));
    dtDataVar = static_cast<double*>(Export("dtData"));
    initialize();
    initialized = true;
}

// Takes the run down in nearly the reverse order of Start. The application goes before dlclose,
// because whatever the package created in it needs the library's code to be destroyed. The proxy
// goes before the server behind it, and the folder goes last, since the run's database and log lie
// in it.
void TScenarioRunner::TImpl::Stop() noexcept
{
    // finalize() runs as an action of the application, so it has to come while the application and
    // the library are both still there.
    if (initialized && app)
        app->Dispatch([this] { finalize(); });
    initialized = false;
    app.reset();
    if (package != nullptr)
        dlclose(package);
    package = nullptr;
    db.reset();
    if (dbGeral) {
        // Put back before the run's module is deleted, so the current module does not point to a
        // destroyed object.
        SetCurrentDBGeral(previousDbGeral);
        dbGeral.reset();
    }
    config.reset();
    proxy.reset();
    server.reset();
    // Empty when Start did not get as far as making the folder; there is nothing to remove then.
    if (!workDir.empty()) {
        std::error_code ec;
        fs::remove_all(workDir, ec);
    }
}

// Reads the package's variable again at each call, so a screen opened or closed by an earlier step
// is seen. Handlers call it before Dispatch, which turns a missing screen into a script error and
// not a failure inside the user action.
TfrmOutrasInf& TScenarioRunner::TImpl::Screen() const
{
    if (screenVar == nullptr || *screenVar == nullptr)
        Fail("the screen is not open (run `open` first)");
    return **screenVar;
}

TControl& TScenarioRunner::TImpl::Control(const std::string& name) const
{
    auto* control = dynamic_cast<TControl*>(Screen().FindComponent(name));
    // The name is compared once more so that only its exact spelling counts, whatever
    // FindComponent accepts.
    if (control == nullptr || control->Name() != name)
        Fail("unknown control " + name);
    return *control;
}

TDBGrid& TScenarioRunner::TImpl::Grid(const std::string& name) const
{
    TfrmOutrasInf& screen = Screen();
    if (name == "dbgPadrao")
        return *screen.dbgPadrao;
    if (name == "dbgContas")
        return *screen.dbgContas;
    Fail("unknown grid " + name + " (dbgPadrao or dbgContas)");
}

// Steps that type into a grid need it to have the focus already. They fail instead of moving the
// focus, since that would be a user action of its own that the script did not ask for.
TDBGrid& TScenarioRunner::TImpl::FocusedGrid(const std::string& name, const char* verb) const
{
    TDBGrid& grid = Grid(name);
    if (!grid.Focused()) {
        TWinControl* active = Screen().ActiveControl();
        Fail(std::string(verb) + ": " + name + " does not have the focus (" +
             (active ? active->Name() : std::string("nothing")) + " has it); click a cell first");
    }
    return grid;
}

// Runs one user action through the application. A dialog without a queued answer has by then ended
// the action silently and left its message in dialogError, which is raised here with the script
// line.
void TScenarioRunner::TImpl::Dispatch(const std::function<void()>& action)
{
    app->Dispatch(action);
    if (dialogError) {
        // Copied and cleared before Fail throws, so a caller that goes on with another step does
        // not meet the old error again.
        const std::string error = *dialogError;
        dialogError.reset();
        Fail(error);
    }
}

// Describes a grid and its data set. Without a data set the state is "inactive", the row 0, the
// cells empty and the changes 0; an inactive one likewise gives row 0 and no cells. Rows and
// columns count from 1, as in the `cell` step.
json::object TScenarioRunner::TImpl::DataSetView(TDBGrid& grid)
{
    json::object view;
    TClientDataSet* data = grid.DataSet();
    view["state"] = data ? StateName(data->State()) : "inactive";
    view["row"] = data && data->Active() ? grid.Row() : 0;
    json::array cells;
    if (data && data->Active()) {
        const int columns = grid.Columns().Count();
        for (int r = 1; r <= grid.RowCount(); ++r) {
            json::array row;
            for (int c = 1; c <= columns; ++c)
                row.emplace_back(grid.CellText(r, c));
            cells.push_back(std::move(row));
        }
    }
    view["cells"] = std::move(cells);
    view["changes"] = data ? data->ChangeCount() : 0;
    return view;
}

// Collects the state that `show` prints. Reading it is not free of effects: the shown texts, the
// remote calls and the busy starts are taken out of their recorders, so each snapshot holds those
// since the one before, and a second one right after it shows none.
json::value TScenarioRunner::TImpl::Snapshot()
{
    TfrmOutrasInf& s = Screen();
    json::object shot;
    TWinControl* active = s.ActiveControl();
    shot["focus"] = active ? json::value(active->Name()) : json::value(nullptr);
    shot["texts"] = json::object{{"medCdEmpresa", s.medCdEmpresa->Text()},
                                 {"medNmEmpresa", s.medNmEmpresa->Text()},
                                 {"medRef", s.medRef->Text()}};
    json::object enabled;
    json::object menu;
    for (const TCommandKey& command : kCommands) {
        enabled[command.Key] = dynamic_cast<TControl&>(*s.FindComponent(command.Button)).Enabled();
        menu[command.Key] = dynamic_cast<TMenuItem&>(*s.FindComponent(command.Menu)).Enabled();
    }
    enabled["tshFolhaDados"] = s.tshFolhaDados->Enabled();
    enabled["tshFormulario"] = s.tshFormulario->Enabled();
    enabled["medCdEmpresa"] = s.medCdEmpresa->Enabled();
    enabled["lblEmpresa"] = s.lblEmpresa->Enabled();
    enabled["medRef"] = s.medRef->Enabled();
    enabled["lblRef"] = s.lblRef->Enabled();
    shot["enabled"] = std::move(enabled);
    shot["menu"] = std::move(menu);
    TTabSheet* page = s.pgcPadrao->ActivePage();
    shot["page"] = page ? json::value(page->Name()) : json::value(nullptr);
    shot["lines"] = DataSetView(*s.dbgPadrao);
    shot["accounts"] = DataSetView(*s.dbgContas);

    json::array mirror;
    // The mirror stays an empty array when its data set is missing or inactive, or when the packet
    // has no "rows".
    if (s.cdsContasEspelho && s.cdsContasEspelho->Active()) {
        json::value packet = PacketToJson(s.cdsContasEspelho->Data());
        if (const auto* rows = packet.as_object().if_contains("rows"))
            mirror = rows->as_array();
    }
    shot["mirror"] = std::move(mirror);

    json::object grid;
    TField* selected = s.dbgPadrao->SelectedField();
    grid["selected"] = selected ? json::value(selected->FieldName()) : json::value(nullptr);
    grid["editing"] = s.dbgPadrao->Options().Contains(dgEditing);
    // The list of the fourth column (index 3) whichever column is selected; an empty array when
    // the grid has fewer than four.
    grid["pickList"] =
        s.dbgPadrao->Columns().Count() > 3 ? Strings(s.dbgPadrao->Columns()[3].PickList()) : json::array();
    shot["grid"] = std::move(grid);

    // A zero date is written as the number 0, any other as a text such as "2024-03-05", so a
    // reader of the output must accept both.
    if (*dtDataVar == 0) {
        shot["dtData"] = 0;
    } else {
        int y = 0, m = 0, d = 0;
        DecodeDate(*dtDataVar, y, m, d);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        shot["dtData"] = buf;
    }
    shot["boEmpresaFocada"] = *boEmpresaFocadaVar;
    shot["stCodigoAntigo"] = codigoAntigo();
    json::array shown;
    // The proxy's address is masked here, which keeps the output of two runs comparable although
    // their ports differ.
    for (const std::string& text : dialogs.TakeShown())
        shown.emplace_back(Replace(text, proxyAddress, "SERVER"));
    shot["shown"] = std::move(shown);
    shot["calls"] = Strings(proxy->TakeCalls());
    shot["busy"] = dialogs.TakeBusyStarts();
    return shot;
}

void TScenarioRunner::TImpl::Step(const TScriptStep& step)
{
    // Set before anything can fail, so that each message of this step names the right line.
    line = step.Line;
    for (const TVerb& verb : kVerbs) {
        if (step.Verb != verb.Name)
            continue;
        // Checked before the handler runs, which is why the handlers index step.Args and convert
        // numbers without checks of their own.
        if (!ArgumentsFit(step, verb.Args))
            Fail(verb.Usage);
        (this->*verb.Run)(step);
        return;
    }
    Fail("unknown verb " + step.Verb);
}

void TScenarioRunner::TImpl::Open(const TScriptStep& /*step*/)
{
    Dispatch([this] { iniProc(); });
}

void TScenarioRunner::TImpl::CloseScreen(const TScriptStep& /*step*/)
{
    TfrmOutrasInf& screen = Screen();
    Dispatch([&screen] { screen.Close(); });
}

void TScenarioRunner::TImpl::Focus(const TScriptStep& step)
{
    TControl& control = Control(step.Args[0].Text);
    TfrmOutrasInf& screen = Screen();
    Dispatch([&] { screen.ClickControl(control); });
}

void TScenarioRunner::TImpl::Type(const TScriptStep& step)
{
    const std::string& text = step.Args[0].Text;
    TWinControl* active = Screen().ActiveControl();
    // A cast from null gives null, so having no focus at all ends in the same error as having it
    // on something other than a mask edit.
    auto* edit = dynamic_cast<TMaskEdit*>(active);
    if (edit == nullptr)
        Fail("type: the focus is on " + (active ? active->Name() : std::string("nothing")) + ", not on an edit");
    // The user selects the whole text and types over it.
    Dispatch([edit, &text] {
        // A disabled or read-only edit ignores the typing without an error; the script sees the
        // unchanged text in the next snapshot.
        if (!edit->Enabled() || edit->ReadOnly())
            return;
        edit->SetText("");
        edit->SetSelStart(0);
        edit->TypeText(text);
    });
}

void TScenarioRunner::TImpl::Tab(const TScriptStep& step)
{
    TfrmOutrasInf& screen = Screen();
    const bool backward = step.Verb == "backtab";
    Dispatch([&screen, backward] { screen.PressTab(backward); });
}

void TScenarioRunner::TImpl::Cell(const TScriptStep& step)
{
    TDBGrid& grid = Grid(step.Args[0].Text);
    // std::stoi cannot throw here, as the "wnn" pattern has let only whole numbers within an int
    // through.
    const int row = std::stoi(step.Args[1].Text);
    const int col = std::stoi(step.Args[2].Text);
    // Both numbers count from 1. In a grid of 3 rows, row 3 is the last one accepted; rows 0 and 4
    // are script errors that state the grid's size.
    if (row < 1 || row > grid.RowCount() || col < 1 || col > grid.Columns().Count())
        Fail("cell " + std::to_string(row) + " " + std::to_string(col) + ": " + grid.Name() + " has " +
             std::to_string(grid.RowCount()) + " rows and " + std::to_string(grid.Columns().Count()) + " columns");
    Dispatch([&grid, row, col] { grid.ClickCell(row, col); });
}

void TScenarioRunner::TImpl::Key(const TScriptStep& step)
{
    const std::string& key = step.Args[1].Text;
    struct TKey {
        TWord Code;
        TShiftState Shift;
    };
    static const std::map<std::string, TKey> keys = {
        {"Down", {VK_DOWN, ssNone}},     {"Up", {VK_UP, ssNone}},         {"Tab", {VK_TAB, ssNone}},
        {"Enter", {VK_RETURN, ssNone}},  {"Escape", {VK_ESCAPE, ssNone}}, {"F2", {VK_F2, ssNone}},
        {"F4", {VK_F4, ssNone}},         {"AltDown", {VK_DOWN, ssAlt}},   {"Left", {VK_LEFT, ssNone}},
        {"Right", {VK_RIGHT, ssNone}},   {"Home", {VK_HOME, ssNone}},     {"End", {VK_END, ssNone}},
        {"CtrlHome", {VK_HOME, ssCtrl}}, {"CtrlEnd", {VK_END, ssCtrl}},   {"PgUp", {VK_PRIOR, ssNone}},
        {"PgDn", {VK_NEXT, ssNone}},
    };
    // A quoted argument is not looked up as a key name. `key dbgPadrao F2` presses the function
    // key, while "F2" in quotes is two characters and is refused below.
    const auto named = step.Args[1].Quoted ? keys.end() : keys.find(key);
    // Decoded first so that characters are counted and not bytes: "é" takes two bytes in UTF-8 but
    // is one key press.
    const std::u32string chars = Utf8Decode(key);
    if (named == keys.end() && chars.size() != 1)
        Fail("unknown key " + key +
             " (Down, Up, Tab, Enter, Escape, F2, F4, AltDown, Left, Right, Home, End, CtrlHome, CtrlEnd, PgUp, "
             "PgDn or one character)");
    TDBGrid& grid = FocusedGrid(step.Args[0].Text, "key");
    // Named keys go in as KeyDown with their shift state, single characters as KeyPress. The key
    // was checked before the focus, so an unknown key is reported wherever the focus is.
    if (named != keys.end()) {
        const TKey k = named->second;
        Dispatch([&grid, k] { grid.KeyDown(k.Code, k.Shift); });
    } else {
        const char32_t ch = chars.front();
        Dispatch([&grid, ch] { grid.KeyPress(ch); });
    }
}

void TScenarioRunner::TImpl::Enter(const TScriptStep& step)
{
    TDBGrid& grid = FocusedGrid(step.Args[0].Text, "enter");
    const std::string& text = step.Args[1].Text;
    // A closed cell opens no editor; any other takes the text.
    Dispatch([&grid, &text] {
        if (grid.EditorKind() != TEditorKind::ekNone)
            grid.EnterText(text);
    });
}

// Checks the text against the list before the action starts, so a wrong entry is a script error
// and not a choice without effect. A closed cell ends the step quietly, while a cell with an
// editor other than a list offers no entries and fails.
void TScenarioRunner::TImpl::Choose(const TScriptStep& step)
{
    TDBGrid& grid = FocusedGrid(step.Args[0].Text, "choose");
    const std::string& text = step.Args[1].Text;
    const TEditorKind kind = grid.EditorKind();
    if (kind == TEditorKind::ekNone)
        return;  // a closed cell opens no list
    // Only a list editor offers entries.
    static const std::vector<std::string> kNoEntries;
    const TColumn& column = grid.Columns()[grid.SelectedIndex()];
    const auto& list = kind == TEditorKind::ekPickList ? column.PickList() : kNoEntries;
    // An entry, or the caption the drop-down shows for it.
    if (list.empty() || column.PickListIndex(text) < 0) {
        // Names the entries in the message, for instance "A", "B", or none, so the script can be
        // put right from it. SelectedIndex counts from 0, hence the +1 for the column.
        std::string entries;
        for (const auto& e : list)
            entries += (entries.empty() ? "" : ", ") + ("\"" + e + "\"");
        Fail("choose: \"" + text + "\" is not an entry of the list of column " +
             std::to_string(grid.SelectedIndex() + 1) + " of " + grid.Name() +
             " (entries: " + (entries.empty() ? std::string("none") : entries) + ")");
    }
    Dispatch([&grid, &text] { grid.ChooseFromList(text); });
}

void TScenarioRunner::TImpl::Ellipsis(const TScriptStep& step)
{
    TDBGrid& grid = FocusedGrid(step.Args[0].Text, "ellipsis");
    // The button of a list or an ellipsis editor; a plain or closed cell has none.
    Dispatch([&grid] {
        // Asked inside the action, so it is the editor kind at the moment of the click that
        // counts. Other kinds make the step do nothing, without an error.
        const TEditorKind kind = grid.EditorKind();
        if (kind == TEditorKind::ekPickList || kind == TEditorKind::ekEllipsis)
            grid.ClickEditButton();
    });
}

void TScenarioRunner::TImpl::Command(const TScriptStep& step)
{
    const std::string& name = step.Args[0].Text;
    const TCommandKey* found = nullptr;
    // Takes the key or the button's name, so `command Insert` and `command sbtIncluir` click the
    // same button.
    for (const TCommandKey& command : kCommands)
        if (name == command.Key || name == command.Button)
            found = &command;
    if (found == nullptr)
        Fail("unknown command " + name + " (Insert, Edit, Delete, Confirm, Cancel, Verify or sbtLocalizar)");
    auto& button = dynamic_cast<TButtonFlat&>(*Screen().FindComponent(found->Button));
    // The runner does not look at Enabled first; a script that cares can read it from a snapshot.
    Dispatch([&button] { button.Click(); });
}

void TScenarioRunner::TImpl::Page(const TScriptStep& step)
{
    const std::string& name = step.Args[0].Text;
    TfrmOutrasInf& screen = Screen();
    TTabSheet* sheet = name == "tshFolhaDados"   ? screen.tshFolhaDados
                       : name == "tshFormulario" ? screen.tshFormulario
                                                 : nullptr;
    if (sheet == nullptr)
        Fail("unknown page " + name + " (tshFolhaDados or tshFormulario)");
    Dispatch([&screen, sheet] { screen.pgcPadrao->SelectPage(*sheet); });
}

void TScenarioRunner::TImpl::SearchButton(const TScriptStep& /*step*/)
{
    TfrmOutrasInf& screen = Screen();
    Dispatch([&screen] { screen.btpEmpresa->Click(); });
}

void TScenarioRunner::TImpl::Navigate(const TScriptStep& step)
{
    static const std::map<std::string, TNavigateBtn> buttons = {{"First", TNavigateBtn::nbFirst},
                                                                {"Prior", TNavigateBtn::nbPrior},
                                                                {"Next", TNavigateBtn::nbNext},
                                                                {"Last", TNavigateBtn::nbLast}};
    const std::string& name = step.Args[0].Text;
    auto it = buttons.find(name);
    if (it == buttons.end())
        Fail("unknown navigator button " + name + " (First, Prior, Next or Last)");
    TfrmOutrasInf& screen = Screen();
    const TNavigateBtn button = it->second;
    Dispatch([&screen, button] { screen.dbnPadrao->BtnClick(button); });
}

void TScenarioRunner::TImpl::Answer(const TScriptStep& step)
{
    const std::string& answer = step.Args[0].Text;
    // Checked here because any other word would otherwise be queued as No by the line below.
    if (answer != "Yes" && answer != "No")
        Fail("unknown answer " + answer + " (Yes or No)");
    dialogs.QueueConfirm(answer == "Yes" ? TModalResult::mrYes : TModalResult::mrNo);
}

void TScenarioRunner::TImpl::Pick(const TScriptStep& step)
{
    const TScriptToken& code = step.Args[0];
    // Only an unquoted none closes the search without a pick; "none" in quotes is a code like any
    // other.
    dialogs.QueueSearch(!code.Quoted && code.Text == "none" ? TScriptedDialogs::Cancelled()
                                                            : TScriptedDialogs::PickCode(code.Text));
}

// Queues a fault for the next call of a method; nothing fails until the screen makes that call.
// The method is checked against the list because a fault under a misspelt name would never be met,
// and the step it was meant for would pass unharmed.
void TScenarioRunner::TImpl::Fault(const TScriptStep& step)
{
    const std::string& method = step.Args[0].Text;
    if (std::find_if(std::begin(kMethods), std::end(kMethods), [&](const char* m) { return method == m; }) ==
        std::end(kMethods))
        Fail("unknown remote method " + method);
    // Only `fail` has a second argument, guaranteed by its "wt" pattern; reading Args[1] for the
    // other two would go past the end.
    if (step.Verb == "fail")
        proxy->Refuse(method, step.Args[1].Text);
    else if (step.Verb == "drop")
        proxy->Drop(method);
    else
        proxy->Lose(method);
}

void TScenarioRunner::TImpl::Database(const TScriptStep& step)
{
    const std::string& verb = step.Verb;
    const std::string& sql = step.Args[0].Text;
    // Happens when a server was given without a database file; a run with its own server has one.
    if (!db)
        Fail(verb + ": no database file to run it on (give --db FILE)");
    // Refused here with a clear reason, before the statement reaches a connection that was opened
    // read-only.
    if (verb == "sql" && !options.Server.empty())
        Fail("sql changes only the run's own copy of the database; with --server the database is only read");
    try {
        if (verb == "sql")
            db->Execute(sql);
        else
            out << WriteJson(db->Query(sql)) << '\n';
    } catch (const EScriptError& e) {
        // Raised again through Fail, because the database's message does not carry the script
        // line.
        Fail(e.what());
    }
}

void TScenarioRunner::TImpl::Show(const TScriptStep& /*step*/) { out << WriteJson(Snapshot()) << '\n'; }

TScenarioRunner::TScenarioRunner(TScenarioOptions options, std::ostream& out)
    : m_impl(std::make_unique<TImpl>(std::move(options), out))
{}

// Also cleans up after a Start that threw, since the runner itself was fully constructed by then.
TScenarioRunner::~TScenarioRunner() { m_impl->Stop(); }

void TScenarioRunner::Start() { m_impl->Start(); }

// The first step that fails throws out of the loop, so the steps after it do not run and the flush
// below is skipped.
void TScenarioRunner::Run(const std::vector<TScriptStep>& steps)
{
    for (const TScriptStep& step : steps)
        m_impl->Step(step);
    m_impl->out.flush();
}

void TScenarioRunner::Step(const TScriptStep& step) { m_impl->Step(step); }

boost::json::value TScenarioRunner::Snapshot() { return m_impl->Snapshot(); }

// Tells what the script prepared but the screen never asked for, for instance "2 answer(s), 1
// pick(s) queued and never used". Empty when everything was used, so it makes sense after the last
// step.
std::string TScenarioRunner::Leftovers() const
{
    std::string text;
    auto add = [&text](std::size_t n, const char* what) {
        if (n > 0)
            text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + what;
    };
    add(m_impl->dialogs.PendingConfirms(), "answer(s)");
    add(m_impl->dialogs.PendingSearches(), "pick(s)");
    // The proxy is null until Start has created it; no faults can be queued before that.
    add(m_impl->proxy ? m_impl->proxy->PendingFaults() : 0, "fail/drop/lose fault(s)");
    return text.empty() ? text : text + " queued and never used";
}
