// The JSON-RPC core driven in memory, without HTTP, over a real SQLite file.

#include "server/dbconnection.h"
#include "server/demodata.h"
#include "server/rdmoutrasinf.h"
#include "server/rpcendpoint.h"
#include "server/schema.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <future>
#include <optional>
#include <thread>
#include <utility>

namespace json = boost::json;

namespace {

// Drives the endpoint with request texts and checks the replies, statuses and error codes that
// come back. SetUp stacks a pool over a temporary SQLite file, a module over the pool and an
// endpoint over the module, so each test starts from its own migrated database with demo rows.
// Handle returns an outcome directly, while Start returns either an outcome or nothing, and then
// the outcome arrives through a completion made by the caller's factory. Some tests also reach
// through the pool to damage or read the tables, and one rebuilds module and endpoint to run the
// same calls on PostgreSQL.
class RpcEndpointTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_pool = OpenDbPool(m_db.Uri());
        // The lease is a local, so the connection is back in the pool when SetUp returns and a
        // test can take its own.
        auto conn = m_pool->Acquire();
        Migrate(*conn);
        CreateDemoData(*conn, 20);
        m_module = std::make_unique<TRdmOutrasInf>(*m_pool);
        m_endpoint = std::make_unique<TRpcEndpoint>(*m_module);
    }
    // Releases from the top down, since the endpoint was built over the module and the module over
    // the pool. Resetting an empty pointer does nothing, so a test may have released some of them
    // already.
    void TearDown() override
    {
        m_endpoint.reset();
        m_module.reset();
        m_pool.reset();
    }

    TTempDb m_db;  // declared first: removed after the pool has closed the file
    std::unique_ptr<TDbPool> m_pool;
    std::unique_ptr<TRdmOutrasInf> m_module;
    std::unique_ptr<TRpcEndpoint> m_endpoint;
};

// Replies are compared as whole texts, so the order of members and the spelling of the id count
// too. An id of null still gets a reply; only a request without the member is a notification. An
// unknown company comes back as a result with "ok" false, not as an error.
TEST_F(RpcEndpointTest, RepliesCarryTheRequestIdAndNotificationsNone)
{
    // The date argument may be a day number: 43830 goes in and 2019-12-31 comes back in "byRef".
    // The ids 1e400 (beyond a double), -0 and 2.50 would change if they passed through a number,
    // so these cases hold the reply to the text of the id. Where the id is given twice, the last
    // one counts.
    struct TCase {
        const char* Request;
        const char* Reply;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"getContasInf","params":[0],"id":"x-1"})",
         R"({"result":{"value":{"ok":true,"data":{"fields":[{"name":"NRSEQUENCIAL","type":"real"},{"name":"CDCONTCTBL","type":"string","size":20},{"name":"NMCONTCTBL","type":"string","size":40},{"name":"NRSEQY672EMPR","type":"real"}],"rows":[]}}},"jsonrpc":"2.0","id":"x-1"})"},
        {R"({"jsonrpc":"2.0","method":"getInformacoes","params":["77",43830],"id":null})",
         R"({"result":{"value":{"ok":false,"message":"Empresa não cadastrada."},"byRef":{"1":"2019-12-31T00:00:00"}},"jsonrpc":"2.0","id":null})"},
        {R"({"jsonrpc":"2.0","method":"nope","id":3})",
         R"({"error":{"code":-32601,"message":"method not found"},"jsonrpc":"2.0","id":3})"},
        {R"({"jsonrpc":"2.0","method":"getPrxOutrasInf"})", ""},
        // A notification never gets a reply, not even a failing one.
        {R"({"jsonrpc":"2.0","method":"nope"})", ""},
        {R"({"jsonrpc":"2.0","method":"getContasInf","params":["x"]})", ""},
        {R"({"jsonrpc":"2.0","method":"getContasInf","params":{"a":1}})", ""},
        // A text that is no request is answered, with a null id.
        {R"({"jsonrpc":"2.0","method":1})",
         R"({"error":{"code":-32600,"message":"method must be a string"},"jsonrpc":"2.0","id":null})"},
        // The id goes back as it came.
        {R"({"jsonrpc":"2.0","method":"nope","id":1e400})",
         R"({"error":{"code":-32601,"message":"method not found"},"jsonrpc":"2.0","id":1e400})"},
        {R"({"jsonrpc":"2.0","method":"nope","id":-0})",
         R"({"error":{"code":-32601,"message":"method not found"},"jsonrpc":"2.0","id":-0})"},
        {R"({"jsonrpc":"2.0","id":12345678901234567890123,"method":"nope","id" : 2.50})",
         R"({"error":{"code":-32601,"message":"method not found"},"jsonrpc":"2.0","id":2.50})"},
        {R"({"jsonrpc":"2.0","method":"nope","id":{"x":1}})",
         R"({"error":{"code":-32600,"message":"id must be a string, a number or null"},"jsonrpc":"2.0","id":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Request);
        EXPECT_EQ(m_endpoint->Handle(c.Request, "test").Reply, c.Reply);
    }
}

