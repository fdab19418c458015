// SQLite's group commit on a real file: every caller learns its own outcome, a job that
// throws is undone alone, and a group whose transaction fails stores nothing and fails
// every job that had not failed on its own. PostgreSQL's transaction runner on a real
// cluster: the jobs of one queue run one after another, in order, beside the others.

#include "server/callpool.h"
#include "server/writeexecutor.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_db.h"

#include <future>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class WriteQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_pool = OpenDbPool(m_db.Uri());
        m_pool->Acquire()->ExecuteScript("CREATE TABLE T (N INTEGER PRIMARY KEY)");
        m_queue = std::make_unique<TGroupCommit>(*m_pool);
    }
    void TearDown() override
    {
        m_queue.reset();
        m_pool.reset();
    }

    /// Submits `work` and waits for its group's commit; what failed the job is thrown.
    void Run(const IWriteExecutor::TWork& work)
    {
        std::promise<void> outcome;
        auto committed = outcome.get_future();
        m_queue->Submit(work, [&outcome](std::exception_ptr error) {
            if (error)
                outcome.set_exception(std::move(error));
            else
                outcome.set_value();
        });
        committed.get();
    }

    void Insert(IDbConnection& c, std::int64_t n) { c.Execute("INSERT INTO T (N) VALUES ($1)", {n}); }

    std::string Stored()
    {
        std::string text;
        for (const DbRow& r : m_pool->Acquire()->Query("SELECT N FROM T ORDER BY N", {}))
            text += std::to_string(static_cast<long long>(DbAsDouble(r[0]))) + ";";
        return text;
    }

    TTempDb m_db;  // declared first: removed after the pool has closed the file
    std::unique_ptr<TDbPool> m_pool;
    std::unique_ptr<TGroupCommit> m_queue;
};

TEST_F(WriteQueueTest, ConcurrentJobsAreAllStoredAndAThrowingOneIsUndoneAlone)
{
    constexpr int kThreads = 16;
    std::vector<std::string> outcome(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            try {
                Run([&](IDbConnection& c) {
                    Insert(c, 100 + t);
                    Insert(c, 200 + t);
                    if (t % 4 == 3)
                        throw std::runtime_error("refused " + std::to_string(t));
                });
                outcome[t] = "stored";
            } catch (const std::runtime_error& e) {
                outcome[t] = e.what();
            }
        });
    for (auto& th : threads)
        th.join();
    std::string want;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(outcome[t], t % 4 == 3 ? "refused " + std::to_string(t) : "stored") << t;
    for (int base : {100, 200})
        for (int t = 0; t < kThreads; ++t)
            if (t % 4 != 3)
                want += std::to_string(base + t) + ";";
    EXPECT_EQ(Stored(), want);
    // A constraint failure in a job is that job's own, too.
    EXPECT_THROW(Run([&](IDbConnection& c) { Insert(c, 100); }), EDbConstraint);
    Run([&](IDbConnection& c) { Insert(c, 1); });
    EXPECT_EQ(Stored(), "1;" + want);
    // A job that asks to run again starts afresh in a new savepoint: what its first
    // run wrote is gone; one that keeps asking fails after the last attempt.
    int runs = 0;
    Run([&](IDbConnection& c) {
        Insert(c, 2 + runs);
        if (++runs == 1)
            throw ERunAgain("again");
    });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(Stored(), "1;3;" + want);
    runs = 0;
    EXPECT_THROW(Run([&](IDbConnection& c) {
                     Insert(c, 50 + runs++);
                     throw ERunAgain("again");
                 }),
                 ERunAgain);
    EXPECT_EQ(runs, IWriteExecutor::kMaxAttempts);
    EXPECT_EQ(Stored(), "1;3;" + want);
}

TEST_F(WriteQueueTest, AGroupWhoseTransactionFailsStoresNothingAndReportsNoSuccess)
{
    // The work ends the group's transaction under the queue: its savepoint is gone, so
    // the group cannot be completed. Its row must not be stored nor reported stored.
    EXPECT_THROW(Run([&](IDbConnection& c) {
                     Insert(c, 7);
                     c.Execute("ROLLBACK", {});
                 }),
                 EDbError);
    EXPECT_EQ(Stored(), "");
    // The queue goes on with the next group.
    Run([&](IDbConnection& c) { Insert(c, 8); });
    EXPECT_EQ(Stored(), "8;");
}

TEST_F(WriteQueueTest, ALogThatCouldNotBeSyncedFailsEveryLaterJobUntilARestart)
{
    Run([&](IDbConnection& c) { Insert(c, 1); });
    // The log out of its name for one group: that group's sync cannot be made, and it
    // is not reported done.
    const std::string wal = m_db.File() + "-wal";
    std::filesystem::rename(wal, wal + ".away");
    EXPECT_THROW(Run([&](IDbConnection& c) { Insert(c, 2); }), EDbError);
    std::filesystem::rename(wal + ".away", wal);
    // The log is back, but what was written since the failure cannot be known durable:
    // every later job fails too, until the executor is made anew.
    EXPECT_THROW(Run([&](IDbConnection& c) { Insert(c, 3); }), EDbError);
    m_queue = std::make_unique<TGroupCommit>(*m_pool);
    Run([&](IDbConnection& c) { Insert(c, 4); });
    EXPECT_EQ(Stored().substr(0, 2), "1;");
}

