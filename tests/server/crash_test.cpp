// kill -9 during a burst of deltas: after a restart every delta is either
// wholly in the database or wholly absent, and the audit holds exactly the
// applied ones. SIGTERM during the same burst: the calls in flight are
// answered, so exactly the acknowledged deltas are stored.

#include "tests/server/testclient.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <set>
#include <thread>

namespace json = boost::json;

namespace {

enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

struct TWriter {
    const char* Company;
    const char* Date;
    std::atomic<int> Acked{0};
    json::array Rows;  // the company-year's stored lines as last acknowledged

    void Load(TTestClient& c)
    {
        Rows.clear();
        const json::value value = c.Value("getInformacoes", {Company, Date});
        for (auto& r : value.at("data").at("rows").as_array())
            if (r.as_array()[kNr].to_number<double>() != 0)
                Rows.push_back(r);
    }

    /// Sends deltas that set every stored line to value k, k = from, from + 1, ...
    /// until the server goes away.
    void Run(unsigned short port, int from = 1)
    {
        TTestClient c(port);
        try {
            for (int k = from;; ++k) {
                json::array changes, next;
                for (auto& r : Rows) {
                    json::array now = r.as_array();
                    now[kType] = "V";
                    now[kValue] = static_cast<double>(k);
                    changes.push_back(Change("update", r, now));
                    next.push_back(now);
                }
                auto value = c.Value("setOutrasInf", {Delta(LineFieldsJson(), changes)});
                if (!value.at("ok").as_bool())
                    return;
                Rows = next;
                Acked = k;
            }
        } catch (const std::exception&) {
            // The server was killed.
        }
    }
};

long long AuditCount(const std::string& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM LOGY672EMPR WHERE NMMETODO = 'setOutrasInf'", -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

class StopDuringBurstTest : public testing::TestWithParam<int> {};

TEST_P(StopDuringBurstTest, StoredDeltasAreWholeAndAudited)
{
    const bool graceful = GetParam() == SIGTERM;
    TServerProcess server;
    TTestClient client(server.Port());
    TWriter writers[2];
    writers[0].Company = "01";
    writers[0].Date = "2015-12-31T00:00:00";
    writers[1].Company = "02";
    writers[1].Date = "2019-12-31T00:00:00";
    for (auto& w : writers) {
        w.Load(client);
        ASSERT_GT(w.Rows.size(), 3u);
    }
    std::vector<std::thread> threads;
    for (auto& w : writers)
        threads.emplace_back([&w, port = server.Port()] { w.Run(port); });
    while (writers[0].Acked < 30 || writers[1].Acked < 30)
        std::this_thread::yield();
    if (graceful)
        EXPECT_EQ(server.Stop(), 0);
    else
        server.Kill();
    for (auto& t : threads)
        t.join();

    server.Start();
    TTestClient after(server.Port());
    long long applied = 0;
    for (auto& w : writers) {
        SCOPED_TRACE(w.Company);
        const int acked = w.Acked;
        w.Load(after);
        std::set<double> values;
        for (auto& r : w.Rows)
            values.insert(r.as_array()[kValue].to_number<double>());
        ASSERT_EQ(values.size(), 1u) << "a delta was applied in part";
        const double v = *values.begin();
        if (graceful)
            EXPECT_EQ(v, acked);
        else
            EXPECT_TRUE(v == acked || v == acked + 1) << "value " << v << ", acknowledged " << acked;
        applied += static_cast<long long>(v);
    }
    EXPECT_EQ(AuditCount(server.DbFile()), applied);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringBurstTest, testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm"); });

// kill -9 and SIGTERM in turn, cycle after cycle on one database while two clients
// save: after every restart each acknowledged delta is stored (SIGKILL may add the one
// in flight, never half of it), and the audit counts exactly the deltas stored.
// GER_CYCLES sets the number of cycles (default 6).
TEST(StopDuringBurstLoop, NothingAcknowledgedIsLostOverKillAndStopCycles)
{
    const char* env = std::getenv("GER_CYCLES");
    const int cycles = env ? std::max(1, std::atoi(env)) : 6;
    TServerProcess server;
    TWriter writers[2];
    writers[0].Company = "01";
    writers[0].Date = "2015-12-31T00:00:00";
    writers[1].Company = "02";
    writers[1].Date = "2019-12-31T00:00:00";
    std::vector<double> stored(2, 0);
    long long acknowledged = 0, inFlightStored = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const bool graceful = cycle % 2 == 1;
        TTestClient client(server.Port());
        for (auto& w : writers)
            w.Load(client);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < 2; ++i) {
            writers[i].Acked = static_cast<int>(stored[i]);
            threads.emplace_back(
                [&w = writers[i], port = server.Port(), from = static_cast<int>(stored[i]) + 1] { w.Run(port, from); });
        }
        for (std::size_t i = 0; i < 2; ++i)
            while (writers[i].Acked < stored[i] + 200)
                std::this_thread::yield();
        if (graceful)
            ASSERT_EQ(server.Stop(), 0);
        else
            server.Kill();
        for (auto& t : threads)
            t.join();
        server.Start();
        TTestClient after(server.Port());
        for (std::size_t i = 0; i < 2; ++i) {
            TWriter& w = writers[i];
            const int acked = w.Acked;
            w.Load(after);
            std::set<double> values;
            for (auto& r : w.Rows)
                values.insert(r.as_array()[kValue].to_number<double>());
            ASSERT_EQ(values.size(), 1u) << "a delta was applied in part";
            const double v = *values.begin();
            if (graceful)
                EXPECT_EQ(v, acked);
            else
                EXPECT_TRUE(v == acked || v == acked + 1) << "value " << v << ", acknowledged " << acked;
            acknowledged += static_cast<long long>(acked - stored[i]);
            inFlightStored += v > acked;
            stored[i] = v;
        }
        EXPECT_EQ(AuditCount(server.DbFile()), static_cast<long long>(stored[0] + stored[1]));
    }
    std::cout << "[ figures  ] " << cycles << " kill -9 / SIGTERM cycles: " << acknowledged
              << " acknowledged deltas, all stored; " << inFlightStored
              << " unacknowledged deltas stored whole (SIGKILL); audit rows = deltas stored\n";
}

}  // namespace
