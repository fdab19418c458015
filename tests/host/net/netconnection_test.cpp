/*
 * Checks the JSON-RPC client connection over HTTP, first against a scripted server inside the test
 * and then against the real server process. A call connects by itself when needed, keeps the
 * socket for later calls, and writes by-reference arguments back once a valid reply is in. The
 * tests pin down when a call may reconnect, when it must not be sent again, and which error type
 * comes out. ConnectCount, the BeforeConnect trace and the servers' own counters serve as
 * evidence.
 */
#include "host/net/netconnection.h"

#include "host/config/config.h"
#include "host/db/datapacket.h"
#include "tests/host/net/script_server.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace ger_test;

// Builds the body of a successful reply. The "byRef" member is left out when there is nothing to
// write back, which is how a plain call is answered.
std::string Result(const json::value& value, const json::object& byRef = {})
{
    json::object result{{"value", value}};
    if (!byRef.empty())
        result["byRef"] = byRef;
    return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}});
}

// Echoes the params as the value; a date-time in params[1] comes back moved to 2019-12-31.
TScriptReply Echo(const json::object& req)
{
    json::object byRef;
    const json::array& params = req.at("params").as_array();
    // The key is the position of the argument in params, counted from 0, so "1" addresses the
    // second one. A text there is taken for a date-time without looking at its content.
    if (params.size() > 1 && params[1].is_string())
        byRef["1"] = "2019-12-31T00:00:00";
    return {Result(json::object{{"method", req.at("method")}, {"params", params}}, byRef)};
}

// A loopback port on which nothing listens.
unsigned short FreePort()
{
    asio::io_context ioc;
    // Port 0 lets the system choose a free port. The acceptor closes on return, so a later connect
    // to that port finds no listener.
    tcp::acceptor a(ioc, {asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

class TNetConnectionTest : public ::testing::Test {
protected:
    // Builds a fresh connection with the call trace and the log attached. It replaces the one held
    // before, so a reference from an earlier call to this function is dead.
    TNetConnection& Connection(unsigned short port)
    {
        TConfig cfg;
        cfg.Server.Port = port;
        // Bounds the wait, so a server that never answers fails the test within about two seconds
        // instead of blocking it.
        cfg.Server.CallTimeoutMs = 2000;
        m_conn = std::make_unique<TNetConnection>(cfg);
        m_conn->SetServerName("GER17900.rdmOutrasInf");
        m_conn->BeforeConnect = [this](TNetConnection&) { m_trace += "BeforeConnect;"; };
        m_conn->OnLog = [this](const std::string& line) { m_log += line + "\n"; };
        return *m_conn;
    }

    std::unique_ptr<TNetConnection> m_conn;
    std::string m_trace;
    std::string m_log;
};

// Three calls with different argument kinds must share one socket, and each must carry the service
// path and the token.
TEST_F(TNetConnectionTest, CallsByNameWithEveryArgumentKindOnOneKeepAliveConnection)
{
    TScriptServer server(Echo);
    TNetConnection& conn = Connection(server.Port());
    conn.SetToken("tok-123");
    conn.Open();
    ASSERT_TRUE(conn.Connected());

    double dtData = EncodeDate(2019, 12, 30);
    // ByRef refers to the local variable: its value goes out as 2019-12-30 and the reply's "byRef"
    // entry overwrites it with 2019-12-31.
    const json::value v = conn.AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)});
    EXPECT_EQ(json::serialize(v), R"({"method":"getInformacoes","params":["01","2019-12-30T00:00:00"]})");
    EXPECT_EQ(dtData, EncodeDate(2019, 12, 31));

    const json::value v2 = conn.AppServer().Call(
        "setOutrasInf", {TRemoteArg::Real(12.5), TRemoteArg::Packet(json::parse(R"({"fields":[],"changes":[]})"))});
    // 12.5 shows up as 1.25E1 because that is how Boost.JSON writes a double; the number is the
    // same.
    EXPECT_EQ(json::serialize(v2), R"({"method":"setOutrasInf","params":[1.25E1,{"fields":[],"changes":[]}]})");
    EXPECT_EQ(json::serialize(conn.AppServer().Call("getPrxOutrasInf")), R"({"method":"getPrxOutrasInf","params":[]})");

    EXPECT_EQ(conn.ConnectCount(), 1);
    EXPECT_EQ(m_trace, "BeforeConnect;");
    EXPECT_EQ(server.Targets(), "/GER17900.rdmOutrasInf;/GER17900.rdmOutrasInf;/GER17900.rdmOutrasInf;");
    EXPECT_EQ(server.Authorizations(), "Bearer tok-123;Bearer tok-123;Bearer tok-123;");
    conn.Close();
    EXPECT_FALSE(conn.Connected());
}

