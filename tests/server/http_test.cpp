// The HTTP adapter and the command line: authentication, refusal to listen
// openly without a token, time-outs, paths, graceful stop, help and migrate.

#include "tests/server/testclient.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>

#include <csignal>
#include <filesystem>
#include <thread>

namespace json = boost::json;

namespace {

TServerOptions Options(void (*edit)(TServerOptions&))
{
    TServerOptions o;
    edit(o);
    return o;
}

const char* kPrx = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":1})";

TEST(HttpTest, TokenIsRequiredFromEveryRequest)
{
    TServerProcess server(Options([](TServerOptions& o) { o.Env = {{"GER17900_TOKEN", "s3cr3t-token"}}; }));
    struct TCase {
        const char* Token;
        int Status;
    } cases[] = {{"", 401}, {"wrong", 401}, {"s3cr3t-token-and-more", 401}, {"s3cr3t-token", 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Token);
        TTestClient client(server.Port(), c.Token);
        auto reply = client.Post(kPrx);
        EXPECT_EQ(reply.Status, c.Status);
        if (c.Status == 401) {
            EXPECT_EQ(reply.Json().at("error").at("code").to_number<int>(), -32000);
        }
        // /health answers anyone, the counters only with the token.
        const auto health = client.Get("/health");
        EXPECT_EQ(health.Status, 200);
        EXPECT_EQ(health.Body.find("\"http\"") != std::string::npos, c.Status == 200) << health.Body;
    }
    EXPECT_EQ(server.Log().find("s3cr3t"), std::string::npos);
}

TEST(HttpTest, OpenAddressWithoutTokenIsRefusedAtStart)
{
    TServerProcess demo(Options([](TServerOptions& o) { o.Start = false; }));
    std::string output;
    EXPECT_NE(TServerProcess::RunTool({"serve", "--db", demo.Db(), "--listen", "0.0.0.0:0"}, &output), 0);
    EXPECT_NE(output.find("without a token"), std::string::npos) << output;
}

TEST(HttpTest, PasswordInTheDatabaseUriIsRefused)
{
    struct TCase {
        const char* Uri;
        bool Refused;
    } cases[] = {
        {"postgresql://user:pw@127.0.0.1:1/x", true},
        {"postgresql://user@127.0.0.1:1/x?pass%77ord=pw", true},
        // Not a password: the guard lets it by and the connection fails instead.
        {"postgresql://user@127.0.0.1:1/x?sslpassword=pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Uri);
        std::string output;
        EXPECT_NE(TServerProcess::RunTool({"migrate", "--db", c.Uri}, &output), 0);
        EXPECT_EQ(output.find("PGPASSWORD") != std::string::npos, c.Refused) << output;
        EXPECT_EQ(output.find("pw"), std::string::npos) << output;
    }
}

TEST(HttpTest, ServeRefusesAMissingSqliteFileWithoutCreatingIt)
{
    TServerProcess demo(Options([](TServerOptions& o) { o.Start = false; }));
    const std::string missing = demo.Dir() + "/missing.db";
    std::string output;
    EXPECT_NE(TServerProcess::RunTool({"serve", "--db", "sqlite:" + missing, "--listen", "127.0.0.1:0"}, &output), 0);
    EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
    EXPECT_NE(output.find("init-demo"), std::string::npos) << output;
    EXPECT_NE(output.find("migrate"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(missing));
    // migrate creates it, as it always did.
    EXPECT_EQ(TServerProcess::RunTool({"migrate", "--db", "sqlite:" + missing}, &output), 0) << output;
    EXPECT_TRUE(std::filesystem::exists(missing));
}

TEST(HttpTest, PathsMethodsAndNotifications)
{
    TServerProcess server;
    TTestClient client(server.Port());
    EXPECT_EQ(client.Send("POST", "/other", kPrx).Status, 404);
    EXPECT_EQ(client.Get("/GER17900.rdmOutrasInf").Status, 405);
    auto health = client.Get("/health");
    ASSERT_EQ(health.Status, 200);
    EXPECT_EQ(health.Json().at("storage"), json::value("sqlite"));
    EXPECT_EQ(health.Json().at("schema"), json::value(7));
    auto note = client.Post(R"({"jsonrpc":"2.0","method":"getPrxOutrasInf"})");
    EXPECT_EQ(note.Status, 204);
    EXPECT_TRUE(note.Body.empty());
    // The notification ran: it took a number.
    auto a = client.Value("getPrxOutrasInf").to_number<double>();
    auto b = client.Value("getPrxOutrasInf").to_number<double>();
    EXPECT_EQ(b, a + 1);
    auto reply = client.Post(R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":"abc"})").Json();
    EXPECT_EQ(reply.at("id"), json::value("abc"));
    const std::string log = server.LogWith("method=getPrxOutrasInf us=");
    EXPECT_NE(log.find("method=getPrxOutrasInf us="), std::string::npos) << log;
}

// The reply's status line and headers as HTTP/1.0 and HTTP/1.1 clients read them.
TEST(HttpTest, RepliesSpeakTheRequestsVersionAndItsKeepAlive)
{
    TServerProcess server;
    const std::string note = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf"})";
    auto post = [](const char* version, const char* headers, const std::string& body) {
        return std::string("POST /GER17900.rdmOutrasInf ") + version + "\r\nHost: x\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    struct TCase {
        std::string Request;
        const char* StatusLine;
        std::vector<const char*> Has, HasNot;
        bool Closes;
    } cases[] = {
        {post("HTTP/1.1", "", kPrx),
         "HTTP/1.1 200 OK\r\n",
         {"Content-Type: application/json\r\n", "Content-Length: "},
         {"Connection:"},
         false},
        {post("HTTP/1.1", "Connection: close\r\n", kPrx), "HTTP/1.1 200 OK\r\n", {"Connection: close\r\n"}, {}, true},
        {post("HTTP/1.0", "", kPrx), "HTTP/1.0 200 OK\r\n", {"Content-Length: "}, {"Connection:"}, true},
        {post("HTTP/1.0", "Connection: keep-alive\r\n", kPrx),
         "HTTP/1.0 200 OK\r\n",
         {"Connection: keep-alive\r\n"},
         {},
         false},
        {post("HTTP/1.1", "", note),
         "HTTP/1.1 204 No Content\r\n",
         {"Server: ger17900-server\r\n"},
         {"Content-Length:", "Content-Type:"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Request);
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
        for (int round = 0; round < (c.Closes ? 1 : 2); ++round) {
            boost::asio::write(socket, boost::asio::buffer(c.Request));
            std::string in;
            const std::size_t headEnd = boost::asio::read_until(socket, boost::asio::dynamic_buffer(in), "\r\n\r\n");
            const std::string head = in.substr(0, headEnd);
            EXPECT_EQ(head.rfind(c.StatusLine, 0), 0u) << head;
            for (const char* h : c.Has)
                EXPECT_NE(head.find(h), std::string::npos) << h << " in " << head;
            for (const char* h : c.HasNot)
                EXPECT_EQ(head.find(h), std::string::npos) << h << " in " << head;
            const auto at = head.find("Content-Length: ");
            const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
            if (in.size() < headEnd + length)
                boost::asio::read(socket, boost::asio::dynamic_buffer(in),
                                  boost::asio::transfer_exactly(headEnd + length - in.size()));
            if (length > 0) {
                EXPECT_TRUE(json::parse(in.substr(headEnd, length)).at("result").at("value").is_number());
            }
        }
        if (c.Closes) {
            char byte = 0;
            boost::system::error_code ec;
            socket.read_some(boost::asio::buffer(&byte, 1), ec);
            EXPECT_EQ(ec, boost::asio::error::eof);
        }
    }
}

// Requests sent one after another without waiting (pipelined) are answered in their
// order, each once, a write among them too: what came after a body stays for the next.
TEST(HttpTest, PipelinedRequestsAreAnsweredInOrder)
{
    TServerProcess server;
    const std::string load = R"({"jsonrpc":"2.0","method":"getContasInf","params":[4],"id":"a"})";
    const std::string number = R"({"jsonrpc":"2.0","method":"getPrxOutrasInf","id":"b"})";
    auto post = [](const std::string& body) {
        return "POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    // A reply that never comes fails the read instead of holding the test.
    const timeval wait{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    boost::asio::write(socket, boost::asio::buffer(post(load) + post(number) + post(load) + post(number)));
    std::string in;
    std::string ids;
    for (int reply = 0; reply < 4; ++reply) {
        const std::size_t headEnd = boost::asio::read_until(socket, boost::asio::dynamic_buffer(in), "\r\n\r\n");
        const std::string head = in.substr(0, headEnd);
        ASSERT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        const std::size_t length = std::stoul(head.substr(head.find("Content-Length: ") + 16));
        if (in.size() < headEnd + length)
            boost::asio::read(socket, boost::asio::dynamic_buffer(in),
                              boost::asio::transfer_exactly(headEnd + length - in.size()));
        ids += json::value_to<std::string>(json::parse(in.substr(headEnd, length)).at("id"));
        in.erase(0, headEnd + length);
    }
    EXPECT_EQ(ids, "abab");
}

TEST(HttpTest, IdleConnectionIsClosed)
{
    TServerProcess server(Options([](TServerOptions& o) { o.ExtraArgs = {"--timeout-ms", "200"}; }));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    const std::string partial = "POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{";
    boost::asio::write(socket, boost::asio::buffer(partial));
    char buf[64];
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(buf), ec);  // blocks until the server gives up
    EXPECT_EQ(ec, boost::asio::error::eof);
    TTestClient client(server.Port());
    EXPECT_EQ(client.Post(kPrx).Status, 200);
}

TEST(HttpTest, SigtermStopsCleanly)
{
    TServerProcess server;
    TTestClient client(server.Port());
    EXPECT_EQ(client.Post(kPrx).Status, 200);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.Log().find("stopped"), std::string::npos);
}

TEST(HttpTest, HelpAndMigrate)
{
    for (const char* command : {"serve", "init-demo", "migrate"}) {
        std::string output;
        EXPECT_EQ(TServerProcess::RunTool({command, "--help"}, &output), 0);
        EXPECT_NE(output.find(std::string("usage: ger17900-server ") + command), std::string::npos) << output;
    }
    TServerProcess demo(Options([](TServerOptions& o) { o.Start = false; }));
    std::string first, second;
    EXPECT_EQ(TServerProcess::RunTool({"migrate", "--db", demo.Db()}, &first), 0);
    EXPECT_EQ(TServerProcess::RunTool({"migrate", "--db", demo.Db()}, &second), 0);
    EXPECT_EQ(second, "schema version 7 (was 7)\n");
    std::string again;
    EXPECT_NE(TServerProcess::RunTool({"init-demo", demo.DbFile()}, &again), 0);
    demo.Start();
    TTestClient client(demo.Port());
    EXPECT_TRUE(client.Value("getInformacoes", {"01", "2015-12-31T00:00:00"}).at("ok").as_bool());
}

}  // namespace