TEST_F(RpcEndpointTest, LoadReplyWrittenAsTextReadsAsTheDocumentForm)
{
    // The load reply is written straight as text: it must parse, keep the members'
    // order, echo an id that needs escapes, and carry the module's packet.
    TRpcOutcome out = m_endpoint->Handle(
        R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-06-30T00:00:00"],"id":"a\"b\\c"})", "test");
    // Fatal on failure, because everything below digs into a result that an error reply would not
    // have.
    ASSERT_EQ(out.Status, TRpcStatus::Ok);
    const json::object reply = json::parse(out.Reply).as_object();
    // Comparing two JSON objects ignores the order of their members, so the keys are strung
    // together in the order met: first those of the reply, then those of its result.
    std::string keys;
    for (const auto& kv : reply)
        keys += std::string(kv.key()) + ";";
    const json::object& result = reply.at("result").as_object();
    for (const auto& kv : result)
        keys += std::string(kv.key()) + ";";
    EXPECT_EQ(keys, "result;jsonrpc;id;value;byRef;");
    // Compared after parsing: the id is a"b\c, whose quote and backslash must have been escaped
    // again for the reply to parse back to it.
    EXPECT_EQ(reply.at("id"), json::value("a\"b\\c"));
    EXPECT_EQ(result.at("byRef"), json::parse(R"({"1":"2015-12-31T00:00:00"})"));
    const json::object& value = result.at("value").as_object();
    EXPECT_EQ(value.at("ok"), json::value(true));
    double date = EncodeDate(2015, 6, 30);
    // Asks the module itself for the same company and the same mid-year date, to have a packet to
    // hold against the one written as text.
    const auto direct = m_module->LoadLines("01", date);
    EXPECT_EQ(value.at("data"), PacketToJson(direct->Data));
    // Two empty packets would also be equal, so this makes sure that the comparison above was over
    // real rows.
    EXPECT_FALSE(PacketFromJson(value.at("data")).Rows.empty());
}

