// Loads on PostgreSQL share their reads of the stamps: the loads that come while a read
// runs wait for the next, begun after they came. So a load asked for after a save was
// acknowledged shows that save even when the read already running began before the save
// was committed.

#include "server/dbconnection.h"
#include "server/demodata.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

/// Holds each read of the stamps, once it has its rows, while the gate is closed.
class TGate {
public:
    void Close() { Set(true); }
    void Open() { Set(false); }
    void Pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        --m_held;
    }
    void WaitUntilHeld(int reads)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held >= reads; });
    }

private:
    void Set(bool closed)
    {
        std::lock_guard lock(m_mutex);
        m_closed = closed;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_held = 0;
};

class TGatedConnection final : public IDbConnection {
public:
    TGatedConnection(std::unique_ptr<IDbConnection> real, TGate& gate) : m_real(std::move(real)), m_gate(gate) {}
    TDbKind Kind() const override { return m_real->Kind(); }
    void ExecuteScript(std::string_view sql) override { m_real->ExecuteScript(sql); }
    std::vector<DbRow> Query(const std::string& sql, const DbParams& params) override
    {
        auto rows = m_real->Query(sql, params);
        if (sql.find("WITH ORDINALITY") != std::string::npos)
            m_gate.Pass();
        return rows;
    }
    std::int64_t Execute(const std::string& sql, const DbParams& params) override
    {
        return m_real->Execute(sql, params);
    }
    void Send(const std::string& sql, const DbParams& params) override { m_real->Send(sql, params); }
    void BeginWrite() override { m_real->BeginWrite(); }
    void Commit() override { m_real->Commit(); }
    void Rollback() override { m_real->Rollback(); }
    bool InTransaction() const override { return m_real->InTransaction(); }
    std::string Version() override { return m_real->Version(); }
    bool Broken() const override { return m_real->Broken(); }
    bool Usable() override { return m_real->Usable(); }

private:
    std::unique_ptr<IDbConnection> m_real;
    TGate& m_gate;
};

using TLoad = std::shared_ptr<const TLoadedLines>;

TEST(LoadBatch, ALoadAskedForAfterASaveWasAcknowledgedShowsItThoughTheReadRunningBeganBefore)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("loadbatch");
    {
        auto pool = OpenDbPool(db);
        auto conn = pool->Acquire();
        Migrate(*conn);
        CreateDemoData(*conn);
    }
    TGate gate;
    auto pool = OpenDbPool(db, {}, false, [&gate](std::unique_ptr<IDbConnection> real) {
        return std::make_unique<TGatedConnection>(std::move(real), gate);
    });
    TModuleOptions options;
    options.CallThreads = 8;
    TRdmOutrasInf module(*pool, options);
    ASSERT_TRUE(module.LoadsWait());
    auto load = [&module] {
        double date = EncodeDate(2015, 12, 31);
        return WaitFor<TLoad>([&](TDoneWith<TLoad> done) { module.LoadLinesLater("01", date, std::move(done)); });
    };
    const TLoad before = load();  // kept
    ASSERT_TRUE(before);
    const std::vector<TFieldDef>& fields = TRdmOutrasInf::LineFields();
    TRow old;
    for (const TRow& r : before->Data.Rows)
        if (std::get<double>(r[7]) != 0)
            old = r;
    ASSERT_FALSE(old.empty()) << "no stored line in the demo data";
    TRow now = old;
    now[5] = std::string("V");
    now[6] = std::get<double>(old[6]) + 1234.0;

    // The reader holds a read of the stamps made before the save.
    gate.Close();
    auto early = std::async(std::launch::async, load);
    gate.WaitUntilHeld(1);
    const TDeltaPacket delta{fields, {TChange{TChangeKind::ckUpdate, old, now}}};
    const std::string peer = "test";
    const TMethodReply saved =
        WaitFor<TMethodReply>([&](TSaveDone done) { module.setOutrasInf(delta, peer, std::move(done)); });
    ASSERT_TRUE(saved.Ok) << saved.Message;
    auto after = std::async(std::launch::async, load);
    // Given the time to wait beside the read running (were it answered by that one, it
    // would show the value from before the save).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Open();
    early.get();
    const TLoad shown = after.get();
    ASSERT_TRUE(shown);
    bool found = false;
    for (const TRow& r : shown->Data.Rows)
        if (r[7] == old[7]) {
            found = true;
            EXPECT_EQ(std::get<double>(r[6]), std::get<double>(now[6]));
        }
    EXPECT_TRUE(found);
}

}  // namespace