// Runs bad replies of several kinds through the same call. An error reported by the server must
// come out as ERemoteError with its code, anything wrong with the reply itself as ENetError, and
// the by-reference argument must keep its value in all cases.
TEST_F(TNetConnectionTest, ServerErrorsAndBadRepliesRaiseAndLeaveByRefUntouched)
{
    // The remote flag says which of the two exception types the case expects; messagePart must
    // occur somewhere in its text.
    struct Case {
        const char* name;
        TScriptReply reply;
        const char* messagePart;
        bool remote;
    };
    const std::string error = R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Método inexistente: x"}})";
    // A JSON-RPC error in the body outranks the HTTP status, so the case with status 500 still
    // yields the server's message, while a 502 without JSON is reported by its status. One reply
    // has a valid value but month 13 in its by-ref date, which must fail the whole call.
    const Case cases[] = {
        {"json-rpc error", {error}, "Método inexistente: x", true},
        {"json-rpc error with http 500",
         {error, true, http::status::internal_server_error},
         "Método inexistente: x",
         true},
        {"not json", {"<html>"}, "Resposta inválida", false},
        {"http 502 not json", {"bad gateway", true, http::status::bad_gateway}, "respondeu HTTP 502", false},
        {"no value", {R"({"jsonrpc":"2.0","id":1,"result":{}})"}, "sem \"value\"", false},
        {"bad by-ref date", {Result(1, {{"1", "2019-13-45T00:00:00"}})}, "não é uma data-hora", false},
        {"by-ref not text", {Result(1, {{"1", 5}})}, "não é uma data-hora", false},
        {"reply to another call",
         {R"({"jsonrpc":"2.0","id":99,"result":{"value":1}})", true, http::status::ok, false, false, false},
         "a outra chamada",
         false},
    };
    for (const Case& c : cases) {
        // A new server and connection per case keep one broken reply from affecting the next.
        TScriptServer server([&](const json::object&) { return c.reply; });
        TNetConnection& conn = Connection(server.Port());
        double dtData = EncodeDate(2020, 1, 1);
        try {
            conn.AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)});
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const ERemoteError& e) {
            EXPECT_TRUE(c.remote) << c.name;
            EXPECT_EQ(e.Code(), -32601) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.name << ": " << e.what();
        } catch (const ENetError& e) {
            EXPECT_FALSE(c.remote) << c.name;
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << c.name << ": " << e.what();
        }
        // Holds even where the value was fine and the write-back was not: the argument is changed
        // after the reply has been checked, or not at all.
        EXPECT_EQ(dtData, EncodeDate(2020, 1, 1)) << c.name;
    }
}

// ThrowException governs explicit connects. Switched off, a failed connect is logged and the
// connection stays closed, but a call still raises, since it has no result to return.
TEST_F(TNetConnectionTest, ServerDownRaisesOnCallButNotAtConnectWithoutThrowException)
{
    const unsigned short port = FreePort();
    TNetConnection& conn = Connection(port);
    conn.SetToken("never-logged");
    conn.SetThrowException(false);
    conn.SetConnected(true);
    EXPECT_FALSE(conn.Connected());
    const std::string where = "Servidor de aplicação indisponível em 127.0.0.1:" + std::to_string(port);
    EXPECT_NE(m_log.find(where), std::string::npos) << m_log;
    // The token must not leak into the log; the exception text gets the same check below.
    EXPECT_EQ(m_log.find("never-logged"), std::string::npos) << m_log;

    try {
        conn.AppServer().Call("getPrxOutrasInf");
        ADD_FAILURE() << "no exception";
    } catch (const ENetError& e) {
        // rfind with position 0 matches at the start only, so the message has to begin with the
        // address, whatever detail follows.
        EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
        EXPECT_EQ(std::string(e.what()).find("never-logged"), std::string::npos);
    }
    // One entry for the failed SetConnected and one for the call: the event fires per attempt, not
    // per success.
    EXPECT_EQ(m_trace, "BeforeConnect;BeforeConnect;");

    conn.SetThrowException(true);
    EXPECT_THROW(conn.Open(), ENetError);
}