TEST_F(WriteQueueTest, APostedJobIsCompletedOnlyOnceItIsCommittedAndNothingQueuedIsLostAtTheEnd)
{
    // Each completion reads, on a connection of its own, whether its row is stored for
    // everyone: it must be, since a reply may go out at once.
    constexpr int kJobs = 200;
    std::mutex mutex;
    std::vector<std::string> seen(kJobs);
    std::atomic<int> done{0};
    for (int i = 0; i < kJobs; ++i)
        m_queue->Submit(
            [this, i](IDbConnection& c) {
                Insert(c, i);
                if (i % 50 == 7)
                    throw std::runtime_error("refused");
            },
            [&, i](const std::exception_ptr& error) {
                std::string what = "stored";
                if (error)
                    what = "refused";
                const bool visible =
                    !m_pool->Acquire()->Query("SELECT N FROM T WHERE N = $1", {std::int64_t{i}}).empty();
                if (visible != !error)
                    what += visible ? " but visible" : " but not visible";
                std::lock_guard lock(mutex);
                seen[i] = what;
                ++done;
            });
    // The queue goes with jobs still queued: they are written, and completed, first.
    m_queue.reset();
    EXPECT_EQ(done, kJobs);
    for (int i = 0; i < kJobs; ++i)
        EXPECT_EQ(seen[i], i % 50 == 7 ? "refused" : "stored") << i;
}

// The jobs of one queue wait for each other in the server, and those that waited go in
// one transaction, each in a savepoint: one that throws is undone alone, one that asks to
// run again runs again, and the rest are stored.
TEST(TransactionRunnerTest, TheJobsOfAQueueRunOneAfterAnotherInOrderEachUndoneAlone)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    auto pool = OpenDbPool(pg.CreateDatabase("runner"));
    pool->Acquire()->ExecuteScript("CREATE TABLE T (Q TEXT, N INTEGER)");
    constexpr int kJobs = 12;
    auto refused = [](int i) { return i % 5 == 3; };
    std::mutex mutex;
    std::map<std::string, int> running;
    std::map<std::string, std::vector<int>> order;
    std::map<std::string, std::string> outcomes;
    std::set<std::pair<std::string, int>> ranAgain;
    int most = 0, mostInOneQueue = 0, total = 0;
    {
        TCallPool calls(8);
        TTransactionRunner runner(*pool, calls);
        for (int i = 0; i < kJobs; ++i)
            for (const std::string queue : {"a", "b"})
                runner.Submit(
                    [&, i, queue](IDbConnection& c) {
                        {
                            std::lock_guard lock(mutex);
                            mostInOneQueue = std::max(mostInOneQueue, ++running[queue]);
                            most = std::max(most, ++total);
                            order[queue].push_back(i);
                        }
                        c.Execute("INSERT INTO T (Q, N) VALUES ($1, $2)", {queue, std::int64_t{i}});
                        std::this_thread::sleep_for(std::chrono::milliseconds(3));
                        std::lock_guard lock(mutex);
                        --running[queue];
                        --total;
                        if (refused(i))
                            throw std::runtime_error("refused");
                        if (i % 4 == 1 && ranAgain.emplace(queue, i).second)
                            throw ERunAgain("once more");
                    },
                    [&, i, queue](const std::exception_ptr& error) {
                        std::lock_guard lock(mutex);
                        outcomes[queue] += std::to_string(i) + (error ? "x " : " ");
                    },
                    IWriteExecutor::TJobKind::Transaction, queue);
    }  // the runner waits for its jobs
    EXPECT_EQ(mostInOneQueue, 1);
    EXPECT_EQ(most, 2) << "the two queues ran beside each other";
    std::string expectedOutcomes, expectedRows;
    std::vector<int> expectedOrder;
    for (int i = 0; i < kJobs; ++i) {
        expectedOutcomes += std::to_string(i) + (refused(i) ? "x " : " ");
        expectedOrder.push_back(i);
        if (i % 4 == 1)
            expectedOrder.push_back(i);  // run again
        if (!refused(i))
            expectedRows += std::to_string(i) + ";";
    }
    for (const char* queue : {"a", "b"}) {
        SCOPED_TRACE(queue);
        EXPECT_EQ(order[queue], expectedOrder);
        EXPECT_EQ(outcomes[queue], expectedOutcomes);
        std::string rows;
        for (const DbRow& r : pool->Acquire()->Query("SELECT N FROM T WHERE Q = $1 ORDER BY N", {std::string(queue)}))
            rows += std::to_string(static_cast<long long>(DbAsDouble(r[0]))) + ";";
        EXPECT_EQ(rows, expectedRows);
    }
}

}  // namespace