// A save on SQLite is taken and answered once its group is committed, with the reply that
// Handle gives; whatever is refused before the work is queued is answered at once.
TEST_F(RpcEndpointTest, QueuedSavesAreAnsweredLaterWithTheReplyOfTheCall)
{
    // Counts how often Start asked for a completion, not how often one was run.
    int asked = 0;
    // A promise can be fulfilled only once, so each request for a completion puts a new one here.
    // The completion refers to the promise in place, which holds because start waits for the
    // outcome before the next call replaces it.
    std::optional<std::promise<TRpcOutcome>> outcome;
    auto later = [&]() -> TRpcDone {
        ++asked;
        outcome.emplace();
        // The completion is given a function that makes the outcome, not the outcome itself;
        // calling it here builds the reply on the thread that completes the call.
        return [&promise = *outcome](const TRpcMakeOutcome& out) { promise.set_value(out()); };
    };
    // Answered later: the outcome, or "now" when it was answered at once.
    auto start = [&](const std::string& body) {
        std::optional<TRpcOutcome> now = m_endpoint->Start(body, "test", later);
        return now ? *now : outcome->get_future().get();
    };
    // Builds a save of one changed row. A null id leaves the member out altogether, which turns
    // the call into a notification.
    auto save = [](const json::value& oldRow, const json::value& newRow, const char* id) {
        json::object req{{"jsonrpc", "2.0"},
                         {"method", "setOutrasInf"},
                         {"params", json::array{Delta(LineFieldsJson(), {Change("update", oldRow, newRow)})}}};
        if (id)
            req["id"] = id;
        return json::serialize(req);
    };
    const TRpcOutcome loaded =
        m_endpoint->Handle(R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-12-31"],"id":1})", "t");
    // The second line of the load serves as the row to edit. Its cell 6 is the value stored in
    // VRREGY672EMPR and its cell 7 the NRSEQUENCIAL, as the query further down relies on.
    const json::array row = json::parse(loaded.Reply).at("result").at("value").at("data").at("rows").at(1).as_array();
    json::array now = row;
    now[5] = "V";
    now[6] = 5.25;

    TRpcOutcome out = start(save(row, now, "a"));
    // The count runs on through the saves below, so each must add exactly one.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(out.Status, TRpcStatus::Ok);
    EXPECT_EQ(out.Method, "setOutrasInf");
    EXPECT_EQ(out.Reply, R"({"result":{"value":{"ok":true,"data":null}},"jsonrpc":"2.0","id":"a"})");
    // The same change again from the old row: a conflict, refused through the completion.
    json::array other = row;
    // Still built on the row as first loaded, whose value the save above has replaced with 5.25;
    // the old row sent no longer matches what is stored.
    other[5] = "V";
    other[6] = 7.5;
    out = start(save(row, other, "b"));
    EXPECT_EQ(asked, 2);
    // A conflict is a refusal, not an error: the reply still has a result, with "ok" false and a
    // message.
    EXPECT_EQ(out.Status, TRpcStatus::Refused);
    EXPECT_NE(out.Reply.find(R"("ok":false,"message":")"), std::string::npos) << out.Reply;
    // A notification is done without a reply.
    json::array third = now;
    // Starts from the row that the first save stored. That it is accepted also shows that the
    // refused save left the row alone.
    third[6] = 9.0;
    out = start(save(now, third, nullptr));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(out.Status, TRpcStatus::Ok);
    EXPECT_EQ(out.Reply, "");
    // With no reply to look at, the stored value is the proof that the notification was carried
    // out. The row number is a JSON number and is cast to an integer for the key.
    EXPECT_EQ(DbAsDouble(m_pool->Acquire()->Query("SELECT VRREGY672EMPR FROM Y672EMPR WHERE NRSEQUENCIAL = $1",
                                                  {static_cast<std::int64_t>(row[7].to_number<double>())})[0][0]),
              9.0);

    // A delta without changes writes nothing and is done at once, through the completion.
    out = start(json::serialize(json::object{{"jsonrpc", "2.0"},
                                             {"method", "setContasInf"},
                                             {"params", json::array{Delta(AccountFieldsJson(), {})}},
                                             {"id", 4}}));
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(out.Reply, R"({"result":{"value":{"ok":true,"data":null}},"jsonrpc":"2.0","id":4})");

    // Refused before anything is queued: answered at once.
    struct TCase {
        std::string Body;
        int Code;
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"setOutrasInf","params":[{"fields":[],"changes":[{"op":"delete","old":[]}]}],"id":1})",
         -32602},
        {R"({"jsonrpc":"2.0","method":"setOutrasInf","params":[1],"id":1})", -32602},
        {R"({"jsonrpc":"2.0","method":"setOutrasInf","params":[],"id":1})", -32602},
        {"{", -32700},
    };
    // -32602 is JSON-RPC's code for bad parameters and -32700 the one for a text that does not
    // parse, as the lone brace does not.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        std::optional<TRpcOutcome> at = m_endpoint->Start(c.Body, "test", later);
        // Fatal, since the next line reads the outcome that an empty optional would not hold.
        ASSERT_TRUE(at);
        EXPECT_EQ(at->ErrorCode, c.Code);
    }
    // Every other call is answered at once, without asking for a completion.
    asked = 0;
    ASSERT_TRUE(m_endpoint->Start(R"({"jsonrpc":"2.0","method":"getContasInf","params":[0],"id":1})", "t", later));
    // The count was set back to 0 just before, so this speaks for the read alone and not for the
    // refusals above.
    EXPECT_EQ(asked, 0);
}