TEST_F(TNetConnectionTest, BeforeConnectSetsHostAndPortAtEveryConnect)
{
    TScriptServer server(Echo);
    // The configured port has no listener, so connecting can succeed only if the values set in the
    // event are the ones used.
    TNetConnection& conn = Connection(FreePort());
    // Takes the place of the fixture's handler and therefore has to write to the trace itself.
    conn.BeforeConnect = [&](TNetConnection& sender) {
        m_trace += "BeforeConnect;";
        sender.SetHost("127.0.0.1");
        sender.SetPort(server.Port());
    };
    conn.Open();
    EXPECT_TRUE(conn.Connected());
    conn.Close();
    // No Open is needed after Close: the call connects again and passes through the event a second
    // time.
    conn.AppServer().Call("getPrxOutrasInf");
    EXPECT_EQ(m_trace, "BeforeConnect;BeforeConnect;");
}

// A kept socket may have died while idle. The call must notice this and open a new one without the
// caller seeing an error.
TEST_F(TNetConnectionTest, ReconnectsOnceAfterTheServerDropsOrRestarts)
{
    auto server = std::make_unique<TScriptServer>(Echo);
    const unsigned short port = server->Port();
    TNetConnection& conn = Connection(port);
    // Leaves an open, idle socket behind for the restart to break.
    conn.AppServer().Call("getPrxOutrasInf");

    // The server goes away and comes back on the same port: the idle socket is dead.
    server.reset();
    server = std::make_unique<TScriptServer>(Echo, port);
    EXPECT_EQ(json::serialize(conn.AppServer().Call("getPrxContasOutrasInf")),
              R"({"method":"getPrxContasOutrasInf","params":[]})");
    // One connect for the first call and one after the restart.
    EXPECT_EQ(conn.ConnectCount(), 2);

    // A server that closes after every reply: each call opens a new socket.
    server.reset();
    server = std::make_unique<TScriptServer>(
        [](const json::object& r) {
            TScriptReply reply = Echo(r);
            // Tells the client that the socket will not be kept, so the next call has to open
            // another.
            reply.keepAlive = false;
            return reply;
        },
        port);
    conn.AppServer().Call("getPrxOutrasInf");
    conn.AppServer().Call("getPrxOutrasInf");
    // The two earlier connects, a third because the server was replaced again, and a fourth
    // because the third socket was closed after its reply.
    EXPECT_EQ(conn.ConnectCount(), 4);
    EXPECT_EQ(m_trace, "BeforeConnect;BeforeConnect;BeforeConnect;BeforeConnect;");
}

