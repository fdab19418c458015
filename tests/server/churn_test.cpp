// Many connections ending at once, against a real server process with many threads on
// each back end: bursts of malformed requests (each answered 400 and lingering), bursts
// of idle connections that time out together, and a churn of one-request connections
// ("Connection: close"), all at the same time. /health must answer throughout, and
// SIGTERM must end the server within its documented time (calls answered, then at most
// the 10 s given to a peer that never reads its reply). Every loop is bounded.

#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/// A plain TCP connection to the server; closed when it goes.
class TRawSocket {
public:
    TRawSocket(unsigned short port, std::chrono::milliseconds wait)
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0)
            return;
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~TRawSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    TRawSocket(TRawSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    TRawSocket(const TRawSocket&) = delete;
    TRawSocket& operator=(const TRawSocket&) = delete;
    TRawSocket& operator=(TRawSocket&&) = delete;

    bool Open() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) const
    {
        return m_fd >= 0 && send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    /// Everything until the server closes (or the wait runs out).
    std::string ReadAll() const
    {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = m_fd < 0 ? -1 : recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
};

/// The status of one GET /health on a new connection, 0 when none came within 3 s.
int HealthStatus(unsigned short port)
{
    TRawSocket s(port, 3s);
    if (!s.Send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"))
        return 0;
    const std::string reply = s.ReadAll();
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

/// Room for the connections of a burst on both sides (the server inherits it).
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 8192) {
        limit.rlim_cur = std::min<rlim_t>(8192, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class Churn : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        RaiseDescriptorLimit();
        TServerOptions options;
        if (GetParam() == "postgresql") {
            TPgCluster& pg = TPgCluster::Shared();
            if (!pg.Available())
                GTEST_SKIP() << pg.Reason();
            options.Db = pg.CreateDatabase("churn");
            std::string output;
            ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", options.Db}, &output), 0) << output;
        }
        // Many connection threads make sessions of one thread end while another sweeps;
        // the cap leaves room for every burst, so /health is never turned away.
        options.ExtraArgs = {"--threads",         "64",   "--timeout-ms", "500",
                             "--max-connections", "4096", "--log-level",  "warn"};
        m_server = std::make_unique<TServerProcess>(options);
    }

    std::unique_ptr<TServerProcess> m_server;
};

TEST_P(Churn, SessionsEndingTogetherNeverStopTheServer)
{
    const unsigned short port = m_server->Port();
    std::atomic<bool> done{false};
    std::atomic<int> healthChecks{0}, healthFailures{0};
    std::thread health([&] {
        while (!done) {
            const int status = HealthStatus(port);
            ++healthChecks;
            if (status != 200) {
                ++healthFailures;
                ADD_FAILURE() << "/health answered " << status;
            }
            std::this_thread::sleep_for(50ms);
        }
    });

    // Bursts of malformed requests: each connection is answered 400 and lingers for a
    // second, so a burst's sessions end together.
    std::thread malformed([&] {
        for (int round = 0; round < 4; ++round) {
            std::vector<TRawSocket> burst;
            for (int i = 0; i < 500; ++i) {
                burst.emplace_back(port, 2s);
                burst.back().Send("GARBAGE\r\n\r\n");
            }
            std::this_thread::sleep_for(1600ms);
        }
    });
    // A churn of connections that each carry one call and close.
    const std::string call =
        R"({"jsonrpc":"2.0","method":"getInformacoes","params":["01","2019-12-31T00:00:00"],"id":1})";
    std::atomic<int> calls{0}, answered{0};
    std::vector<std::thread> churners;
    const auto churnUntil = TClock::now() + 6s;
    for (int t = 0; t < 8; ++t)
        churners.emplace_back([&] {
            while (TClock::now() < churnUntil) {
                TRawSocket s(port, 5s);
                ++calls;
                s.Send("POST /GER17900.rdmOutrasInf HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(call.size()) + "\r\n\r\n" + call);
                answered += s.ReadAll().rfind("HTTP/1.1 200", 0) == 0;
            }
        });
    malformed.join();
    for (auto& t : churners)
        t.join();
    // Bursts of idle connections, timed out by the sweep together.
    for (int round = 0; round < 3; ++round) {
        std::vector<TRawSocket> burst;
        for (int i = 0; i < 400; ++i)
            burst.emplace_back(port, 2s);
        std::this_thread::sleep_for(900ms);
    }
    done = true;
    health.join();

    EXPECT_GT(healthChecks, 20);
    EXPECT_EQ(healthFailures, 0);
    EXPECT_EQ(answered, calls);
    EXPECT_EQ(HealthStatus(port), 200);

    const auto stopStart = TClock::now();
    EXPECT_EQ(m_server->Stop(), 0) << "the server did not end by itself on SIGTERM";
    EXPECT_LT(TClock::now() - stopStart, 12s);
}

INSTANTIATE_TEST_SUITE_P(Backends, Churn, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