// Where a call runs is its method's entry in the table: a read on the connection's
// thread is answered by Start itself (on PostgreSQL a load, whose stamps are read for the
// loads that wait together, from a call thread); a write is answered once committed, from
// the writer's thread; a long call from a call thread, its refusal of bad arguments too.
TEST_F(RpcEndpointTest, TheMethodTableDecidesWhereACallRuns)
{
    // Now means that Start returns the outcome. Writer and CallThread are checked alike: Start
    // returns nothing and the completion runs on a thread other than the test's.
    enum EWhere { Now, Writer, CallThread };
    struct TCase {
        const char* Body;
        EWhere Where;
        // Differs from the SQLite column only for getInformacoes.
        EWhere OnPostgres;
        int Code;  ///< the error's, 0 for none
    } cases[] = {
        {R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-12-31"],"id":1})", Now, CallThread, 0},
        {R"({"jsonrpc":"2.0","method":"getContasInf","params":[1],"id":1})", Now, Now, 0},
        {R"({"jsonrpc":"2.0","method":"getRegistroY672","params":["01","2015-12-31"],"id":1})", Now, Now, 0},
        {R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1})", Writer, Writer, 0},
        {R"({"jsonrpc":"2.0","method":"getPrxContasOutrasInf","id":1})", Writer, Writer, 0},
        {R"({"jsonrpc":"2.0","method":"copyYear","params":["01",2015,2016,false],"id":1})", Writer, Writer, 0},
        {R"({"jsonrpc":"2.0","method":"setPerfilEcf","params":["01",2016,"L",5],"id":1})", Writer, Writer, 0},
        {R"({"jsonrpc":"2.0","method":"getRegistrosY672","params":[2015],"id":1})", CallThread, CallThread, 0},
        {R"({"jsonrpc":"2.0","method":"mergeEcf","params":["01",2015,"*",false],"id":1})", CallThread, CallThread,
         -32602},
        {R"({"jsonrpc":"2.0","method":"importBalancete","params":["01",2015,"*"],"id":1})", CallThread, CallThread,
         -32602},
        // Refused before any work leaves: at once.
        {R"({"jsonrpc":"2.0","method":"setOutrasInf","params":[1],"id":1})", Now, Now, -32602},
        {R"({"jsonrpc":"2.0","method":"nothing","id":1})", Now, Now, -32601},
    };
    // Stays null when no PostgreSQL cluster is available, and the loop below then runs over SQLite
    // alone.
    std::unique_ptr<TDbPool> postgres;
    if (TPgCluster& pg = TPgCluster::Shared(); pg.Available()) {
        postgres = OpenDbPool(pg.CreateDatabase("wherecallsrun"));
        auto conn = postgres->Acquire();
        Migrate(*conn);
        CreateDemoData(*conn);
    }
    for (TDbPool* pool : {m_pool.get(), postgres.get()}) {
        if (!pool)
            continue;
        const bool onPostgres = pool == postgres.get();
        SCOPED_TRACE(onPostgres ? "PostgreSQL" : "SQLite");
        // The endpoint goes first, because assigning m_module destroys the module that it was
        // built over.
        m_endpoint.reset();
        m_module = std::make_unique<TRdmOutrasInf>(*pool, TModuleOptions{.CallThreads = 2});
        m_endpoint = std::make_unique<TRpcEndpoint>(*m_module);
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Body);
            // One promise for each case, carrying the thread that ran the completion along with
            // the outcome.
            std::promise<std::pair<TRpcOutcome, std::thread::id>> later;
            std::optional<TRpcOutcome> now = m_endpoint->Start(c.Body, "test", [&later] {
                return TRpcDone([&later](const TRpcMakeOutcome& out) {
                    later.set_value({out(), std::this_thread::get_id()});
                });
            });
            TRpcOutcome out;
            if ((onPostgres ? c.OnPostgres : c.Where) == Now) {
                // Checked before the wait in the other branch and the read in this one: a call
                // answered at once may leave the promise unset, and waiting on it would never end.
                ASSERT_TRUE(now);
                out = std::move(*now);
            } else {
                ASSERT_FALSE(now);
                auto [answer, thread] = later.get_future().get();
                EXPECT_NE(thread, std::this_thread::get_id());
                out = std::move(answer);
            }
            EXPECT_EQ(out.ErrorCode, c.Code) << out.Reply;
        }
    }
    // The PostgreSQL pool is a local of this test and is gone before TearDown runs, so the
    // endpoint and module built over it must be released here.
    m_endpoint.reset();
    m_module.reset();
}