// Once the request has been received, a missing reply does not tell whether it was carried out.
// Sending setOutrasInf again could apply the same changes twice, so the call must fail instead.
TEST_F(TNetConnectionTest, ARequestThatWentOutIsNeverSentTwice)
{
    // The server reads the call and drops the connection without a reply, on the
    // first call of a fresh socket and on a reused one alike.
    std::atomic<int> calls{0};
    TScriptServer server([&](const json::object& r) {
        TScriptReply reply = Echo(r);
        // Call 1 is answered and leaves the socket open, call 2 is dropped on that reused socket,
        // and call 3 is answered again.
        if (++calls % 2 == 0)
            reply.drop = true;
        return reply;
    });
    TNetConnection& conn = Connection(server.Port());
    conn.AppServer().Call("getPrxOutrasInf");
    EXPECT_THROW(conn.AppServer().Call("setOutrasInf", {TRemoteArg::Packet(json::object{})}), ENetError);
    // The server saw the dropped call once; a silent retry would make this 3.
    EXPECT_EQ(calls.load(), 2);
    EXPECT_FALSE(conn.Connected());
    // After the failure the connection is closed but still usable: the next call opens a new
    // socket.
    conn.AppServer().Call("getPrxOutrasInf");
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(TNetConnectionTest, CallThatGetsNoReplyInTimeClosesAndIsNotRepeated)
{
    std::atomic<int> calls{0};
    TScriptServer server([&](const json::object&) {
        ++calls;
        TScriptReply r;
        // The request is read but no reply is sent, which leaves the client's timeout as the way
        // out.
        r.hang = true;
        return r;
    });
    TNetConnection& conn = Connection(server.Port());
    // Shortens the fixture's 2000 ms so that the test ends quickly.
    conn.SetCallTimeoutMs(100);
    try {
        conn.AppServer().Call("setOutrasInf", {TRemoteArg::Packet(json::object{})});
        ADD_FAILURE() << "no exception";
    } catch (const ENetError& e) {
        EXPECT_NE(std::string(e.what()).find("Tempo esgotado"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("setOutrasInf"), std::string::npos) << e.what();
    }
    // Closing matters because a late reply on a kept socket could be read as the answer to the
    // next call.
    EXPECT_FALSE(conn.Connected());
    EXPECT_EQ(calls.load(), 1);
}

// Installs a wait hook for one test and puts back the one before.
struct TWaitHookScope {
    // SetWaitHook hands back the hook it replaces. The hook belongs to the class, not to one
    // connection, so leaving it installed would affect later tests.
    explicit TWaitHookScope(TNetConnection::TWaitHook hook) : previous(TNetConnection::SetWaitHook(std::move(hook))) {}
    ~TWaitHookScope() { TNetConnection::SetWaitHook(std::move(previous)); }
    TNetConnection::TWaitHook previous;
};

// The server takes 300 ms over each reply: several ticks of the hook.
TScriptReply SlowEcho(const json::object& req)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return Echo(req);
}

// The hook runs while a call waits, and it may make a call of its own on another connection. That
// inner wait must not run the hook again, or the hook would nest without end.
TEST_F(TNetConnectionTest, WaitHookRunsWhileASlowReplyIsAwaitedButNotInsideItself)
{
    TScriptServer server(SlowEcho);
    TNetConnection& conn = Connection(server.Port());
    // A second connection is needed because the first is in the middle of its call when the hook
    // runs.
    TNetConnection inner(TConfig{});
    inner.SetPort(server.Port());
    int ticks = 0;
    int ticksInside = 0;
    bool inside = false;
    std::string innerReply;
    // Declared after the variables the lambda captures, so the old hook is back before they are
    // destroyed.
    TWaitHookScope scope([&] {
        // Picks the counter by the flag: a run of the hook during the inner call would land in
        // ticksInside.
        ++(inside ? ticksInside : ticks);
        // A call from inside the hook waits as long again without running the hook.
        if (innerReply.empty()) {
            inside = true;
            // Made on the first tick only, since innerReply is no longer empty afterwards.
            innerReply = json::serialize(inner.AppServer().Call("getPrxOutrasInf"));
            inside = false;
        }
    });
    // The outer call has to last through its own 300 ms reply and the inner one made meanwhile, so
    // the limit is set well above both together.
    conn.SetCallTimeoutMs(5000);
    const json::value v = conn.AppServer().Call("getInformacoes", {TRemoteArg::Text("01")});

    EXPECT_EQ(json::serialize(v), R"({"method":"getInformacoes","params":["01"]})");
    EXPECT_EQ(innerReply, R"({"method":"getPrxOutrasInf","params":[]})");
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(ticksInside, 0);
    EXPECT_TRUE(conn.Connected());
}

}  // namespace

