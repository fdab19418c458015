// A hostile or broken client against a real server process: malformed HTTP,
// requests without the token, floods of connections and bytes (measured by the
// server's own counters), texts holding U+0000, ids that are no doubles,
// amounts below a cent, client texts posing as layout data, numbers never
// issued, no-op deltas, an upgrade from schema version 1 and a PostgreSQL
// restart; writers beside the server (a restored backup, TRUNCATE, REPLACE), a stop
// behind a lock held by another program, a log nobody reads, slow bodies, /health
// without the token, commands on a missing file, a refused init-demo and issued
// numbers that age out. Where the back end matters the cases run on SQLite and
// PostgreSQL.

#include "server/dbconnection.h"
#include "tests/server/storedrows.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_db.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace json = boost::json;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Positions in a row array of getInformacoes. The same positions index the field list of
// LineFieldsJson, as the declared size of the company field is changed through kCompany below, so
// rows, fields and this order have to match.
enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

// The server gets it through its environment (WithToken), clients send it as a bearer token. One
// test searches the whole log for it, so it has to be a text that would not turn up there by
// chance.
constexpr const char* kToken = "s3cr3t-hostile";
constexpr std::size_t kMiB = 1024 * 1024;

// Null becomes 0, which the tests use as a sign: a layout line that was not saved yet has a null
// number, so Num(row[kNr]) == 0 tells it from a stored one.
double Num(const json::value& v) { return v.is_null() ? 0 : v.to_number<double>(); }

/// What came back on a raw connection.
struct TRaw {
    // It also stays 0 when the connection breaks or the reply cannot be parsed, since the read
    // handler returns before setting it.
    int Status = 0;  ///< 0: no reply within the wait
    std::string Body;
    // Taken from the reply's own header; Closed is looked at only when this is false, so a reply
    // that keeps the connection leaves Closed false.
    bool KeepAlive = false;
    bool Closed = false;  ///< the server closed the connection after its reply
};

/// Sends `bytes` on a new connection, reads one reply and, for a reply that
/// closes, waits for the close. Gives up after 10 s.
TRaw Exchange(unsigned short port, const std::string& bytes)
{
    // Write, read and the wait for the close all run on this one context, so the single run_for at
    // the end bounds them together. It returns early once no operation is left.
    net::io_context io;
    tcp::socket socket(io);
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    TRaw out;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMiB);
    char byte = 0;
    // Started without waiting for it, and its error ignored: the server may answer and close
    // before it has taken all the bytes, as with a body over the limit. A blocking write here
    // could fail or hang before the reply was read.
    net::async_write(socket, net::buffer(bytes), [](beast::error_code, std::size_t) {});
    http::async_read(socket, buffer, parser, [&](beast::error_code ec, std::size_t) {
        if (ec)
            return;
        out.Status = static_cast<int>(parser.get().result_int());
        out.Body = parser.get().body();
        out.KeepAlive = parser.get().keep_alive();
        if (!out.KeepAlive)
            socket.async_read_some(net::buffer(&byte, 1), [&](beast::error_code readEc, std::size_t) {
                out.Closed = readEc == net::error::eof;
            });
    });
    io.run_for(std::chrono::seconds(10));
    return out;
}

