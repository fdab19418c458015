// The handlers of GER17900 where the user waits on them: drawing a page of lines
// through the type and value text handlers, and leaving the header (company lookup,
// getInformacoes on a real server over loopback, the load of the lines).
#include "screen/cli_ger17900.h"

#include "host/ado/dtmdbgeral.h"
#include "host/config/config.h"
#include "host/vcl/dialogs.h"
#include "tests/support/server_process.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class TSilentDialogs : public IDialogService {
public:
    void ShowError(const std::string&) override { ++Errors; }
    TModalResult Confirm(const std::string&) override { return TModalResult::mrNo; }
    bool Search(TDataSource&, const std::string&, const std::string&) override { return false; }
    void BusyStart() override {}
    void BusyStop() override {}
    int Errors = 0;
};

// A host with the screen open, over a real server and its demo database.
struct THost {
    THost() : scope(Config(server)), database(CurrentConfig().Database), previous(SetCurrentDBGeral(&database))
    {
        app.SetDialogs(&dialogs);
        app.Install();
        app.CreateForm<TForm>();
        InitializationCli_Ger17900();
        CriaOutrasInf();
        screen = frmOutrasInf;
    }
    ~THost()
    {
        FinalizationCli_Ger17900();
        SetCurrentDBGeral(previous);
    }
    static TConfig Config(const TServerProcess& server)
    {
        TConfig cfg;
        cfg.Server.Host = server.Host();
        cfg.Server.Port = server.Port();
        cfg.Database.Database = server.DbFile();
        return cfg;
    }
    // The user passes the header with company and year.
    void Header(const char* company, const char* year)
    {
        app.Dispatch([&] { screen->ClickControl(*screen->medCdEmpresa); });
        app.Dispatch([&] {
            screen->medCdEmpresa->SetText(company);
            screen->medRef->SetText(year);
        });
        app.Dispatch([&] { screen->ClickControl(*screen->dbgPadrao); });
    }

    TServerProcess server;
    TConfigScope scope;
    TdtmDBGeral database;
    TdtmDBGeral* previous;
    TSilentDialogs dialogs;
    TApplication app;
    TfrmOutrasInf* screen = nullptr;
};

// Every cell of the lines of company 01 for 2015 (20 lines), as a grid page draws them.
void BM_DrawLinesPage(benchmark::State& state)
{
    THost host;
    host.Header("01", "2015");
    TDBGrid& grid = *host.screen->dbgPadrao;
    for (auto _ : state) {
        for (int row = 1; row <= grid.RowCount(); ++row)
            for (int col = 1; col <= grid.Columns().Count(); ++col)
                benchmark::DoNotOptimize(grid.CellText(row, col));
    }
    state.counters["rows"] = grid.RowCount();
    if (host.dialogs.Errors != 0)
        state.SkipWithError("the header was refused");
}
BENCHMARK(BM_DrawLinesPage)->Unit(benchmark::kMicrosecond);

// Entering the company edit and leaving the header: the grid emptied, the company
// looked up twice in the database, the lines loaded from the server (2018: no adjustment).
void BM_LeaveHeader(benchmark::State& state)
{
    THost host;
    for (auto _ : state)
        host.Header("01", "2018");
    if (host.dialogs.Errors != 0 || host.screen->cdsOutrasInf->IsEmpty())
        state.SkipWithError("the header was refused");
}
BENCHMARK(BM_LeaveHeader)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