namespace {

// The same connection against the real application server.
class TNetConnectionServerTest : public ::testing::Test {
protected:
    // Gives the server process the token that the tests must present.
    static TServerOptions Options()
    {
        TServerOptions o;
        o.Env = {{"GER17900_TOKEN", "real-server-token"}};
        return o;
    }
    // Aims at the port of the running server; the token is a parameter so that a test can also
    // present a wrong one. A second call destroys the connection returned by the first.
    TNetConnection& Connection(const std::string& token)
    {
        TConfig cfg;
        cfg.Server.Port = m_server.Port();
        cfg.Server.Token = token;
        m_conn = std::make_unique<TNetConnection>(cfg);
        m_conn->SetServerName("GER17900.rdmOutrasInf");
        return *m_conn;
    }

    // A member, so each test gets its own server process, and one that a test kills does not
    // disturb the others.
    TServerProcess m_server{Options()};
    std::unique_ptr<TNetConnection> m_conn;
};

TEST_F(TNetConnectionServerTest, CallsWriteBackAndRaisesTheServersErrors)
{
    TNetConnection& conn = Connection("real-server-token");
    double dtData = EncodeDate(2019, 6, 15);
    const json::value v = conn.AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(dtData)});
    // The real server wrote its own date into the argument: 2019-06-15 went out and 2019-12-31
    // came back.
    EXPECT_EQ(DateTimeToIso(dtData), "2019-12-31T00:00:00");
    EXPECT_TRUE(v.as_object().at("ok").as_bool()) << json::serialize(v);
    EXPECT_TRUE(conn.AppServer().Call("getPrxOutrasInf").is_number());

    // In JSON-RPC, -32601 means that the method does not exist and -32602 that its parameters are
    // invalid; the text passed below is no number.
    const std::pair<const char*, int> faults[] = {{"noSuchMethod", -32601}, {"getContasInf", -32602}};
    for (const auto& [method, code] : faults) {
        try {
            conn.AppServer().Call(method, {TRemoteArg::Text("not a number")});
            ADD_FAILURE() << method << ": no exception";
        } catch (const ERemoteError& e) {
            EXPECT_EQ(e.Code(), code) << method << ": " << e.what();
        }
    }
    // Errors reported by the server leave the socket open, so all the calls above used a single
    // connection.
    EXPECT_EQ(conn.ConnectCount(), 1);

    // This replaces the connection held by the fixture, so conn must not be used from here on.
    TNetConnection& stranger = Connection("wrong-token");
    try {
        stranger.AppServer().Call("getPrxOutrasInf");
        ADD_FAILURE() << "accepted a wrong token";
    } catch (const ERemoteError& e) {
        // The refusal must not repeat the token that was sent.
        EXPECT_EQ(std::string(e.what()).find("wrong-token"), std::string::npos) << e.what();
    }
}

// Takes one connection through a server's death and the start of the next. The failed attempts in
// between must leave it able to connect again.
TEST_F(TNetConnectionServerTest, AKilledServerGivesAClearErrorAndTheNextOneIsReachedAgain)
{
    TNetConnection& conn = Connection("real-server-token");
    conn.AppServer().Call("getPrxOutrasInf");
    m_server.Kill();
    const std::string where = "Servidor de aplicação indisponível em 127.0.0.1:" + std::to_string(conn.Port());
    try {
        // The kept socket is dead and nobody accepts a new one, so the call ends with the address
        // in its error.
        conn.AppServer().Call("getPrxOutrasInf");
        ADD_FAILURE() << "no exception";
    } catch (const ENetError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
    }
    EXPECT_FALSE(conn.Connected());
    std::string log;
    conn.OnLog = [&](const std::string& line) { log += line; };
    conn.SetThrowException(false);
    // With exceptions off, the same failure goes to the log and Open returns normally.
    conn.Open();
    EXPECT_FALSE(conn.Connected());
    EXPECT_NE(log.find(where), std::string::npos) << log;

    m_server.Start();
    // The new process may listen on a different port, so the connection is pointed at it before
    // the next call.
    conn.SetPort(m_server.Port());
    EXPECT_TRUE(conn.AppServer().Call("getPrxOutrasInf").is_number());
    // Counts successful connects: one per server process, with the failed attempts in between left
    // out.
    EXPECT_EQ(conn.ConnectCount(), 2);
}

}  // namespace
