// Connection and lookups: a load of the lines through the application server on
// loopback, and the two lookup queries on SQLite. Each benchmark reports the
// per-call p50/p90/p99 in microseconds as counters.

#include "host/config/config.h"
#include "host/nor/consiste.h"
#include "screencalls/lookupqueries.h"
#include "screencalls/outrasinfserver.h"
#include "tests/support/server_process.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using TClock = std::chrono::steady_clock;

// Each percentile is an actual sample, picked by index from the sorted times without
// interpolation. The caller's vector is sorted in place and loses its time order, so the
// benchmarks call this last.
void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    // With no samples, size() - 1 would wrap round and the lookup would read past the end; the
    // counters are left unset instead.
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    // The index is q times the count, rounded down. Ten samples give index 5 for p50 and index 9
    // for both p90 and p99, so with few samples the upper percentiles fall together on the largest
    // one. The clamp keeps a q of 1 inside the vector.
    const auto at = [&](double q) {
        return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p90_us"] = at(0.90);
    state.counters["p99_us"] = at(0.99);
}

// One demo server for the process (200 accounts), logging warnings only, as the
// server's own benchmarks run it.
TServerProcess& Server()
{
    // Started by the first benchmark that asks for it and kept until the process exits, so its
    // start must not fall inside a timed loop: callers fetch the port or file before theirs.
    static TServerProcess server([] {
        TServerOptions o;
        o.ExtraArgs = {"--log-level", "warn"};
        return o;
    }());
    return server;
}

void BM_GetInformacoesSetData(benchmark::State& state)
{
    TConfig cfg;
    cfg.Server.Port = Server().Port();
    TConfigScope scope(cfg);
    TNetConnection net(cfg);
    SetupNetOutrasInf(net);
    // Connected ahead of the loop to keep the set-up out of the first sample; the "connects"
    // counter below shows whether the loop had to connect again.
    net.SetConnected(true);
    TClientDataSet cds("cdsOutrasInf");
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        double dtData = EncodeDate(2015, 12, 31);
        cds.SetData(getInformacoes(net, "01", dtData));
        // The library reports averages, so each round is also clocked by hand to give the
        // percentiles their samples. The clock is read before push_back runs, which keeps the
        // vector's growth out of the sample.
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
    }
    state.counters["lines"] = cds.RecordCount();
    state.counters["connects"] = net.ConnectCount();
    Percentiles(state, us);
}
BENCHMARK(BM_GetInformacoesSetData)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The call alone: request out, reply parsed, by-ref date written back; no check, no load.
void BM_GetInformacoesCall(benchmark::State& state)
{
    TConfig cfg;
    cfg.Server.Port = Server().Port();
    TNetConnection net(cfg);
    net.SetServerName(kOutrasInfServerName);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        // Set again each round because the call writes the reply's date back into it.
        double dtData = EncodeDate(2015, 12, 31);
        benchmark::DoNotOptimize(
            net.AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)}));
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
    }
    Percentiles(state, us);
}
BENCHMARK(BM_GetInformacoesCall)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

// The client's in-process share of that round trip, without the socket: the reply
// text (captured once from the real server) read by the client's JSON-RPC core (parsed,
// its id checked, the by-reference date written back), checked and loaded.
void BM_GetInformacoesReplyDecode(benchmark::State& state)
{
    std::string reply;
    {
        // The connection and its configuration live only in this block, so the timed loop works
        // from the captured text alone.
        TConfig cfg;
        cfg.Server.Port = Server().Port();
        TConfigScope capture(cfg);
        TNetConnection net(cfg);
        SetupNetOutrasInf(net);
        double dtData = EncodeDate(2015, 12, 31);
        boost::json::value value =
            net.AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)});
        // Call returns only the value, so the envelope is built again around it. The id must match
        // the one given to TRpcCall below, and the byRef key "1" is the zero-based position of the
        // date among the arguments.
        reply = boost::json::serialize(boost::json::object{
            {"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"value", value}, {"byRef", {{"1", "2015-12-31T00:00:00"}}}}}});
    }
    TClientDataSet cds("cdsOutrasInf");
    // Declared outside the loop because args refers to it; each reply writes back the same date,
    // so the rounds stay alike.
    double dtData = EncodeDate(2015, 12, 31);
    const std::vector<TRemoteArg> args = {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)};
    const TRpcCall call(1, "getInformacoes", args);
    for (auto _ : state)
        cds.SetData(CheckResultServ(call.Reply(reply, 200, "bench"), true, 0));
    state.counters["lines"] = cds.RecordCount();
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_GetInformacoesReplyDecode)->Unit(benchmark::kMicrosecond);

// Opens the lookup again on each round, straight on the demo server's database file; the server
// itself takes no part in the query.
void BM_QryEmpresaLookupSQLite(benchmark::State& state)
{
    TDatabaseConfig s;
    s.Kind = TDatabaseKind::dkSQLite;
    s.Database = Server().DbFile();
    TdtmDBGeral db(s);
    // Declared after db, which it points to, and so destroyed before it.
    TADOIBQuery qryEmpresa("qryEmpresa", &db);
    DefineQryEmpresa(qryEmpresa);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        abreQryEmpresa(qryEmpresa, "01", "");
        benchmark::DoNotOptimize(qryEmpresa.IsEmpty());
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
    }
    Percentiles(state, us);
}
BENCHMARK(BM_QryEmpresaLookupSQLite)->MinTime(2.0)->Unit(benchmark::kMicrosecond);

void BM_QryContCtblAllRows100k(benchmark::State& state)
{
    const std::string dir = Server().Dir();
    const std::string file = dir + "/chart100k.db";
    // Building the chart is slow, so the file stays in the server's directory and is reused if the
    // function is called again.
    if (!std::filesystem::exists(file)) {
        std::string output;
        if (TServerProcess::RunTool({"init-demo", file, "--accounts", "100000"}, &output) != 0)
            throw std::runtime_error("init-demo failed: " + output);
    }
    TDatabaseConfig s;
    s.Kind = TDatabaseKind::dkSQLite;
    s.Database = file;
    TdtmDBGeral db(s);
    TADOIBQuery qryContCtbl("qryContCtbl", &db);
    DefineQryContCtbl(qryContCtbl);
    std::vector<double> us;
    for (auto _ : state) {
        const auto t0 = TClock::now();
        AbreQryContCtbl(qryContCtbl, "", "T");
        us.push_back(std::chrono::duration<double, std::micro>(TClock::now() - t0).count());
    }
    state.counters["rows"] = qryContCtbl.Query().RecordCount();
    Percentiles(state, us);
}
// The count is fixed, so there are 20 samples: p50 is index 10, p90 index 18 and p99 index 19, the
// slowest round. The counters stay in microseconds although the benchmark's own times are in
// milliseconds.
BENCHMARK(BM_QryContCtblAllRows100k)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
