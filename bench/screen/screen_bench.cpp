// The screen GER17900: how long opening it takes, and the cost of the enabling
// rule that every state change of its record sets runs.
#include "screen/cli_ger17900.h"

#include "host/config/config.h"
#include "host/vcl/dialogs.h"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

class TSilentDialogs : public IDialogService {
public:
    void ShowError(const std::string&) override {}
    TModalResult Confirm(const std::string&) override { return TModalResult::mrNo; }
    bool Search(TDataSource&, const std::string&, const std::string&) override { return false; }
    void BusyStart() override {}
    void BusyStop() override {}
};

// A host without an application server (nothing listens on port 1).
struct THost {
    THost() : scope(Config())
    {
        app.SetDialogs(&dialogs);
        app.Install();
        app.CreateForm<TForm>();
        InitializationCli_Ger17900();
    }
    ~THost() { FinalizationCli_Ger17900(); }
    static TConfig Config()
    {
        TConfig cfg;
        cfg.Server.Port = 1;
        return cfg;
    }
    TConfigScope scope;
    TSilentDialogs dialogs;
    TApplication app;
};

// The refused connects write a line each to stderr; keep the figures readable.
void QuietLog()
{
    if (std::freopen("/dev/null", "w", stderr) == nullptr)
        return;
}

TDataPacket Lines(int count)
{
    TDataPacket packet;
    packet.Fields = {{"NRSEQY672", TFieldType::ftFloat, 0},       {"CDREGY672", TFieldType::ftFloat, 0},
                     {"DSREGY672", TFieldType::ftString, 500},    {"CDEMPRESA", TFieldType::ftString, 2},
                     {"DTREFERENCIA", TFieldType::ftDateTime, 0}, {"IDTIPO", TFieldType::ftString, 1},
                     {"VRREGY672EMPR", TFieldType::ftFloat, 0},   {"NRSEQUENCIAL", TFieldType::ftFloat, 0}};
    for (int i = 1; i <= count; ++i)
        packet.Rows.push_back({double(i), double(i), std::string("Receita bruta da atividade"), std::string("01"),
                               43830.0, std::string(i % 2 ? "C" : "V"), 0.0, double(i)});
    return packet;
}

// Creation (definition, base set-up, connection attempt, three record sets) and
// destruction of the screen, as the first IniProc and the unload do.
void BM_CriaOutrasInf(benchmark::State& state)
{
    THost host;
    QuietLog();
    for (auto _ : state) {
        CriaOutrasInf();
        benchmark::DoNotOptimize(frmOutrasInf);
        delete frmOutrasInf;
    }
}
BENCHMARK(BM_CriaOutrasInf)->Unit(benchmark::kMicrosecond);

// The enabling rule over 20 loaded lines on the grid page.
void BM_HabilitaBotoes(benchmark::State& state)
{
    THost host;
    QuietLog();
    CriaOutrasInf();
    TfrmOutrasInf& screen = *frmOutrasInf;
    screen.cdsOutrasInf->AfterScroll = nullptr;
    boEmpresaFocada = false;
    screen.cdsOutrasInf->SetData(Lines(20));
    for (auto _ : state)
        screen.HabilitaBotoes();
}
BENCHMARK(BM_HabilitaBotoes);

}  // namespace

BENCHMARK_MAIN();
