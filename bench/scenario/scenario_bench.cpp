// Scenario runs timed inside one runner (server, proxy and package started once,
// outside the timing), so what is measured is the screen's own work with its
// real server calls and lookups:
//   BM_ScriptedRun    open, header 01/2019, ten lines made "Valor" and posted, close
//   BM_SearchPick100k on the accounts page of a 100,000-account chart: Insert, the
//                     ellipsis opening the search list over every account, a pick,
//                     Cancel; the counter p50_ms is the median of the iterations.
#include "tools/scenario/scenariorunner.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<TScriptStep> Steps(const std::string& text) { return ParseScript(text); }

TScenarioOptions Options(int accounts)
{
    TScenarioOptions o;
    o.Accounts = accounts;
    o.ServerBin = DefaultServerBin();
    o.PackageFile = DefaultPackageFile();
    return o;
}

const char* const kHeader = "open\nfocus medCdEmpresa\ntype \"01\"\ntab\ntype \"2019\"\ntab\n";

std::string TenLines()
{
    std::string script = kHeader;
    for (int row = 1; row <= 10; ++row) {
        script += "cell dbgPadrao " + std::to_string(row) + " 3\nchoose dbgPadrao \"Valor\"\n";
        script +=
            "cell dbgPadrao " + std::to_string(row) + " 4\nenter dbgPadrao \"" + std::to_string(100 + row) + ",5\"\n";
    }
    script += "command Confirm\nclose\n";
    return script;
}

void BM_ScriptedRun(benchmark::State& state)
{
    std::ostringstream sink;
    TScenarioRunner runner(Options(0), sink);
    runner.Start();
    const auto steps = Steps(TenLines());
    for (auto _ : state)
        runner.Run(steps);
}
BENCHMARK(BM_ScriptedRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchPick100k(benchmark::State& state)
{
    std::ostringstream sink;
    TScenarioRunner runner(Options(100000), sink);
    runner.Start();
    runner.Run(Steps(std::string(kHeader) + "cell dbgPadrao 6 3\nchoose dbgPadrao \"Saldo de Conta Contábil\"\n"
                                            "command Confirm\npage tshFormulario\nfocus dbgContas\n"));
    // A code near the end of the chart: the pick walks almost the whole list.
    const auto search = Steps("command Insert\npick 429109819\nellipsis dbgContas\n");
    const auto cancel = Steps("answer Yes\ncommand Cancel\n");
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        runner.Run(search);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        runner.Run(cancel);
        state.ResumeTiming();
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty())
        state.counters["p50_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_SearchPick100k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