TEST_F(RpcEndpointTest, StorageFailureIsAServerErrorWithoutItsDetails)
{
    // Takes away the table that getContasInf reads, so the call fails in the database and not in
    // the check of its arguments.
    m_pool->Acquire()->ExecuteScript("DROP TABLE CONTY672EMPR");
    TRpcOutcome out = m_endpoint->Handle(R"({"jsonrpc":"2.0","method":"getContasInf","params":[5],"id":1})", "test");
    EXPECT_EQ(out.Status, TRpcStatus::Error);
    EXPECT_EQ(out.Reply, R"({"error":{"code":-32000,"message":"storage error"},"jsonrpc":"2.0","id":1})");
    // The table's name is kept in Detail, while the exact reply above shows that the client gets
    // none of it.
    EXPECT_NE(out.Detail.find("CONTY672EMPR"), std::string::npos) << out.Detail;
}

TEST_F(RpcEndpointTest, PoolRollsBackAConnectionHandedBackInsideATransaction)
{
    {
        // This lease ends with the block while its transaction is still open, so handing it back
        // has to undo the delete.
        auto lease = m_pool->Acquire();
        lease->BeginWrite();
        lease->Execute("DELETE FROM CONTY672EMPR", {});
    }
    auto lease = m_pool->Acquire();
    EXPECT_FALSE(lease->InTransaction());
    // The demo accounts are still there, so the delete was rolled back and not committed.
    EXPECT_FALSE(lease->Query("SELECT NRSEQUENCIAL FROM CONTY672EMPR", {}).empty());
    // SQLite lets one connection write at a time, so a transaction left open by the first lease
    // would stand in the way here.
    lease->BeginWrite();  // the write lock was let go
    lease->Rollback();
}

TEST_F(RpcEndpointTest, MethodNameForTheLogHoldsPlainCharactersOnly)
{
    TRpcOutcome out =
        m_endpoint->Handle(R"({"jsonrpc":"2.0","method":"x\ninfo method=setOutrasInf ok","id":1})", "test");
    // The parser turns the \n escape into one line feed, which becomes one question mark, as do
    // the spaces and the equals sign. Kept as it was, the line feed would split a log entry in
    // two.
    EXPECT_EQ(out.Method, "x?info?method?setOutrasInf?ok");
    EXPECT_EQ(out.ErrorCode, -32601);
}

