// kill -9 during a burst of deltas: after a restart every delta is either
// wholly in the database or wholly absent, and the audit holds exactly the
// applied ones. SIGTERM during the same burst: the calls in flight are
// answered, so exactly the acknowledged deltas are stored.

#include "tests/server/testclient.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <csignal>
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

    /// Sends deltas that set every stored line to value k, k = 1, 2, ... until
    /// the server goes away.
    void Run(unsigned short port)
    {
        TTestClient c(port);
        try {
            for (int k = 1;; ++k) {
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

}  // namespace
