// Record set: loading, searching, change log and packet codec on the lines' eight fields.

#include "host/db/clientdataset.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

namespace {

std::vector<TFieldDef> LineFields()
{
    return {{"NRSEQY672", TFieldType::ftFloat, 0},       {"CDREGY672", TFieldType::ftFloat, 0},
            {"DSREGY672", TFieldType::ftString, 500},    {"CDEMPRESA", TFieldType::ftString, 2},
            {"DTREFERENCIA", TFieldType::ftDateTime, 0}, {"IDTIPO", TFieldType::ftString, 1},
            {"VRREGY672EMPR", TFieldType::ftFloat, 0},   {"NRSEQUENCIAL", TFieldType::ftFloat, 0}};
}

TDataPacket LinesPacket(int rows)
{
    TDataPacket p{LineFields(), {}};
    p.Rows.reserve(static_cast<std::size_t>(rows));
    const double date = EncodeDate(2019, 12, 31);
    for (int i = 1; i <= rows; ++i)
        p.Rows.push_back({static_cast<double>(i), static_cast<double>(i),
                          "Linha " + std::to_string(i) + " de apuração do lucro presumido", std::string("01"), date,
                          std::string(i % 2 ? "V" : "C"), i * 10.25, static_cast<double>(1000 + i)});
    return p;
}

void MakeLines(TClientDataSet& ds)
{
    for (const TFieldDef& f : LineFields())
        ds.AddField(f.Name, f.DataType, f.Size);
}

// A packet's text read as the product reads one: parsed into one arena (as the client reads
// a reply), then decoded from the document.
TDataPacket DecodeText(const std::string& text)
{
    const boost::json::value v =
        boost::json::parse(text, boost::json::make_shared_resource<boost::json::monotonic_resource>());
    return PacketFromJson(v);
}

void BM_SetData(benchmark::State& state)
{
    const TDataPacket packet = LinesPacket(static_cast<int>(state.range(0)));
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    for (auto _ : state) {
        ds.SetData(packet);
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetData)->Arg(20)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// The search a second time over unchanged rows (the usual case: several searches per load).
void BM_LocateCaseInsensitive(benchmark::State& state)
{
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    ds.SetData(LinesPacket(100'000));
    const std::string key = "LINHA 99999 DE APURAÇÃO DO LUCRO PRESUMIDO";
    const std::string prefix = "linha 5";
    // Whole key and prefix by turns, so every search moves the cursor.
    bool whole = false;
    for (auto _ : state) {
        whole = !whole;
        benchmark::DoNotOptimize(whole ? ds.Locate("DSREGY672", key, loCaseInsensitive)
                                       : ds.Locate("DSREGY672", prefix, loCaseInsensitive | loPartialKey));
    }
}
BENCHMARK(BM_LocateCaseInsensitive)->Unit(benchmark::kMicrosecond);

// A search right after the searched field of a row was changed: the index is kept up
// to date by the post (no rebuild).
void BM_LocateCaseInsensitiveAfterEditingTheField(benchmark::State& state)
{
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    ds.SetData(LinesPacket(100'000));
    const std::string key = "LINHA 99999 DE APURAÇÃO DO LUCRO PRESUMIDO";
    ds.Locate("DSREGY672", key, loCaseInsensitive);
    int n = 0;
    for (auto _ : state) {
        ds.MoveTo(n % 1000);
        ds.Edit();
        ds.FieldByName("DSREGY672").SetAsString("Editada " + std::to_string(++n));
        benchmark::DoNotOptimize(ds.Locate("DSREGY672", key, loCaseInsensitive));
    }
}
BENCHMARK(BM_LocateCaseInsensitiveAfterEditingTheField)->Unit(benchmark::kMicrosecond);

// The first search after a load builds the index (SetData timed with it).
void BM_SetDataThenFirstLocate(benchmark::State& state)
{
    const TDataPacket packet = LinesPacket(100'000);
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    const std::string key = "LINHA 99999 DE APURAÇÃO DO LUCRO PRESUMIDO";
    for (auto _ : state) {
        ds.SetData(packet);
        benchmark::DoNotOptimize(ds.Locate("DSREGY672", key, loCaseInsensitive));
    }
}
BENCHMARK(BM_SetDataThenFirstLocate)->Unit(benchmark::kMillisecond);

void BM_GetDeltaOneChange(benchmark::State& state)
{
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    ds.SetData(LinesPacket(static_cast<int>(state.range(0))));
    ds.MoveTo(static_cast<int>(state.range(0)) / 2);
    ds.Edit();
    ds.FieldByName("VRREGY672EMPR").SetAsFloat(1);
    ds.Post();
    for (auto _ : state)
        benchmark::DoNotOptimize(ds.GetDelta());
}
BENCHMARK(BM_GetDeltaOneChange)->Arg(20)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_PacketEncodeDecode(benchmark::State& state)
{
    const TDataPacket packet = LinesPacket(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = EncodePacket(packet);
        bytes = text.size();
        benchmark::DoNotOptimize(DecodeText(text));
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PacketEncodeDecode)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_PacketEncode(benchmark::State& state)
{
    const TDataPacket packet = LinesPacket(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodePacket(packet));
}
BENCHMARK(BM_PacketEncode)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_PacketDecode(benchmark::State& state)
{
    const std::string text = EncodePacket(LinesPacket(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeText(text));
}
BENCHMARK(BM_PacketDecode)->Arg(20)->Unit(benchmark::kMicrosecond);

// The client's load of a reply, as the product does it: the reply text parsed into one
// arena (as TNetConnection reads it), then SetData of the packet it holds (PacketFromJson).
void BM_ReplySetData(benchmark::State& state)
{
    const std::string reply = R"({"result":{"value":{"ok":true,"data":)" +
                              EncodePacket(LinesPacket(static_cast<int>(state.range(0)))) +
                              R"(},"byRef":{"1":"2019-12-31T00:00:00"}},"jsonrpc":"2.0","id":1})";
    TClientDataSet ds("cdsOutrasInf");
    MakeLines(ds);
    for (auto _ : state) {
        const boost::json::value v =
            boost::json::parse(reply, boost::json::make_shared_resource<boost::json::monotonic_resource>());
        ds.SetData(v.at("result").at("value").at("data"));
        benchmark::DoNotOptimize(ds.RecordCount());
    }
    state.counters["bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_ReplySetData)->Arg(20)->Unit(benchmark::kMicrosecond);

// The server's read of a save: the request text parsed into a document (as the endpoint
// does) and its delta argument read (DeltaFromJson); one changed line or every line of a year.
void BM_RequestDeltaDecode(benchmark::State& state)
{
    const TDataPacket lines = LinesPacket(static_cast<int>(state.range(0)));
    TDeltaPacket delta{lines.Fields, {}};
    for (const TRow& row : lines.Rows) {
        TRow now = row;
        now[6] = 1.0;
        delta.Changes.push_back({TChangeKind::ckUpdate, row, now});
    }
    const std::string request =
        R"({"jsonrpc":"2.0","method":"setOutrasInf","params":[)" + EncodeDelta(delta) + R"(],"id":1})";
    for (auto _ : state) {
        boost::system::error_code ec;
        boost::json::parse_options opt;
        opt.max_depth = 64;
        const boost::json::value v = boost::json::parse(request, ec, {}, opt);
        benchmark::DoNotOptimize(DeltaFromJson(v.at("params").at(0)));
    }
    state.counters["bytes"] = static_cast<double>(request.size());
}
BENCHMARK(BM_RequestDeltaDecode)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