TEST_F(RpcEndpointTest, EveryMethodsArgumentsAreCheckedInOrderByItsTableEntry)
{
    // The reply's error message names the first argument at fault; a check of a
    // decoded argument (a year, one of a few texts) comes before the next argument.
    struct TCase {
        const char* Method;
        // JSON text put into the request as it stands, so that forms such as 1e9 and 2015.5 reach
        // the parser unchanged.
        const char* Params;
        const char* Error;
    } cases[] = {
        {"getInformacoes", R"(["01"])", "expected 2 argument(s), got 1"},
        {"getInformacoes", R"([1,"x"])", "argument 0 must be a string"},
        {"getInformacoes", R"(["01","2019-13-01"])",
         "argument 1: '2019-13-01' is not a date-time of the form YYYY-MM-DDTHH:MM:SS"},
        {"getInformacoes", R"(["01",1e9])", "argument 1 is not a date"},
        {"getContasInf", R"(["7"])", "argument 0 must be a number"},
        {"setOutrasInf", R"([{"fields":[]}])", "argument 0: packet: a delta packet lacks the member 'changes'"},
        {"setContasInf", R"([])", "expected 1 argument(s), got 0"},
        {"getPrxOutrasInf", R"([1])", "expected 0 argument(s), got 1"},
        {"getPrxContasOutrasInf", R"([null])", "expected 0 argument(s), got 1"},
        {"getRegistroY672", R"(["01"])", "expected 2 to 4 argument(s), got 1"},
        {"getRegistroY672", R"(["01","2015-12-31","X",null])", R"(argument 2 must be "L", "C" or "")"},
        {"getRegistroY672", R"(["01","2015-12-31","L",10])", "argument 3 must be a whole number from 0 to 9"},
        {"importBalancete", R"(["01",2015.5,null])", "argument 1 must be a year"},
        {"importBalancete", R"(["01",2015,"!"])", "argument 2 must be the file in base64"},
        {"copyYear", R"(["01",2015,0,true])", "argument 2 must be a year"},
        {"copyYear", R"(["01",2015,2016,"yes"])", "argument 3 must be true or false"},
    };
    // In the case [1,"x"] both arguments are wrong and argument 0 is named; with "X" and null for
    // getRegistroY672, argument 2 is named before 3 is looked at.
    for (const TCase& c : cases) {
        const std::string request =
            std::string(R"({"jsonrpc":"2.0","method":")") + c.Method + R"(","params":)" + c.Params + R"(,"id":1})";
        SCOPED_TRACE(request);
        const TRpcOutcome out = m_endpoint->Handle(request, "test");
        EXPECT_EQ(out.ErrorCode, -32602);
        // The message is compared after parsing, because some hold quotes that the reply has to
        // escape.
        const json::value reply = json::parse(out.Reply);
        EXPECT_EQ(reply.at("error").at("message"), json::value(c.Error));
    }
    // A by-reference date comes back with a refusal too, after the value.
    EXPECT_EQ(
        m_endpoint
            ->Handle(R"({"jsonrpc":"2.0","method":"getRegistroY672","params":["77","2015-06-30"],"id":1})", "test")
            .Reply,
        R"({"result":{"value":{"ok":false,"message":"Empresa 77 não cadastrada."},)"
        R"("byRef":{"1":"2015-12-31T00:00:00"}},"jsonrpc":"2.0","id":1})");
}

TEST_F(RpcEndpointTest, MutatedRequestsAlwaysGetAWellFormedReply)
{
    // Byte flips, cuts and insertions in valid requests, from a fixed seed.
    const std::string seeds[] = {
        R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2015-12-31T00:00:00"],"id":1})",
        R"({"jsonrpc":"2.0","method":"getContasInf","params":[7],"id":2})",
        R"({"jsonrpc":"2.0","method":"setContasInf","params":[{"fields":[{"name":"NRSEQUENCIAL","type":"real"},)"
        R"({"name":"CDCONTCTBL","type":"string","size":20},{"name":"NRSEQY672EMPR","type":"real"}],)"
        R"("changes":[{"op":"delete","old":[3,"113010001",3]}]}],"id":3})",
    };
    std::uint32_t state = 12345;
    // Unsigned arithmetic wraps at 32 bits by definition, so every run makes the same sequence and
    // a failing request comes up again.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // The 0xff byte can't occur in valid UTF-8. The zero byte is appended apart, since a string
    // built from a literal ends at the first zero.
    const std::string noise = std::string("{}[]\",:0-9eE.nulltrue\\\xff") + '\0';
    for (int i = 0; i < 3000; ++i) {
        std::string request = seeds[next() % 3];
        // One to four edits: a remainder of 0 gives one, a remainder of 3 gives four.
        for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
            // Needs a request that is not empty, or the remainder would divide by zero; the refill
            // at the end of each round keeps it so.
            const std::size_t at = next() % request.size();
            switch (next() % 3) {
            case 0: request[at] = noise[next() % noise.size()]; break;
            // Cuts one to eight bytes; erase stops at the end of the text when fewer are left, so
            // a short request can become empty.
            case 1: request.erase(at, 1 + next() % 8); break;
            default: request.insert(at, 1, noise[next() % noise.size()]);
            }
            if (request.empty())
                request = "{";
        }
        SCOPED_TRACE(request);
        TRpcOutcome out = m_endpoint->Handle(request, "fuzz");
        if (out.Reply.empty())
            continue;  // a notification
        // With an error code the parser does not throw, and the failure can show the reply that
        // did not parse.
        boost::system::error_code ec;
        json::value reply = json::parse(out.Reply, ec);
        ASSERT_FALSE(ec) << out.Reply;
        ASSERT_TRUE(reply.is_object());
        EXPECT_EQ(reply.at("jsonrpc"), json::value("2.0"));
        // Two booleans that must differ: a reply has a result or an error, never both and never
        // neither.
        EXPECT_NE(reply.as_object().contains("result"), reply.as_object().contains("error")) << out.Reply;
    }
}

}  // namespace
