// Single-connection latency of the server's calls, one keep-alive connection
// per benchmark thread. With GER17900_BENCH_PORT set it measures a server that
// is already running (bench/server/run.sh starts it pinned to two cores);
// otherwise it starts one over a fresh demo file. GER17900_BENCH_NGINX_PORT
// adds the static-file ceiling measured with the same client.
//
// Counters: p50_us and p99_us of the calls of the run (mean over the threads).

#include "bench/server/screenclient.h"
#include "server/dbconnection.h"
#include "server/rdmoutrasinf.h"
#include "server/rpcendpoint.h"
#include "tests/server/testclient.h"
#include "tests/support/server_process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

unsigned short ServerPort()
{
    static std::unique_ptr<TServerProcess> own;
    static unsigned short port = [] {
        if (const char* p = std::getenv("GER17900_BENCH_PORT"))
            return static_cast<unsigned short>(std::atoi(p));
        TServerOptions o;
        o.ExtraArgs = {"--log-level", "warn"};
        own = std::make_unique<TServerProcess>(o);
        return own->Port();
    }();
    return port;
}

/// Runs `call` once per iteration and reports the percentiles of its latency.
template <class F>
void Measure(benchmark::State& state, F&& call)
{
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        call();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        // Each thread reports its own percentiles; the table shows their mean.
        state.counters["p50_us"] = benchmark::Counter(SortedPercentile(micros, 50), benchmark::Counter::kAvgThreads);
        state.counters["p99_us"] = benchmark::Counter(SortedPercentile(micros, 99), benchmark::Counter::kAvgThreads);
    }
    state.SetItemsProcessed(state.iterations());
}

const std::string kGetInformacoes =
    R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-12-31T00:00:00"],"id":1})";
const std::string kGetPrx = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","params":[],"id":1})";

void BM_GetInformacoes(benchmark::State& state)
{
    TTestClient c(ServerPort());
    if (c.Post(kGetInformacoes).Body.find("\"ok\":true") == std::string::npos)
        state.SkipWithError("getInformacoes failed");
    Measure(state, [&] { benchmark::DoNotOptimize(c.Post(kGetInformacoes)); });
}

void BM_GetPrxOutrasInf(benchmark::State& state)
{
    TTestClient c(ServerPort());
    Measure(state, [&] { benchmark::DoNotOptimize(c.Post(kGetPrx)); });
}

/// setOutrasInf with one changed line: each thread owns one line of its own
/// company-year, stores it once and then flips its value.
void BM_SetOutrasInf(benchmark::State& state)
{
    TScreenClient c(ServerPort());
    const char* companies[] = {"03", "04", "05"};
    const int t = state.thread_index();
    const std::string company = companies[t % 3];
    double date = EncodeDate(2030 + (t / 3) / 16, 12, 31);
    const double code = 2 + (t / 3) % 16;
    const TDataPacket loaded = c.GetInformacoes(company, date);
    const std::size_t type = FieldIndex(loaded.Fields, "IDTIPO");
    const std::size_t amount = FieldIndex(loaded.Fields, "VRREGY672EMPR");
    TRow row;
    for (const TRow& r : loaded.Rows)
        if (r[FieldIndex(loaded.Fields, "CDREGY672")] == TValue(code))
            row = r;
    if (row.empty()) {
        state.SkipWithError("no line to edit");
        return;
    }
    double value = 1;
    auto send = [&] {
        TRow now = row;
        now[type] = std::string("V");
        now[amount] = value;
        row = c.PostLine(loaded.Fields, row, now);
        value = value == 1 ? 2 : 1;
    };
    send();
    Measure(state, send);
}

void BM_NginxStatic(benchmark::State& state)
{
    const char* p = std::getenv("GER17900_BENCH_NGINX_PORT");
    if (!p) {
        state.SkipWithError("GER17900_BENCH_NGINX_PORT not set");
        return;
    }
    TTestClient c(static_cast<unsigned short>(std::atoi(p)));
    Measure(state, [&] { benchmark::DoNotOptimize(c.Get("/getinformacoes.json")); });
}

/// The JSON-RPC core alone, in process, on a demo SQLite file: what the server
/// spends on one getInformacoes call (20 lines) without the network.
void BM_HandleGetInformacoesInProcess(benchmark::State& state)
{
    TServerOptions o;
    o.Start = false;
    TServerProcess demo(o);
    auto pool = OpenDbPool(demo.Db());
    TRdmOutrasInf module(*pool);
    TRpcEndpoint endpoint(module);
    Measure(state, [&] { benchmark::DoNotOptimize(endpoint.Handle(kGetInformacoes, "bench")); });
}

/// The JSON-RPC core's own share of a call, without the database: getContasInf of
/// line 0 answers an empty packet without a query, so what is timed is the request's
/// parse, the method's look-up, its arguments' decoding and the reply's writing.
void BM_HandleWithoutStorageInProcess(benchmark::State& state)
{
    TServerOptions o;
    o.Start = false;
    TServerProcess demo(o);
    auto pool = OpenDbPool(demo.Db());
    TRdmOutrasInf module(*pool);
    TRpcEndpoint endpoint(module);
    const std::string request = R"({"jsonrpc":"2.0","method":"getContasInf","params":[0],"id":1})";
    if (endpoint.Handle(request, "bench").Reply.find("\"ok\":true") == std::string::npos)
        state.SkipWithError("getContasInf failed");
    Measure(state, [&] { benchmark::DoNotOptimize(endpoint.Handle(request, "bench")); });
}

BENCHMARK(BM_HandleGetInformacoesInProcess)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_HandleWithoutStorageInProcess)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_GetInformacoes)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_GetInformacoes)->UseRealTime()->MinTime(2.0)->Threads(64);
BENCHMARK(BM_GetPrxOutrasInf)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SetOutrasInf)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_SetOutrasInf)->UseRealTime()->MinTime(2.0)->Threads(64);
BENCHMARK(BM_NginxStatic)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_NginxStatic)->UseRealTime()->MinTime(2.0)->Threads(64);

}  // namespace

BENCHMARK_MAIN();