// The caller's headers must each end with CRLF, as Length() does; the CRLF added here is the blank
// line before the body. No length is added, so a case can send a wrong one, two, or none.
std::string Post(const std::string& headers, const std::string& body)
{
    return "POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

std::string Length(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; }

/// The adapter's counters from /health (asked again while the connection cap
/// still refuses it: refused connections close within the linger time).
json::object Health(unsigned short port, const std::string& token = kToken)
{
    // Each attempt takes a new client, because a refused connection is closed by the server. After
    // 100 waits of 50 ms, about 5 s, the reply is read whatever its status, and a missing "http"
    // then throws into the test.
    for (int attempt = 0;; ++attempt) {
        TTestClient client(port, token);
        const auto reply = client.Get("/health");
        if (reply.Status == 200 || attempt == 100)
            return reply.Json().as_object().at("http").as_object();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::int64_t Counter(const json::object& http, const char* name) { return http.at(name).to_number<std::int64_t>(); }

/// The counters once no reply is held any more: a reply's bytes go back to the budget
/// when its write has completed on the server's side, which may come just after the
/// client has read it. Gives up after 2 s (the counters as they are then).
json::object HealthSettled(unsigned short port)
{
    // Stops as soon as bufferedBytes is 0. A count that never falls is returned as it is, so the
    // caller's own check on it fails rather than this helper.
    json::object http = Health(port);
    for (int attempt = 0; attempt < 100 && Counter(http, "bufferedBytes") != 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        http = Health(port);
    }
    return http;
}

/// Peak resident memory of a process in KiB (VmHWM), for the figures printed.
long PeakRssKib(pid_t pid)
{
    // The label is 6 characters long; stol skips the blanks behind it and stops at the unit. Where
    // there is no such file or line the result is -1, which does no harm, as the figure is printed
    // and not checked.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The extra arguments go to the server's command line, while the token travels by environment and
// so does not show among the arguments.
TServerOptions WithToken(std::vector<std::string> args = {})
{
    TServerOptions o;
    o.Env = {{"GER17900_TOKEN", kToken}};
    o.ExtraArgs = std::move(args);
    return o;
}

// One server takes all cases in turn, each on a new connection, so a case that left the server in
// a bad state would fail the ones behind it. The counters at the end are sums over the whole
// table.
TEST(HostileHttp, EachRequestGetsItsReplyAndTheServerKeepsServing)
{
    TServerProcess server(WithToken());
    const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
    const std::string prx = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1})";
    const std::string note = R"({"jsonrpc":"2.0","method":"dropTables"})";
    const std::string badNote = R"({"jsonrpc":"2.0","method":"getContasInf","params":["x"]})";
    const std::string bigId = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1e400})";
    // 1100 KiB, a little over the 1 MiB that a body may have. The two cases that announce 1048575
    // bytes stay one byte below it, so their 401 is about the token and not about the size.
    const std::string oversized(1100 * 1024, 'x');
    struct TCase {
        const char* Name;
        // Sent exactly as given. The first case holds zero bytes, so it is built with an explicit
        // length; a plain literal would end at the first of them.
        std::string Bytes;
        int Status;
        // Whether the server has to end the connection: true where it cannot tell, or will not
        // read, where the next request begins, false for replies such as 404 or 405 after a
        // request that was read to its end.
        bool Closes;
        // The empty default is found in any body, so a case without a text checks nothing here.
        const char* BodyHas = "";
    } cases[] = {
        {"bytes that are not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400, true},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400, true},
        {"Content-Length not a number", Post(auth + "Content-Length: abc\r\n", ""), 400, true},
        {"two different Content-Length", Post(auth + "Content-Length: 5\r\nContent-Length: 6\r\n", "hello"), 400, true},
        {"two equal Content-Length", Post(auth + "Content-Length: 5\r\nContent-Length: 5\r\n", "hello"), 400, true},
        {"Content-Length with chunked", Post(auth + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"),
         400, true},
        {"header over 16 KiB", Post(auth + "X-Fill: " + std::string(17000, 'a') + "\r\nContent-Length: 0\r\n", ""), 431,
         true},
        {"no token, body held back", Post("Content-Length: 1048575\r\n", ""), 401, true, "unauthorized"},
        {"wrong token, body held back", Post("Authorization: Bearer wrong\r\nContent-Length: 1048575\r\n", ""), 401,
         true},
        {"token, scheme in lower case",
         Post(std::string("Authorization: bearer ") + kToken + "\r\n" + Length(prx), prx), 200, false, "\"result\""},
        {"unknown path", "GET /other HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 404, false},
        {"GET on the RPC path", "GET /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 405, false},
        {"body over the limit, sent whole", Post(auth + Length(oversized), oversized), 413, true, "too large"},
        {"failing notification", Post(auth + Length(note), note), 204, false},
        {"notification with bad params", Post(auth + Length(badNote), badNote), 204, false},
        {"id 1e400", Post(auth + Length(bigId), bigId), 200, false, R"("id":1e400})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRaw reply = Exchange(server.Port(), c.Bytes);
        EXPECT_EQ(reply.Status, c.Status) << reply.Body;
        EXPECT_EQ(!reply.KeepAlive, c.Closes);
        if (c.Closes) {
            EXPECT_TRUE(reply.Closed) << "no close after the reply";
        }
        EXPECT_NE(reply.Body.find(c.BodyHas), std::string::npos) << reply.Body;
        // A notification gets no answer even when it fails, so the unknown method and the bad
        // params have to stay invisible to the client: status 204 and no body.
        if (c.Status == 204) {
            EXPECT_TRUE(reply.Body.empty()) << reply.Body;
        }
    }
    const json::object http = HealthSettled(server.Port());
    // Seven are the six cases answered 400 plus the header answered 431. The two 401 cases and the
    // single 413 have their own counters, so a refusal counted twice or under the wrong name shows
    // here.
    EXPECT_EQ(Counter(http, "malformed"), 7);
    EXPECT_EQ(Counter(http, "unauthorized"), 2);
    EXPECT_EQ(Counter(http, "tooLarge"), 1);
    EXPECT_EQ(Counter(http, "bufferedBytes"), 0);
    // Refusals leave a trace with the peer's address, never the token.
    for (const char* line : {"http=401 peer=127.0.0.1:", "http=404 peer=127.0.0.1:", "http=405 peer=127.0.0.1:",
                             "http=413 peer=127.0.0.1:", "http=400 peer=127.0.0.1:", "http=431 peer=127.0.0.1:"}) {
        const std::string log = server.LogWith(line);
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    // Searches everything logged so far, after cases with the right token, a wrong one and none.
    EXPECT_EQ(server.Log().find(kToken), std::string::npos);
}

// Two floods in turn: first callers with a wrong token, whose bodies must not be held at all, then
// callers with the token, whose bodies are held up to the budget. The server's own counters are
// the measure in both.
TEST(HostileHttp, MemoryBeforeAndAfterAuthenticationStaysWithinTheCaps)
{
    constexpr int kCap = 32, kStrangers = 96, kCallers = 6;
    // Room for three bodies of 1 MiB - 1: 3 x 1048575 = 3145725 fits in 3145728, a fourth does
    // not.
    constexpr std::size_t kBudget = 3 * kMiB;
    // Every connection comes from one address here: its share is the whole budget.
    TServerProcess server(
        WithToken({"--threads", "2", "--max-connections", std::to_string(kCap), "--max-buffered-bytes",
                   std::to_string(kBudget), "--max-buffered-per-peer", std::to_string(kBudget)}));
    const std::size_t body = kMiB - 1;
    const std::string head =
        "POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body) + "\r\n";

    // Strangers with a wrong token, all at once, each sending a whole body of
    // 1 MiB - 1: each is refused on its header, none of its body is held.
    struct TConn {
        // Kept behind a unique_ptr in the vectors below: the pending read refers to the buffer and
        // the parser, so their addresses must stay put while the vector grows.
        std::unique_ptr<tcp::socket> Socket;
        beast::flat_buffer Buffer;
        http::response_parser<http::string_body> Parser;
        int Status = 0;
    };
    net::io_context io;
    // One string serves all the writes. They run later, inside run_for, and do not copy it, so it
    // has to outlive them.
    const std::string stranger = head + "Authorization: Bearer wrong\r\n\r\n" + std::string(body, 'x');
    std::vector<std::unique_ptr<TConn>> strangers;
    for (int i = 0; i < kStrangers; ++i) {
        auto c = std::make_unique<TConn>();
        c->Socket = std::make_unique<tcp::socket>(io);
        c->Socket->connect({net::ip::make_address("127.0.0.1"), server.Port()});
        // The handler gets the plain pointer because c itself is moved into the vector further
        // down; the object stays where it is.
        TConn* raw = c.get();
        net::async_write(*raw->Socket, net::buffer(stranger), [](beast::error_code, std::size_t) {});
        http::async_read(*raw->Socket, raw->Buffer, raw->Parser, [raw](beast::error_code ec, std::size_t) {
            if (!ec)
                raw->Status = static_cast<int>(raw->Parser.get().result_int());
        });
        strangers.push_back(std::move(c));
    }
    io.run_for(std::chrono::seconds(30));
    // Which of the two a stranger gets depends on timing: 401 if it was let in, 503 if 32
    // connections were open already. So only their sum is fixed, and any other outcome, such as a
    // connection without a reply, breaks it.
    int unauthorized = 0, busy = 0;
    for (auto& c : strangers) {
        unauthorized += c->Status == 401;
        busy += c->Status == 503;
    }
    EXPECT_EQ(unauthorized + busy, kStrangers) << unauthorized << " 401, " << busy << " 503";
    // Closes the sockets, so that Health finds a free connection again.
    strangers.clear();
    json::object after = Health(server.Port());
    EXPECT_LE(Counter(after, "connectionsPeak"), kCap);
    // Zero, not just small: the refusal has to come from the header alone, although each stranger
    // sends its whole body.
    EXPECT_EQ(Counter(after, "bufferedPeak"), 0) << "a body was held before its token was checked";
    EXPECT_EQ(Counter(after, "unauthorized"), unauthorized);

    // Callers with the token, each holding half a body of 1 MiB - 1 on the wire:
    // three fit in the 3 MiB budget, the others get 503 at once.
    io.restart();
    const std::string caller = head + "Authorization: Bearer " + kToken + "\r\n\r\n";
    std::vector<std::unique_ptr<TConn>> callers;
    for (int i = 0; i < kCallers; ++i) {
        auto c = std::make_unique<TConn>();
        c->Socket = std::make_unique<tcp::socket>(io);
        c->Socket->connect({net::ip::make_address("127.0.0.1"), server.Port()});
        // Half the body and no more, so an admitted request stays open and its share of the budget
        // can be measured. The read starts after this blocking write, as a caller's reply is
        // awaited by the loop further down.
        net::write(*c->Socket, net::buffer(caller + std::string(body / 2, ' ')));
        TConn* raw = c.get();
        http::async_read(*raw->Socket, raw->Buffer, raw->Parser, [raw](beast::error_code ec, std::size_t) {
            // Three states: 0 while no reply has come, -1 for a broken connection, else the HTTP
            // status. The 0 later picks out the admitted callers that still have to send the rest.
            raw->Status = ec ? -1 : static_cast<int>(raw->Parser.get().result_int());
        });
        callers.push_back(std::move(c));
    }
    auto count = [&](int status) {
        int n = 0;
        for (auto& c : callers)
            n += c->Status == status;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Runs the context in slices of 20 ms until three callers are refused. The deadline of 20 s is
    // shared with the second wait below.
    while (count(503) < kCallers - 3 && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    const json::object held = Health(server.Port());
    EXPECT_EQ(count(503), kCallers - 3);
    // The budget is charged with the announced length, not with what has arrived: each of the
    // three has sent only half its body, yet three whole bodies are counted.
    EXPECT_EQ(Counter(held, "bufferedBytes"), static_cast<std::int64_t>(3 * body));
    EXPECT_LE(Counter(held, "bufferedPeak"), static_cast<std::int64_t>(kBudget));
    // The rest of the admitted bodies: each is answered (a parse error) and its
    // bytes go back to the budget.
    for (auto& c : callers)
        if (c->Status == 0)
            net::write(*c->Socket, net::buffer(std::string(body - body / 2, ' ')));
    // The bodies are blanks, which is no JSON, but the parse error travels as a JSON-RPC reply, so
    // the HTTP status to wait for is 200.
    while (count(200) < 3 && std::chrono::steady_clock::now() < deadline)
        io.run_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count(200), 3);
    // Waits for the writes to complete on the server's side before looking, so a share that is
    // still held for a moment is not taken for one that is lost.
    const json::object done = HealthSettled(server.Port());
    EXPECT_EQ(Counter(done, "bufferedBytes"), 0);
    // Figures for the reader of the test's output; nothing here is checked.
    std::cout << "[ figures  ] " << kStrangers << " strangers x " << body << " bytes: " << unauthorized << " x 401, "
              << busy << " x 503; connectionsPeak " << Counter(done, "connectionsPeak") << " (cap " << kCap
              << "), bufferedPeak " << Counter(done, "bufferedPeak") << " (budget " << kBudget << "), server VmHWM "
              << PeakRssKib(server.Pid()) << " KiB\n";
}

// A caller without the token, or with a wrong one, still gets 200 and the status, so a plain
// monitor works, but none of the counters, the version or the log's state.
TEST(HostileHttp, HealthWithoutTheTokenSaysOnlyWhetherTheServerServes)
{
    TServerProcess server(WithToken());
    struct TCase {
        const char* Name;
        std::string Token;
        bool Full;
    } cases[] = {{"no token", "", false}, {"a wrong token", "wrong", false}, {"the token", kToken, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestClient client(server.Port(), c.Token);
        const auto reply = client.Get("/health");
        EXPECT_EQ(reply.Status, 200);
        const json::object body = reply.Json().as_object();
        EXPECT_EQ(body.at("status"), "ok");
        if (c.Full) {
            EXPECT_TRUE(body.contains("http") && body.contains("version") && body.contains("log")) << reply.Body;
        } else {
            // The whole body is compared, so a field added to the short answer fails here instead
            // of going out unnoticed.
            EXPECT_EQ(reply.Body, R"({"status":"ok"})");
        }
        // The methods still need it.
        if (!c.Full) {
            // The same client is refused on a method, which shows that the open answer of /health
            // gives it no further rights.
            EXPECT_EQ(client.Post(R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1})").Status, 401);
        }
    }
}

/// A server whose stderr is a pipe that nobody reads.
struct TUnreadLog {
    // -1 means no process to stop: before the fork, after a failed one, and again once Stop has
    // collected it.
    pid_t Pid = -1;
    int Err = -1;
    unsigned short Port = 0;

    explicit TUnreadLog(const std::string& db)
    {
        // Two pipes: stdout is read until the port is known, stderr is left to fill up. If a pipe
        // cannot be made, Port stays 0 and the test ends at its ASSERT.
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0)
            return;
        // Started by hand and not through TServerProcess, whose Log() and LogWith() read what the
        // server writes; here nobody may read it.
        Pid = ::fork();
        if (Pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            const std::string bin = TServerProcess::BinaryPath();
            const std::string dbArg = "sqlite:" + db;
            ::execl(bin.c_str(), bin.c_str(), "serve", "--db", dbArg.c_str(), "--listen", "127.0.0.1:0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // Kept open although it is not read. With the reading end closed the server's writes would
        // fail at once, while the test needs a pipe that is full and stays full.
        Err = err[0];
        std::string first;
        char ch = 0;
        // Reads byte by byte up to the line's end. A server that dies first closes its end of the
        // pipe, read returns 0, and the loop ends without a port.
        while (::read(out[0], &ch, 1) == 1 && ch != '\n')
            first += ch;
        ::close(out[0]);
        if (first.rfind("listening 127.0.0.1:", 0) == 0)
            Port = static_cast<unsigned short>(std::stoi(first.substr(20)));
    }
    /// SIGTERM, then the exit status once it ends; SIGKILL after `seconds`.
    int Stop(int seconds)
    {
        ::kill(Pid, SIGTERM);
        // Counts in steps of 10 ms. The comparison with seconds * 1000 is therefore hit exactly
        // once, and the SIGKILL is sent once; the loop then goes on until waitpid has collected
        // the process.
        for (int waited = 0;; waited += 10) {
            int status = 0;
            if (::waitpid(Pid, &status, WNOHANG) == Pid) {
                Pid = -1;
                // As shells do, a death by signal becomes 128 plus its number: a server that
                // needed SIGKILL gives 137, so the test's comparison with 0 fails for a stop that
                // was forced.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (waited == seconds * 1000)
                ::kill(Pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~TUnreadLog()
    {
        // Reached with a live process only if the test ended early. Zero seconds means SIGTERM
        // followed by SIGKILL in the first round, so a failed test leaves no server behind.
        if (Pid > 0)
            Stop(0);
        ::close(Err);
    }
};

// stderr a pipe nobody drains: the log's lines are dropped and counted past a bound,
// the calls go on, and SIGTERM ends the server.
TEST(HostileHttp, ALogNobodyReadsDropsLinesAndAStopStillEnds)
{
    const TTempDb unread("unread.db");
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", unread.File()}), 0);
    TUnreadLog server(unread.File());
    ASSERT_NE(server.Port, 0);
    // 24000 calls in all, enough to fill the pipe and then whatever the server itself keeps. If
    // log lines grow much shorter, this number may have to rise for lines to be dropped at all.
    constexpr int kThreads = 4, kCalls = 6000;  // about 2 MB of log lines
    std::vector<std::thread> clients;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&] {
            TTestClient c(server.Port);
            // Failures are counted in an atomic and checked after the threads have ended, so a
            // blocked log shows as failed or hanging calls.
            for (int i = 0; i < kCalls; ++i)
                failed += !c.Call("getContasInf", {1}).contains("result");
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(failed, 0);
    TTestClient client(server.Port);
    const json::object health = client.Get("/health").Json().as_object();
    // Shows that the bound was really passed; without it the test could succeed simply because the
    // output fitted in.
    EXPECT_GT(health.at("log").at("dropped").to_number<std::int64_t>(), 0) << json::serialize(health);
    std::cout << "[ figures  ] " << kThreads * kCalls << " calls, log lines dropped: " << health.at("log").at("dropped")
              << ", peak resident " << PeakRssKib(server.Pid) << " KiB\n";
    // The exit status is 0 only for a regular end within 15 s. A server that waited for its log to
    // be written out would be killed and give 137.
    EXPECT_EQ(server.Stop(15), 0) << "SIGTERM did not end the server";
}

// Every command refuses a SQLite file that is not there, and creates none.
TEST(HostileCommands, AMissingSqliteFileIsRefusedAndNotCreated)
{
    const TTempDb missing("missing.db");
    const std::string& file = missing.File();
    const std::string db = missing.Uri();
    const std::string balance = missing.Path("b.csv");
    // This file does exist, so import-balancete has no other reason to fail than the missing
    // database. The temporary stream is closed at the end of the statement, before the command
    // runs.
    std::ofstream(balance) << "conta;saldo\n";
    const std::vector<std::vector<std::string>> commands = {
        {"serve", "--db", db, "--listen", "127.0.0.1:0"},
        {"import-balancete", "--db", db, "--company", "01", "--year", "2015", balance},
        {"export-y672", "--db", db, "--company", "01", "--year", "2015"},
        {"copy-year", "--db", db, "--company", "01", "--from", "2015", "--to", "2016"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        std::string output;
        EXPECT_NE(TServerProcess::RunTool(args, &output), 0) << output;
        EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
        // Checked after each command, since SQLite creates a missing file when it is opened in the
        // usual way; the next command would then find a file and fail for another reason, or not
        // at all.
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// init-demo over a database that holds companies is refused before it writes
// anything: a database of an older schema stays at its version.
TEST(HostileCommands, ARefusedInitDemoChangesNothing)
{
    std::vector<std::string> dbs;
    const TTempDb again("again.db");
    dbs.push_back(again.Uri());
    TPgCluster& pg = TPgCluster::Shared();
    // SQLite is always covered; PostgreSQL joins where a cluster can be started, and the test does
    // not fail without one.
    if (pg.Available())
        dbs.push_back(pg.CreateDatabase("initagain"));
    for (const std::string& db : dbs) {
        SCOPED_TRACE(db);
        std::string output;
        ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0) << output;
        // An older version number on a filled database: had the second init-demo upgraded the
        // schema before looking for companies, the 3 would have changed.
        ExecDb(db, "UPDATE GERVERSAO SET NRVERSAO = 3");
        const std::string before = StoredRowsOf(db);
        EXPECT_NE(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0);
        EXPECT_NE(output.find("already holds companies"), std::string::npos) << output;
        EXPECT_EQ(ScalarDb(db, "SELECT NRVERSAO FROM GERVERSAO"), 3);
        EXPECT_EQ(StoredRowsOf(db), before);
    }
}

TEST(HostileHttp, AConnectionBeyondTheCapGets503)
{
    // Without a token, so the plain GET of /health below gets its full answer and 200 or 503
    // depends on the connections alone.
    TServerOptions options;
    options.ExtraArgs = {"--max-connections", "4"};
    TServerProcess server(options);
    net::io_context io;
    std::vector<tcp::socket> idle;
    // The four connections send nothing; being open is enough to use up the cap.
    for (int i = 0; i < 4; ++i) {
        idle.emplace_back(io);
        idle.back().connect({net::ip::make_address("127.0.0.1"), server.Port()});
    }
    // The cap is reached once the server has seen the four.
    TRaw refused;
    // An early attempt may still be served while the server is taking in the four, so it is
    // repeated, each time on a new connection.
    for (int attempt = 0; attempt < 50 && refused.Status != 503; ++attempt)
        refused = Exchange(server.Port(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_TRUE(refused.Closed);
    // Destroying the sockets closes them. The server notices a little later, hence the second
    // loop, whose requests ask for the connection to be closed so that they do not use up the cap
    // themselves.
    idle.clear();
    TRaw served;
    for (int attempt = 0; attempt < 50 && served.Status != 200; ++attempt)
        served = Exchange(server.Port(), "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(served.Status, 200);
}

// The id is the same in all requests, which is why the cases below look for 7 unless they bring an
// id of their own.
std::string Request(const std::string& method, json::array params)
{
    return json::serialize(
        json::object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", 7}});
}

// 64 slow requests from one address, each announcing a 1 MiB body and sending one
// byte: they hold at most that address's share of the budget, so a caller from another
// address is served at once, and their bytes go back once they fall below the minimum
// rate (after the grace time, not the whole time-out).
TEST(HostileHttp, SlowBodiesHoldOnlyTheirShareAndAreDroppedBelowTheMinimumRate)
{
    TServerProcess server;
    constexpr int kSlow = 64;
    net::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> slow;
    // Announces exactly 1 MiB, which is still accepted, and sends a single byte of it. The share
    // is charged at once, the body never comes.
    const std::string head =
        "POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kMiB) + "\r\n\r\n{";
    for (int i = 0; i < kSlow; ++i) {
        auto socket = std::make_unique<tcp::socket>(io);
        // Opened by hand, because the local address must be bound before connecting. Port 0 leaves
        // the choice of a free port to the system.
        socket->open(tcp::v4());
        // Another loopback address than the callers' below.
        socket->bind({net::ip::make_address("127.0.0.2"), 0});
        socket->connect({net::ip::make_address("127.0.0.1"), server.Port()});
        net::write(*socket, net::buffer(head));
        slow.push_back(std::move(socket));
    }
    // The slow ones are all seen once the server has answered the surplus 503.
    json::object held;
    for (int attempt = 0; attempt < 200; ++attempt) {
        held = Health(server.Port());
        // Each slow request is either refused, and counted as busy, or holds 1 MiB. With 16 held
        // and 48 refused the sum reaches 64, so nothing is still under way when the figures are
        // checked.
        if (Counter(held, "busy") + Counter(held, "bufferedBytes") / static_cast<std::int64_t>(kMiB) >= kSlow)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Counter(held, "bufferedBytes"), static_cast<std::int64_t>(16 * kMiB)) << "a quarter of the budget";
    TTestClient caller(server.Port());
    EXPECT_EQ(caller.Post(R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1})").Status, 200);
    // Below the rate after the grace time: closed, their bytes given back.
    json::object later;
    // Waits up to 30 s (600 x 50 ms) and leaves as soon as nothing is held.
    for (int attempt = 0; attempt < 600; ++attempt) {
        later = Health(server.Port());
        if (Counter(later, "bufferedBytes") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(Counter(later, "bufferedBytes"), 0);
    int closed = 0;
    for (auto& socket : slow) {
        char byte = 0;
        beast::error_code ec;
        // Non-blocking, so a connection that the server left open reports "would block" at once
        // and is not counted, instead of hanging the test.
        socket->non_blocking(true);
        socket->read_some(net::buffer(&byte, 1), ec);
        // A 503's reply may still be there to read; a dropped body is just closed.
        closed += ec == net::error::eof || !ec;
    }
    EXPECT_EQ(closed, kSlow);
}

// Measures the other direction: not bodies coming in but replies that the client does not take.
// The database is prepared so that a reply's size is known, and the counters must then follow from
// that size by plain division.
TEST(HostileHttp, RepliesNotYetReadCountAgainstTheBudget)
{
    // One line with 6,000 accounts: its getContasInf reply is over 300 KB.
    constexpr std::size_t kBudget = kMiB;
    constexpr int kReaders = 10;
    TServerOptions options;
    options.Accounts = 6000;
    // The server is started further down, after the rows have been changed directly in its
    // database file.
    options.Start = false;
    options.ExtraArgs = {"--max-buffered-bytes", std::to_string(kBudget)};
    TServerProcess server(options);
    const double line = ScalarDb(server.Db(), "SELECT MIN(NRSEQUENCIAL) FROM Y672EMPR");
    // Gives one line all accounts of the chart. Numbers from 1000000 plus the row's id keep clear
    // of those that the demo's other links already use.
    ExecDb(server.Db(), "DELETE FROM CONTY672EMPR WHERE NRSEQY672EMPR = " + std::to_string(std::llround(line)) +
                            "; INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) SELECT 1000000 + "
                            "ROWID, " +
                            std::to_string(std::llround(line)) + ", CDCONTCTBL FROM CONTCTBL;");
    server.Start();
    const std::string call = Request("getContasInf", {line});
    // The size is measured on a real reply and not assumed, because the number of replies that fit
    // is computed from it.
    const std::size_t reply = TTestClient(server.Port()).Post(call).Body.size();
    ASSERT_GT(reply, 300'000u);

    // Readers that take nothing: a small window, so the replies stay with the server.
    std::vector<int> readers;
    for (int i = 0; i < kReaders; ++i) {
        // A plain socket, since both options have to be set before connecting: the receive buffer
        // limits the window offered in the handshake. They keep the amount the kernel takes off
        // the server's hands small.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096, segment = 536;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.Port());
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        const std::string bytes = Post(Length(call), call);
        // The request is short enough to go out in one send, which the comparison of the lengths
        // checks. MSG_NOSIGNAL turns a broken connection into an error instead of a signal that
        // would end the test program.
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        readers.push_back(fd);
    }
    // Each reply is held while unread, or refused with 503 when it does not fit.
    const std::int64_t fit = static_cast<std::int64_t>(kBudget / reply);
    json::object held;
    for (int attempt = 0; attempt < 200; ++attempt) {
        held = Health(server.Port());
        if (Counter(held, "busy") >= kReaders - fit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(Counter(held, "busy"), kReaders - fit);
    // A reply is charged at its full size until it is written completely; what the kernel has
    // already taken is not deducted.
    EXPECT_EQ(Counter(held, "bufferedBytes"), fit * static_cast<std::int64_t>(reply));
    EXPECT_LE(Counter(held, "bufferedPeak"), static_cast<std::int64_t>(kBudget));
    for (int fd : readers)
        close(fd);
    json::object after;
    // With the readers closed the writes can no longer complete, so this shows that the bytes go
    // back after a failed write too. Up to 5 s are allowed for it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        after = Health(server.Port());
        if (Counter(after, "bufferedBytes") == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(Counter(after, "bufferedBytes"), 0);
}

// The cases separate the parameter from its lookalikes. A key counts after percent-decoding, so
// pass%77ord is password; sslpassword is another parameter, password as a value means nothing, and
// an encoded colon belongs to the user name.
TEST(PostgresUri, APasswordIsFoundWhereLibpqReadsIt)
{
    struct TCase {
        const char* Uri;
        bool Password;
    } cases[] = {
        {"postgresql://app@db:5432/erp", false},
        {"postgresql://app:secret@db:5432/erp", true},
        {"postgresql://app@db/erp?password=secret", true},
        {"postgresql://app@db/erp?pass%77ord=secret", true},
        {"postgresql://app@db/erp?sslmode=require&%70assword=secret", true},
        {"postgresql://app@db/erp?sslpassword=secret", false},
        {"postgresql://app@db/erp?sslmode=require&application_name=password", false},
        {"postgresql://a%3Ab@db/erp", false},
        {"postgresql://db/erp?user=app", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UriHasPassword(c.Uri), c.Password) << c.Uri;
}

/// A server on a fresh demo database of each back end.
class HostileRpc : public testing::TestWithParam<std::string> {
protected:
    // Runs before each case, so a case may stop, restart or damage its server and database without
    // touching the next. For SQLite the server helper brings its own demo database, for PostgreSQL
    // one is created and filled here.
    void SetUp() override
    {
        TServerOptions options;
        if (GetParam() == "postgresql") {
            TPgCluster& pg = TPgCluster::Shared();
            // A skip in SetUp also keeps the test's body from running, which would otherwise meet
            // a null server and client.
            if (!pg.Available())
                GTEST_SKIP() << pg.Reason();
            options.Db = pg.CreateDatabase("hostile");
            std::string output;
            ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", options.Db}, &output), 0) << output;
        }
        m_server = std::make_unique<TServerProcess>(options);
        m_client = std::make_unique<TTestClient>(m_server->Port());
    }

    // Loads the company's lines for the date afresh and returns a copy of the one asked for. Lines
    // not saved yet are part of the load as well, with a null number, so a test can take them as
    // the "before" of a first save.
    json::array Line(const std::string& company, const std::string& date, int code)
    {
        auto value = m_client->Value("getInformacoes", {json::string(company), json::string(date)});
        for (auto& r : value.at("data").at("rows").as_array())
            if (Num(r.as_array()[kCode]) == code)
                return r.as_array();
        // Ends the test with the code in the message; an empty row would fail later at an index,
        // far from the cause.
        throw std::runtime_error("no line " + std::to_string(code));
    }
    std::string Db() const { return m_server->Db(); }

    // Declared before the client, so the client is destroyed first and its connection is gone
    // before the server is.
    std::unique_ptr<TServerProcess> m_server;
    std::unique_ptr<TTestClient> m_client;
};

// Works on its own copy, because a change needs both rows: the untouched one as it was loaded and
// this one as it should become.
json::array Edited(json::array row, const char* type, double value)
{
    row[kType] = type;
    row[kValue] = value;
    return row;
}

// The cases run in order on one database. Refused ones must leave rows and audit untouched;
// accepted ones build on each other, and the rows they leave are compared after the loop.
TEST_P(HostileRpc, EachRequestGetsItsReplyAndOnlyTheStatedRowsAreStored)
{
    const json::array stored = Line("01", "2015-12-31T00:00:00", 2);  // "V", stored
    const json::array templ = Line("03", "2017-12-31T00:00:00", 5);   // template
    const json::array other = Line("03", "2017-12-31T00:00:00", 6);
    // The number of a stored line, to which the account inserts below attach their rows.
    const double accountLine = Num(Line("01", "2015-12-31T00:00:00", 4)[kNr]);
    auto lineDelta = [](json::array changes) {
        return Request("setOutrasInf", {Delta(LineFieldsJson(), std::move(changes))});
    };
    auto accountDelta = [](json::array fields, json::array changes) {
        return Request("setContasInf", {Delta(std::move(fields), std::move(changes))});
    };
    auto value = [&](double v) { return lineDelta({Change("update", stored, Edited(stored, "V", v))}); };
    json::array wideFields = AccountFieldsJson();
    // The client declares a wider field than the record set has, so the long code passes the
    // delta's own size and must be stopped by the check of the value itself.
    wideFields[1].as_object()["size"] = 1000000;
    json::array longNames = AccountFieldsJson();
    longNames[2].as_object()["name"] = std::string(100000, 'N');
    const std::string longCode(1000000, '7');
    // A refusal quotes the first 40 characters of the code and an ellipsis, not the million that
    // were sent; the limit on the reply's length below rests on this.
    const std::string quotedCode = "Conta " + std::string(40, '7') + "…: ";
    json::array forged = Edited(templ, "V", 5);
    forged[kDesc] = "<script>alert(1)</script>";
    forged[kSeqY672] = Num(other[kSeqY672]);
    forged[kNr] = Num(m_client->Value("getPrxOutrasInf"));
    json::array renamed = Edited(stored, "V", 7);
    renamed[kDesc] = "Linha renomeada";
    // The double is 0.30000000000000004. It is accepted as 0.3, and the next case uses this very
    // row as its "before", which must still match what was stored.
    json::array cents = Edited(stored, "V", 0.1 + 0.2);
    json::array wideCompany = LineFieldsJson();
    // The same three-letter company is sent twice: with the usual field it fails as a malformed
    // request (-32602), with this wider one it gets as far as the check of the company.
    wideCompany[kCompany].as_object()["size"] = 1000000;
    json::array threeLetters = stored;
    threeLetters[kCompany] = "ABC";
    json::array neverIssued = Edited(other, "V", 1);
    // 500 past the number just issued: a plausible number, but one that was not given out.
    neverIssued[kNr] = Num(m_client->Value("getPrxOutrasInf")) + 500;

    struct TCase {
        const char* Name;
        std::string Body;
        // Error and Refusal are alternatives: a JSON-RPC error means the request was malformed, a
        // Refusal that it was understood and turned down with ok:false. With neither, the call
        // must succeed.
        int Error = 0;            // the JSON-RPC error code, or
        const char* Refusal = 0;  // a part of the ok:false message, or ok:true
        // The id as text, compared character by character: 1e400 and the 30 digits fit no double,
        // and 1.50 would lose its zero, so the server must repeat what it was sent.
        std::string IdText = "7";
    } cases[] = {
        {"id 1e400", R"({"jsonrpc":"2.0","method":"getPrxContasOutrasInf","id":1e400})", 0, nullptr, "1e400"},
        {"30-digit id", R"({"jsonrpc":"2.0","method":"getPrxContasOutrasInf","id":123456789012345678901234567890})", 0,
         nullptr, "123456789012345678901234567890"},
        {"id 1.50", R"({"jsonrpc":"2.0","method":"nope","id":1.50})", -32601, nullptr, "1.50"},
        {"company holding U+0000",
         R"({"jsonrpc":"2.0","method":"getInformacoes","params":["0\u0000","2019-12-31"],"id":7})", -32602},
        {"tax record of a company holding U+0000",
         R"({"jsonrpc":"2.0","method":"getRegistroY672","params":["0\u0000","2019-12-31"],"id":7})", -32602},
        {"trial balance of a company holding U+0000",
         R"({"jsonrpc":"2.0","method":"importBalancete","params":["0\u0000",2019,"AAAA"],"id":7})", -32602},
        {"copy of a year of a company holding U+0000",
         R"({"jsonrpc":"2.0","method":"copyYear","params":["0\u0000",2019,2020,false],"id":7})", -32602},
        {"account code holding U+0000",
         accountDelta(
             AccountFieldsJson(),
             {Change("insert", nullptr, json::array{1.0, std::string("112010001\0ZZZ", 13), nullptr, accountLine})}),
         -32602},
        {"description holding U+0000",
         lineDelta({Change("update", stored,
                           [&] {
                               json::array r = Edited(stored, "V", 3);
                               r[kDesc] = std::string("Capital\0X", 9);
                               return r;
                           }())}),
         -32602},
        {"million-character account code",
         accountDelta(wideFields, {Change("insert", nullptr, json::array{1.0, longCode, nullptr, accountLine})}), 0,
         quotedCode.c_str()},
        {"field name of 100000 characters",
         accountDelta(longNames, {Change("insert", nullptr, json::array{1.0, "111010001", nullptr, accountLine})}),
         -32602},
        {"10000000.125", value(10000000.125), 0, "duas casas decimais"},
        {"123456789.125", value(123456789.125), 0, "duas casas decimais"},
        {"99999999999.999", value(99999999999.999), 0, "duas casas decimais"},
        // The amount limit that the screen's value cell applies too (host/db/amount.h);
        // the amounts at the limit are stored (tests/e2e/amountlimit.scn).
        {"one cent beyond the amount limit", value(10000000000000.0), 0, "valor inválido"},
        {"one cent below the negative limit", value(-10000000000000.0), 0, "valor inválido"},
        {"a number never issued", lineDelta({Change("update", other, neverIssued)}), 0, "não emitido"},
        {"an empty delta", lineDelta({}), 0, nullptr},
        {"0.1 + 0.2", lineDelta({Change("update", stored, cents)}), 0, nullptr},
        {"forged description and layout line", lineDelta({Change("update", templ, forged)}), 0, nullptr},
        {"renamed stored line", lineDelta({Change("update", cents, renamed)}), 0, nullptr},
        // A company code longer than its field never reaches a statement, on any back end.
        {"a company code of three characters",
         lineDelta({Change("update", threeLetters, Edited(threeLetters, "V", 4))}), -32602},
        // Declared wider, it reaches the line's checks and is refused there (on PostgreSQL
        // too: the counters a delta takes first are only those of real company codes).
        {"a company field declared wider than the record set's",
         Request("setOutrasInf", {Delta(wideCompany, {Change("update", threeLetters, Edited(threeLetters, "V", 4))})}),
         0, "Empresa não cadastrada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken anew for each case, as the accepted ones before it have changed the rows.
        const std::string before = StoredRowsOf(Db());
        const long long audit = AuditRowsOf(Db());
        const auto reply = m_client->Post(c.Body);
        ASSERT_EQ(reply.Status, 200);
        // Some requests are a million characters long, so a reply below 400 shows that their texts
        // are not repeated in messages.
        EXPECT_LT(reply.Body.size(), 400u) << "a message quotes too much of the request";
        EXPECT_NE(reply.Body.find(R"("id":)" + c.IdText + "}"), std::string::npos) << reply.Body;
        const json::object body = reply.Json().as_object();
        if (c.Error) {
            ASSERT_TRUE(body.contains("error")) << reply.Body;
            EXPECT_EQ(body.at("error").at("code").to_number<int>(), c.Error);
        } else if (c.Refusal) {
            ASSERT_FALSE(body.at("result").at("value").at("ok").as_bool()) << reply.Body;
            EXPECT_NE(reply.Body.find(c.Refusal), std::string::npos) << reply.Body;
        } else {
            ASSERT_TRUE(body.contains("result")) << reply.Body;
            const json::value& v = body.at("result").at("value");
            // The methods that issue a number return it bare, without an "ok"; only an object's
            // "ok" is looked at.
            EXPECT_TRUE(!v.is_object() || v.at("ok").as_bool()) << reply.Body;
        }
        // The empty delta is a success and yet must write nothing, so it is checked along with the
        // refused ones.
        if (c.Error || c.Refusal || std::string(c.Name) == "an empty delta") {
            EXPECT_EQ(StoredRowsOf(Db()), before);
            EXPECT_EQ(AuditRowsOf(Db()), audit);
        }
    }

    // What the accepted ones stored: the amount in cents, the layout's texts.
    auto row = [&](double nr) {
        // Reads the row straight from the database, past anything the server might keep in memory.
        return QueryDb(Db(), "SELECT VRREGY672EMPR, DSREGY672, NRSEQY672 FROM Y672EMPR WHERE NRSEQUENCIAL = $1",
                       {static_cast<std::int64_t>(nr)})
            .at(0);
    };
    const DbRow line2 = row(Num(stored[kNr]));
    // 7 comes from the renamed line, the last accepted change to this row. It replaced the 0.3,
    // which is why that amount is looked up in the audit instead.
    EXPECT_EQ(DbAsDouble(line2[0]), 7.0);
    EXPECT_EQ(DbAsText(line2[1]), json::value_to<std::string>(stored[kDesc]));
    const DbRow line5 = row(Num(forged[kNr]));
    EXPECT_EQ(DbAsDouble(line5[0]), 5.0);
    EXPECT_EQ(DbAsText(line5[1]), "Estoques");
    // The layout line is that of code 5, which the row was loaded from, and not the one of code 6
    // that the client sent.
    EXPECT_EQ(DbAsDouble(line5[2]), Num(templ[kSeqY672]));
    EXPECT_EQ(json::serialize(Line("03", "2017-12-31T00:00:00", 5)[kDesc]), R"("Estoques")");
    // 0.1 + 0.2 was stored as 0.3, and the client that sent it still matches the row.
    const auto audit = QueryDb(Db(), "SELECT DSDELTA FROM LOGY672EMPR ORDER BY NRSEQUENCIAL");
    // The search is for a V amount written as 0.3 between commas, so 0.30000000000000004 would not
    // match.
    bool seen = false;
    for (const DbRow& a : audit)
        seen = seen || DbAsText(a[0]).find(",\"V\",0.3,") != std::string::npos;
    EXPECT_TRUE(seen) << "no audit row stores 0.3";
}

// First makes three real changes, then sends them again. What is already as asked must be answered
// with ok and leave the data and the audit alone, so that a client may repeat a save whose answer
// it lost.
TEST_P(HostileRpc, NoOpDeltasWriteNothing)
{
    const json::array line = Line("01", "2015-12-31T00:00:00", 2);
    const json::array changed = Edited(line, "V", 4321.5);
    const double accountLine = Num(Line("01", "2015-12-31T00:00:00", 4)[kNr]);
    const double nr = Num(m_client->Value("getPrxContasOutrasInf"));
    const json::array account{nr, "113010002", nullptr, accountLine};
    auto save = [&](const char* method, json::array fields, json::array changes) {
        return m_client->Value(method, {Delta(std::move(fields), std::move(changes))}).as_object();
    };
    ASSERT_TRUE(save("setOutrasInf", LineFieldsJson(), {Change("update", line, changed)}).at("ok").as_bool());
    ASSERT_TRUE(save("setContasInf", AccountFieldsJson(), {Change("insert", nullptr, account)}).at("ok").as_bool());
    const json::array gone = Line("01", "2015-12-31T00:00:00", 8);
    ASSERT_TRUE(save("setOutrasInf", LineFieldsJson(), {Change("delete", gone, nullptr)}).at("ok").as_bool());

    // Whether anything was written: SQLite's data version of another connection,
    // PostgreSQL's row versions (a lock or an update changes xmax or xmin).
    sqlite3* watcher = nullptr;
    // Turns "has anything been written" into a string that can be compared, so that writes which
    // leave the values as they were are noticed too.
    auto version = [&]() -> std::string {
        if (GetParam() == "sqlite") {
            // Opened at the first use and kept: data_version tells of commits by other connections
            // and can be compared only within one connection. A new one for each call could not
            // show a change.
            if (!watcher)
                sqlite3_open_v2(m_server->DbFile().c_str(), &watcher, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(watcher, "PRAGMA data_version", -1, &st, nullptr);
            sqlite3_step(st);
            std::string v = std::to_string(sqlite3_column_int64(st, 0));
            sqlite3_finalize(st);
            return v;
        }
        std::string v;
        // Both tables are read, since a save of lines must not touch the accounts either.
        for (const DbRow& r : QueryDb(Db(), "SELECT xmin::text, xmax::text FROM Y672EMPR ORDER BY NRSEQUENCIAL"))
            v += DbAsText(r[0]) + "/" + DbAsText(r[1]) + ";";
        for (const DbRow& r : QueryDb(Db(), "SELECT xmin::text, xmax::text FROM CONTY672EMPR ORDER BY NRSEQUENCIAL"))
            v += DbAsText(r[0]) + "/" + DbAsText(r[1]) + ";";
        return v;
    };
    const std::string before = version();
    const long long audit = AuditRowsOf(Db());
    struct TCase {
        const char* Name;
        const char* Method;
        json::array Fields;
        json::array Changes;
    } cases[] = {
        {"no change", "setOutrasInf", LineFieldsJson(), {}},
        {"an update already stored", "setOutrasInf", LineFieldsJson(), {Change("update", line, changed)}},
        {"an update to the stored row", "setOutrasInf", LineFieldsJson(), {Change("update", changed, changed)}},
        {"a delete of a line gone", "setOutrasInf", LineFieldsJson(), {Change("delete", gone, nullptr)}},
        {"an account insert already stored", "setContasInf", AccountFieldsJson(), {Change("insert", nullptr, account)}},
        {"all of them at once",
         "setOutrasInf",
         LineFieldsJson(),
         {Change("update", line, changed), Change("delete", gone, nullptr), Change("update", changed, changed)}},
    };
    // All cases are held against the same first version, so a write slipping through in one makes
    // the following ones fail as well; the trace names the first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(save(c.Method, c.Fields, c.Changes).at("ok").as_bool());
        EXPECT_EQ(version(), before);
        EXPECT_EQ(AuditRowsOf(Db()), audit);
    }
    // A real change is seen by the same watch.
    ASSERT_TRUE(save("setOutrasInf", LineFieldsJson(), {Change("update", changed, Edited(changed, "V", 1))})
                    .at("ok")
                    .as_bool());
    // The counter-check: a watch that never moves would let all cases above pass. One real change
    // must alter the version and add exactly one audit row.
    EXPECT_NE(version(), before);
    EXPECT_EQ(AuditRowsOf(Db()), audit + 1);
    // On PostgreSQL the watcher was never opened, and closing a null handle does nothing.
    sqlite3_close(watcher);
}

/// Copies a whole SQLite database with the backup API, as `sqlite3 DB ".restore FROM"`
/// and ".backup TO" do beside a running server.
void CopySqlite(const std::string& from, const std::string& to)
{
    // Works on open databases: the backup API takes the locks that SQLite itself uses, so it may
    // run beside the server, which copying the file may not.
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    ASSERT_EQ(sqlite3_open(from.c_str(), &src), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(to.c_str(), &dst), SQLITE_OK);
    sqlite3_busy_timeout(dst, 5000);
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    ASSERT_NE(b, nullptr) << sqlite3_errmsg(dst);
    int rc = SQLITE_OK;
    // -1 asks for all pages in one step, so the copy is a single state of the source. BUSY and
    // LOCKED mean that somebody else holds a lock for the moment; the step is repeated until it
    // succeeds or fails for another reason.
    while ((rc = sqlite3_backup_step(b, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rc, SQLITE_DONE);
    // Finishing releases the backup before its two connections are closed, as closing needs
    // nothing left open on them.
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
    sqlite3_close(src);
}

// Writers beside the running server, each after a load was kept: the next load is the
// database's, and a save from it is taken.
TEST_P(HostileRpc, AKeptLoadIsNeverStaleWhateverWritesBesideTheServer)
{
    const bool sqlite = GetParam() == "sqlite";
    const std::string backup = m_server->Dir() + "/bk.db";
    auto value = [&](int code) { return Num(Line("01", "2015-12-31T00:00:00", code)[kValue]); };
    // Saves from the row it is given and not from a fresh load, so a test can try an outdated row
    // on purpose.
    auto save = [&](const json::array& from, double to) {
        return m_client
            ->Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", from, Edited(from, "V", to))})})
            .at("ok")
            .as_bool();
    };
    // Ten saves of line 2 through the server, each from the load before it.
    auto tenSaves = [&](double base) {
        // Each round loads, saves and loads again. A load that was kept too long shows up twice:
        // its save is refused, or the value read back is not the one just saved.
        for (int i = 1; i <= 10; ++i) {
            const json::array row = Line("01", "2015-12-31T00:00:00", 2);
            ASSERT_TRUE(save(row, base + i)) << "save " << i;
            ASSERT_EQ(value(2), base + i) << "load after save " << i;
        }
    };
    // Write changes the database beside the server, Check looks at it through the server. The two
    // flags say on which back ends the case makes sense.
    struct TWriter {
        const char* Name;
        bool Sqlite, Postgres;
        std::function<void()> Write;
        std::function<void()> Check;
    } writers[] = {
        {"a backup restored after ten saves", true, true,
         [&] {
             if (sqlite)
                 CopySqlite(m_server->DbFile(), backup);
             else
                 ExecDb(Db(), "DROP TABLE IF EXISTS BK_EMPR; DROP TABLE IF EXISTS BK_VERSAO; "
                              "CREATE TABLE BK_EMPR AS SELECT * FROM Y672EMPR; "
                              "CREATE TABLE BK_VERSAO AS SELECT * FROM Y672VERSAO;");
             // The value as it was when the backup was taken. It must be seen again after the
             // restore, although ten newer loads passed through the server in between.
             const double before = value(2);
             tenSaves(1000);
             // As a data restore has it: the rows and the counters as they were,
             // PostgreSQL's triggers off (pg_restore --disable-triggers).
             if (sqlite)
                 CopySqlite(backup, m_server->DbFile());
             else
                 ExecDb(Db(), "BEGIN; SET LOCAL session_replication_role = replica; DELETE FROM Y672EMPR; "
                              "INSERT INTO Y672EMPR SELECT * FROM BK_EMPR; DELETE FROM Y672VERSAO; "
                              "INSERT INTO Y672VERSAO SELECT * FROM BK_VERSAO; COMMIT;");
             EXPECT_EQ(value(2), before);
         },
         [&] { tenSaves(2000); }},
        {"a row moved to another company by INSERT OR REPLACE (upsert on PostgreSQL)", true, true,
         [&] {
             // The row keeps its number while its company changes, so the loads of two companies
             // are affected: 01 loses the line and 02 gains it.
             const std::string nr =
                 std::to_string(static_cast<long long>(Num(Line("01", "2015-12-31T00:00:00", 2)[kNr])));
             ExecDb(Db(), sqlite ? "INSERT OR REPLACE INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, "
                                   "CDEMPRESA, DTREFERENCIA, IDTIPO, VRREGY672EMPR) SELECT NRSEQUENCIAL, NRSEQY672, "
                                   "CDREGY672, DSREGY672, '02', DTREFERENCIA, IDTIPO, VRREGY672EMPR FROM Y672EMPR "
                                   "WHERE NRSEQUENCIAL = " +
                                       nr
                                 : "INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, "
                                   "DTREFERENCIA, IDTIPO, VRREGY672EMPR) SELECT NRSEQUENCIAL, NRSEQY672, CDREGY672, "
                                   "DSREGY672, '02', DTREFERENCIA, IDTIPO, VRREGY672EMPR FROM Y672EMPR WHERE "
                                   "NRSEQUENCIAL = " +
                                       nr +
                                       " ON CONFLICT (NRSEQUENCIAL) DO UPDATE SET CDEMPRESA = "
                                       "excluded.CDEMPRESA");
         },
         [&] {
             // The line of company 01 is back to its unsaved form, where the number is null and
             // read as 0.
             EXPECT_EQ(Num(Line("01", "2015-12-31T00:00:00", 2)[kNr]), 0) << "the moved line is still listed";
             EXPECT_NE(Num(Line("02", "2015-12-31T00:00:00", 2)[kNr]), 0);
         }},
        {"a program that changes a row and puts its stamp back", true, true,
         [&] {
             ExecDb(Db(), "BEGIN; CREATE TEMP TABLE KEEP AS SELECT NRVERSAO FROM Y672VERSAO WHERE CDEMPRESA = '01' AND "
                          "DTREFERENCIA = '2015-12-31'; UPDATE Y672EMPR SET VRREGY672EMPR = 555 WHERE CDEMPRESA = '01' "
                          "AND CDREGY672 = 3; UPDATE Y672VERSAO SET NRVERSAO = (SELECT NRVERSAO FROM KEEP) WHERE "
                          "CDEMPRESA = '01' AND DTREFERENCIA = '2015-12-31'; COMMIT;");
         },
         [&] {
             // Unseen by the load (nothing tells it), so the save is refused; the
             // refusal makes the reload read the database, and its save is taken.
             const json::array stale = Line("01", "2015-12-31T00:00:00", 3);
             // The load still shows the old amount, so the "before" of this save does not match
             // the row, and the save must be refused rather than overwrite the 555.
             EXPECT_FALSE(save(stale, 1));
             const json::array fresh = Line("01", "2015-12-31T00:00:00", 3);
             EXPECT_EQ(Num(fresh[kValue]), 555);
             EXPECT_TRUE(save(fresh, 2));
             EXPECT_EQ(value(3), 2);
         }},
        {"TRUNCATE", false, true, [&] { ExecDb(Db(), "TRUNCATE Y672EMPR CASCADE"); },
         [&] {
             const json::value load = m_client->Value("getInformacoes", {"01", "2015-12-31T00:00:00"});
             for (const auto& r : load.at("data").at("rows").as_array())
                 EXPECT_EQ(Num(r.as_array()[kNr]), 0) << "a truncated line is still listed";
             // After TRUNCATE the line is unsaved again, so saving it is a first save and needs a
             // newly issued number.
             json::array templ = Line("01", "2015-12-31T00:00:00", 2);
             json::array first = Edited(templ, "V", 77);
             first[kNr] = Num(m_client->Value("getPrxOutrasInf"));
             EXPECT_TRUE(m_client->Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", templ, first)})})
                             .at("ok")
                             .as_bool());
             EXPECT_EQ(value(2), 77);
         }},
    };
    for (const auto& w : writers) {
        if (!(sqlite ? w.Sqlite : w.Postgres))
            continue;
        SCOPED_TRACE(w.Name);
        (void)value(2);  // a load kept before the writer
        w.Write();
        w.Check();
        // An ASSERT inside one of the lambdas leaves only that lambda. Without this check the loop
        // would go on with a database in an unknown state.
        if (HasFatalFailure())
            return;
    }
}

// Saves and loads of one company and date from many clients at once, while others load
// the same lines without pause: a load asked for after a save was acknowledged shows
// that save, however the loads that wait together share their reads of the stamps.
TEST_P(HostileRpc, ALoadAfterAnAcknowledgedSaveShowsItWhileOthersLoadTheSameLines)
{
    const json::array load{"01", "2015-12-31T00:00:00"};
    // Takes the client as a parameter, because each thread has a connection of its own; the
    // fixture's client is not shared between them.
    auto lineOf = [&](TTestClient& c, int code) {
        const json::value lines = c.Value("getInformacoes", load);
        for (const auto& r : lines.at("data").at("rows").as_array())
            if (Num(r.as_array()[kCode]) == code)
                return r.as_array();
        throw std::runtime_error("no line " + std::to_string(code));
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> loaders;
    for (int i = 0; i < 4; ++i)
        loaders.emplace_back([&] {
            TTestClient c(m_server->Port());
            while (!stop)
                c.Value("getInformacoes", load);
        });
    // One line per saver, so no saver changes a row that another is about to save, and a refused
    // save can only come from an outdated load.
    const int codes[] = {2, 3, 6, 10};
    // Sized before the threads start: each writes its own element only, so no lock is needed, and
    // the vector must not grow while they run.
    std::vector<std::string> failures(std::size(codes));
    std::vector<std::thread> savers;
    for (std::size_t i = 0; i < std::size(codes); ++i)
        savers.emplace_back([&, i] {
            TTestClient c(m_server->Port());
            try {
                for (int round = 1; round <= 30 && failures[i].empty(); ++round) {
                    // The first saver goes from 101 to 130, the second from 201 to 230. No amount
                    // occurs twice, so an outdated load cannot look right by chance.
                    const double to = 100.0 * static_cast<double>(i + 1) + round;
                    const json::array row = lineOf(c, codes[i]);
                    const json::value saved = c.Value(
                        "setOutrasInf", {Delta(LineFieldsJson(), {Change("update", row, Edited(row, "V", to))})});
                    if (!saved.at("ok").as_bool())
                        failures[i] = "save refused: " + json::serialize(saved);
                    else if (const double shown = Num(lineOf(c, codes[i])[kValue]); shown != to)
                        failures[i] = "round " + std::to_string(round) + " shows " + std::to_string(shown) +
                                      " after saving " + std::to_string(to);
                }
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        });
    for (auto& t : savers)
        t.join();
    // Set after the savers have ended, so the loaders keep up their pressure through all rounds.
    stop = true;
    for (auto& t : loaders)
        t.join();
    for (std::size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(failures[i], "") << "line " << codes[i];
}

// A stop while the saves in flight wait for a lock held by another program for longer
// than a stop gives replies (10 s): each save is answered with what became of it, and
// what it says is what is stored.
TEST_P(HostileRpc, AStopAnswersEverySaveInFlightWithItsOutcome)
{
    const bool sqlite = GetParam() == "sqlite";
    const int codes[] = {2, 3, 6, 10};
    // Loaded before the lock is taken and the stop is sent, so the saves below have valid rows to
    // start from.
    std::vector<json::array> rows;
    for (int code : codes)
        rows.push_back(Line("01", "2015-12-31T00:00:00", code));
    // The other program: SQLite's write lock, or PostgreSQL's row locks on the lines.
    sqlite3* holder = nullptr;
    // Pool before lease: the lease is destroyed first and can go back to a pool that still exists.
    std::unique_ptr<TDbPool> pgPool;
    std::optional<TDbPool::Lease> pgHolder;
    if (sqlite) {
        ASSERT_EQ(sqlite3_open(m_server->DbFile().c_str(), &holder), SQLITE_OK);
        // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
        // block nobody.
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
        pgPool = OpenDbPool(Db());
        pgHolder.emplace(pgPool->Acquire());
        (*pgHolder)->BeginWrite();
        (*pgHolder)->Execute("UPDATE Y672EMPR SET NRSEQY672 = NRSEQY672 WHERE CDEMPRESA = '01' AND "
                             "DTREFERENCIA = '2015-12-31'",
                             {});
    }
    std::vector<std::string> outcomes(rows.size());
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < rows.size(); ++i)
        clients.emplace_back([&, i] {
            TTestClient c(m_server->Port());
            try {
                // An answer in either form is fine here, be it ok or a refusal. What matters is
                // that there is one and that it matches the database.
                const auto reply =
                    c.Call("setOutrasInf",
                           {Delta(LineFieldsJson(),
                                  {Change("update", rows[i], Edited(rows[i], "V", 700 + static_cast<double>(i)))})});
                outcomes[i] = reply.contains("result") && reply.at("result").at("value").at("ok").as_bool()
                                  ? "ok"
                                  : json::serialize(reply);
            } catch (const std::exception& e) {
                outcomes[i] = std::string("no reply: ") + e.what();
            }
        });
    // The saves reach the server and wait (PostgreSQL shows its waiters).
    for (int i = 0; i < 500; ++i) {
        // SQLite offers no view of who waits, so 500 ms are simply allowed. PostgreSQL counts the
        // sessions waiting for a lock until all four saves are there, for 5 s at most.
        if (sqlite ? i == 50
                   : ScalarDb(Db(), "SELECT COUNT(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'") ==
                         static_cast<double>(rows.size()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_server->Pid(), SIGTERM);
    // One second more than the 10 s the server gives to replies, so the lock is released only
    // after that time has run out.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    if (sqlite) {
        // Gives the waiting saves the lock, so their outcome is decided after the stop has begun.
        sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(holder);
    } else {
        (*pgHolder)->Rollback();
        pgHolder.reset();
    }
    for (auto& t : clients)
        t.join();
    // The server must end by itself with status 0, after the last outcome has been told.
    EXPECT_EQ(m_server->Stop(), 0);
    EXPECT_NE(m_server->Log().find("stopping: waiting for the outcome of"), std::string::npos) << m_server->Log();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(codes[i]) + ": " + outcomes[i]);
        // Read from the database after the server is gone, so nothing can change any more.
        const double stored = ScalarDb(Db(), "SELECT VRREGY672EMPR FROM Y672EMPR WHERE NRSEQUENCIAL = $1",
                                       {static_cast<std::int64_t>(Num(rows[i][kNr]))});
        EXPECT_EQ(outcomes[i].rfind("no reply", 0), std::string::npos);
        if (outcomes[i] == "ok")
            EXPECT_EQ(stored, 700 + static_cast<double>(i));
        else
            EXPECT_EQ(stored, Num(rows[i][kValue])) << "a save answered as failed was stored";
    }
}

TEST_P(HostileRpc, AnIssuedNumberNoSaveTookWithinTheAgeIsNoLongerTaken)
{
    // The fixture's server is stopped first; a second one with its own option takes over the same
    // database.
    ASSERT_EQ(m_server->Stop(), 0);
    TServerOptions options;
    options.Db = Db();
    options.ExtraArgs = {"--number-max-age", "1"};
    TServerProcess server(options);
    TTestClient client(server.Port());
    const double old = Num(client.Value("getPrxOutrasInf"));
    // 2.1 s, well past the age of 1 given above.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The next number issued takes the aged ones out.
    const double fresh = Num(client.Value("getPrxOutrasInf"));
    // A first save: the line as loaded, still without a number, and the same line with an amount
    // and the number to be tried.
    auto firstSave = [&](int code, double nr) {
        json::array before;
        const json::value load = client.Value("getInformacoes", {"03", "2017-12-31T00:00:00"});
        for (const auto& r : load.at("data").at("rows").as_array())
            if (Num(r.as_array()[kCode]) == code)
                before = r.as_array();
        json::array after = Edited(before, "V", 10);
        after[kNr] = nr;
        return client.Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", before, after)})}).as_object();
    };
    const json::object aged = firstSave(5, old);
    EXPECT_FALSE(aged.at("ok").as_bool());
    EXPECT_NE(std::string(aged.at("message").as_string()).find("Linha 5: número sequencial não emitido"),
              std::string::npos)
        << json::serialize(aged);
    EXPECT_TRUE(firstSave(5, fresh).at("ok").as_bool());
    // The aged number is also gone from the table of numbers still free, so the table does not
    // grow with numbers that no save ever took.
    EXPECT_EQ(
        ScalarDb(Db(), "SELECT COUNT(*) FROM SEQY672LIVRE WHERE NRSEQUENCIAL = $1", {static_cast<std::int64_t>(old)}),
        0);
}

TEST_P(HostileRpc, AFirstSaveTakesOnlyANumberIssuedAndUnusedAcrossARestart)
{
    // One number from each sequence, left unused on purpose: they must outlive the restart, so
    // they cannot be known from memory alone.
    const double issued = Num(m_client->Value("getPrxOutrasInf"));
    const double account = Num(m_client->Value("getPrxContasOutrasInf"));
    ASSERT_EQ(m_server->Stop(), 0);
    m_server->Start();
    // The old client was connected to the process that has ended, so a new one is made for the
    // restarted server.
    m_client = std::make_unique<TTestClient>(m_server->Port());
    const double afterRestart = Num(m_client->Value("getPrxOutrasInf"));
    if (GetParam() == "sqlite")
        EXPECT_EQ(afterRestart, issued + 1000) << "the rest of the reserved block is skipped";
    else
        EXPECT_GT(afterRestart, issued);

    auto firstSave = [&](int code, double nr) {
        json::array before = Line("03", "2017-12-31T00:00:00", code);
        json::array after = Edited(before, "V", 10);
        after[kNr] = nr;
        return m_client->Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", before, after)})})
            .as_object();
    };
    const double line = Num(Line("01", "2015-12-31T00:00:00", 4)[kNr]);
    auto insert = [&](double nr, const char* code) {
        json::array row{nr, code, nullptr, line};
        return m_client->Value("setContasInf", {Delta(AccountFieldsJson(), {Change("insert", nullptr, row)})})
            .as_object();
    };
    // Issued before the restart: still taken; issued and taken: refused.
    EXPECT_TRUE(firstSave(5, issued).at("ok").as_bool());
    EXPECT_TRUE(insert(account, "113010002").at("ok").as_bool());
    // The same number a second time, on another line: the first save has used it up.
    auto taken = firstSave(6, issued);
    EXPECT_FALSE(taken.at("ok").as_bool());
    auto takenAccount = insert(account, "113010003");
    EXPECT_FALSE(takenAccount.at("ok").as_bool());
    // Never issued: the next of the skipped block, a number far ahead, one an
    // account got (each sequence keeps its own).
    std::vector<double> never{afterRestart + 50, account + 100};
    // SQLite skips the rest of its block, so issued + 1 is certain not to be given out. On
    // PostgreSQL it may be the very number issued after the restart.
    if (GetParam() == "sqlite")
        never.push_back(issued + 1);
    for (double nr : never) {
        SCOPED_TRACE(nr);
        auto refused = firstSave(7, nr);
        ASSERT_FALSE(refused.at("ok").as_bool());
        EXPECT_NE(std::string(refused.at("message").as_string()).find("Linha 7: número sequencial não emitido"),
                  std::string::npos)
            << json::serialize(refused);
    }
    // The accounts' sequence is checked in the same way: 7 past a number just issued must be
    // refused.
    auto refusedAccount = insert(Num(m_client->Value("getPrxContasOutrasInf")) + 7, "113010004");
    EXPECT_NE(std::string(refusedAccount.at("message").as_string()).find("não emitido"), std::string::npos);
    // And the number issued after the restart is taken.
    EXPECT_TRUE(firstSave(8, afterRestart).at("ok").as_bool());
}

// Follows a database through the whole upgrade: the server refuses to serve it, migrate brings it
// up to date and may be run again, the data stays, and the numbers issued before are still valid,
// once each.
TEST_P(HostileRpc, ADatabaseOfVersion1UpgradesAndKeepsItsDataAndNumbers)
{
    // The demo as version 1 left it: without the number tables, and with three
    // numbers issued that no row has used yet.
    ASSERT_EQ(m_server->Stop(), 0);
    ExecDb(Db(), "DROP TABLE SEQY672LIVRE; DROP TABLE SEQY672ANTIGO; DROP TABLE SEQY672USADO; "
                 "UPDATE GERVERSAO SET NRVERSAO = 1");
    // The highest number issued under version 1. Behind it lie two more that no row has used,
    // which mark - 1 below relies on.
    double mark = 0;
    if (GetParam() == "sqlite") {
        // The back ends count differently: SQLite in a table, moved on by 3 here, PostgreSQL in a
        // sequence that is called three times.
        ExecDb(Db(), "UPDATE SEQY672 SET NRULTIMO = NRULTIMO + 3 WHERE NMSEQUENCIA = 'Y672EMPR'");
        mark = ScalarDb(Db(), "SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = 'Y672EMPR'");
    } else {
        for (int i = 0; i < 3; ++i)
            mark = ScalarDb(Db(), "SELECT nextval('SQY672EMPR')");
    }
    const std::string data = StoredRowsOf(Db());
    const double demoRow = ScalarDb(Db(), "SELECT MIN(NRSEQUENCIAL) FROM Y672EMPR");

    std::string output;
    // serve does not upgrade by itself; it must end with a message that names the command to run.
    EXPECT_NE(TServerProcess::RunTool({"serve", "--db", Db(), "--listen", "127.0.0.1:0"}, &output), 0);
    EXPECT_NE(output.find("schema version 1, this server needs 7: run ger17900-server migrate"), std::string::npos)
        << output;
    ASSERT_EQ(TServerProcess::RunTool({"migrate", "--db", Db()}, &output), 0) << output;
    EXPECT_EQ(output, "schema version 7 (was 1)\n");
    // The second run finds nothing to do and must succeed all the same, so migrate can be part of
    // each installation.
    ASSERT_EQ(TServerProcess::RunTool({"migrate", "--db", Db()}, &output), 0) << output;
    EXPECT_EQ(output, "schema version 7 (was 7)\n");
    EXPECT_EQ(StoredRowsOf(Db()), data);

    m_server->Start();
    m_client = std::make_unique<TTestClient>(m_server->Port());
    auto firstSave = [&](int code, double nr) {
        json::array before = Line("03", "2017-12-31T00:00:00", code);
        json::array after = Edited(before, "V", 10);
        after[kNr] = nr;
        return m_client->Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", before, after)})})
            .as_object();
    };
    // Issued by version 1 and unused: taken, once.
    EXPECT_TRUE(firstSave(5, mark).at("ok").as_bool());
    // mark - 1 goes through once and is refused the next time, so the upgrade has recorded single
    // numbers and not just a limit.
    EXPECT_TRUE(firstSave(6, mark - 1).at("ok").as_bool());
    EXPECT_FALSE(firstSave(7, mark - 1).at("ok").as_bool());
    // A number a demo row used, the row since deleted: not again.
    json::array demo = Line("01", "2015-12-31T00:00:00", 2);
    ASSERT_EQ(Num(demo[kNr]), demoRow);
    ASSERT_TRUE(m_client->Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("delete", demo, nullptr)})})
                    .at("ok")
                    .as_bool());
    // The row is gone, but its number stays used: a new line under it would take over the history
    // of the deleted one.
    auto reused = firstSave(8, demoRow);
    EXPECT_FALSE(reused.at("ok").as_bool());
    EXPECT_NE(std::string(reused.at("message").as_string()).find("não emitido"), std::string::npos);
    // Beyond the mark only what version 2 issues.
    EXPECT_FALSE(firstSave(9, mark + 1).at("ok").as_bool());
    // Asked for only after mark + 1 was refused above, because issuing a number first might have
    // made exactly that one valid.
    const double next = Num(m_client->Value("getPrxOutrasInf"));
    EXPECT_GT(next, mark);
    EXPECT_TRUE(firstSave(10, next).at("ok").as_bool());
}

// The parameter is both the value that SetUp compares and the name at the end of each test, so a
// filter can pick one back end.
INSTANTIATE_TEST_SUITE_P(Backends, HostileRpc, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// After a restart all pooled connections are broken at once. None of the clients may notice: each
// call has to be carried out on a new connection.
TEST(PostgresRestart, EveryCallAfterARestartSucceeds)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("restart");
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0) << output;
    constexpr int kClients = 8;
    TServerOptions options;
    options.Db = db;
    // As many threads as clients, so all eight can be served at the same time and none waits for
    // another's thread.
    options.ExtraArgs = {"--threads", std::to_string(kClients)};
    TServerProcess server(options);

    // Every client calls at once, so the server holds a pooled connection per client.
    auto round = [&](int calls, std::atomic<int>& failed) {
        std::vector<std::thread> threads;
        for (int t = 0; t < kClients; ++t)
            threads.emplace_back([&, t] {
                TTestClient c(server.Port());
                for (int i = 0; i < calls; ++i) {
                    try {
                        c.Value("getInformacoes", {"04", "2016-12-31T00:00:00"});
                        // Drawn in each round, needed or not, so that the issuing of numbers meets
                        // the broken connections too.
                        const double nr = Num(c.Value("getPrxOutrasInf"));
                        json::array line;
                        const json::value load = c.Value("getInformacoes", {"04", "2016-12-31T00:00:00"});
                        for (auto& r : load.at("data").at("rows").as_array())
                            if (Num(r.as_array()[kCode]) == 2 + t)
                                line = r.as_array();
                        json::array now = Edited(line, "V", 100 + i);
                        // Only an unsaved line takes the new number. From the second pass on the
                        // line is stored and must keep the number it has.
                        if (Num(line[kNr]) == 0)
                            now[kNr] = nr;
                        auto saved = c.Value("setOutrasInf", {Delta(LineFieldsJson(), {Change("update", line, now)})});
                        failed += !saved.at("ok").as_bool();
                    } catch (const std::exception& e) {
                        // An exception must not leave the thread, as that would end the whole test
                        // program; it is counted and reported with the client's number.
                        ++failed;
                        ADD_FAILURE() << "client " << t << ": " << e.what();
                    }
                }
            });
        for (auto& t : threads)
            t.join();
    };
    std::atomic<int> failed{0};
    round(3, failed);
    ASSERT_EQ(failed, 0);
    // Returns to a server whose pool still holds the connections from before, which is the state
    // under test. The failure count goes on from the 0 asserted above.
    pg.Restart();
    round(3, failed);
    EXPECT_EQ(failed, 0) << server.Log();
}

TEST(PostgresRestart, AnIssuedNumberIsTakenAgainWhenItsConnectionBreaks)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("numbers");
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0) << output;
    // The first record of an issued number meets "the server is shutting down" (57P01),
    // as a pooled connection does when it breaks under the statement.
    ExecDb(db, R"(
CREATE SEQUENCE FAULTS;
CREATE FUNCTION BREAK_ONCE() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF nextval('FAULTS') = 1 THEN RAISE EXCEPTION 'terminating connection' USING ERRCODE = '57P01'; END IF;
  RETURN NEW;
END $$;
CREATE TRIGGER TG_BREAK_ONCE BEFORE INSERT ON SEQY672LIVRE FOR EACH ROW EXECUTE FUNCTION BREAK_ONCE();)");
    // The trigger counts with a sequence because nextval is not undone by a rollback: the failed
    // attempt leaves FAULTS at 1, the repeated one gets 2 and passes. A counter kept in a table
    // would fall back and fail again each time.
    TServerOptions options;
    options.Db = db;
    TServerProcess server(options);
    TTestClient client(server.Port());
    const double nr = Num(client.Value("getPrxOutrasInf"));
    EXPECT_GT(nr, 0);
    // Exactly one row: the number handed to the client is recorded, and the repetition did not
    // record it twice. Without the row its first save would be refused as never issued.
    EXPECT_EQ(ScalarDb(db, "SELECT COUNT(*) FROM SEQY672LIVRE WHERE NRSEQUENCIAL = $1", {std::int64_t(nr)}), 1);
    EXPECT_GT(Num(client.Value("getPrxOutrasInf")), nr);
}

TEST(PostgresRestart, HealthAnswers503WhileTheDatabaseIsDown)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("health");
    std::string output;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &output), 0) << output;
    TServerOptions options;
    options.Db = db;
    TServerProcess server(options);
    // The storage is checked every second, apart from the requests.
    auto healthWithin = [&](int status) {
        // Asks for up to 5 s, on a new connection each time, and returns the last reply even if
        // the status never came, so the caller's check reports what was seen.
        TTestClient::TReply reply;
        for (int attempt = 0; attempt < 100; ++attempt) {
            reply = TTestClient(server.Port()).Get("/health");
            if (reply.Status == status)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return reply;
    };
    // Makes sure that the server is serving first, so the 503 below is a change and not a leftover
    // of its start.
    EXPECT_EQ(healthWithin(200).Status, 200);
    pg.StopServer();
    const auto down = healthWithin(503);
    EXPECT_EQ(down.Status, 503);
    // The web side still answers while the database is down, with a status text of its own and not
    // a broken connection.
    EXPECT_EQ(down.Json().at("status"), "unavailable");
    pg.StartServer();
    EXPECT_EQ(healthWithin(200).Json().at("status"), "ok");
    TTestClient client(server.Port());
    // Beyond the status, a real load must work again without a restart of the server.
    EXPECT_NO_THROW(client.Value("getInformacoes", {"04", "2016-12-31T00:00:00"}));
    // The log has to hold both ends of the outage: the line about the storage failing and the one
    // about its return.
    EXPECT_NE(server.LogWith("storage answers again").find("storage does not answer: "), std::string::npos);
}

}  // namespace
