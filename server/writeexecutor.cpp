#include "server/writeexecutor.h"

#include "server/callpool.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

/// `error` holds an exception of type E: a job that asked to run again (ERunAgain), or one
/// that the database ended to break a deadlock (EDbRetry).
template <class E>
bool Holds(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// The pause before a job that PostgreSQL ended to break a deadlock or a serialization
/// failure runs again: short, growing, and different per thread.
void PauseBeforeRetry(int attempt)
{
    thread_local std::minstd_rand jitter(
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
    std::this_thread::sleep_for(std::chrono::microseconds(500 * attempt + jitter() % 2000));
}

/// Runs a job of a group in a savepoint of its own on `c`: what it throws undoes what it
/// wrote alone, and it runs again, a bounded number of times, when it asks to or the
/// database ended it to break a deadlock. Answers what failed it, if anything; a broken
/// link ends the whole group and is thrown.
std::exception_ptr RunInSavepoint(IDbConnection& c, const IWriteExecutor::TWork& work)
{
    for (int attempt = 1;; ++attempt) {
        c.Send("SAVEPOINT JOB", {});
        try {
            work(c);
            // What the job held back goes now, so that its failure is its own.
            c.Execute("RELEASE JOB", {});
            return nullptr;
        } catch (const EDbBroken&) {
            throw;
        } catch (...) {
            c.Execute("ROLLBACK TO JOB", {});
            c.Send("RELEASE JOB", {});
            std::exception_ptr error = std::current_exception();
            if (attempt >= IWriteExecutor::kMaxAttempts)
                return error;
            if (Holds<EDbRetry>(error))
                PauseBeforeRetry(attempt);
            else if (!Holds<ERunAgain>(error))
                return error;
        }
    }
}

}  // namespace

std::unique_ptr<IWriteExecutor> MakeWriteExecutor(TDbPool& pool, TCallPool& calls)
{
    if (pool.Kind() == TDbKind::Sqlite)
        return std::make_unique<TGroupCommit>(pool);
    return std::make_unique<TTransactionRunner>(pool, calls);
}

TGroupCommit::TGroupCommit(TDbPool& pool) : m_pool(pool), m_writer([this] { Write(); })
{
    for (int i = 0; i < kSyncers; ++i)
        m_syncers.emplace_back([this] { Sync(); });
}

TGroupCommit::~TGroupCommit()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
    {
        std::lock_guard lock(m_mutex);
        m_writerDone = true;
    }
    m_synced.notify_all();
    for (std::thread& syncer : m_syncers)
        syncer.join();
    m_connection.reset();
}

void TGroupCommit::Submit(TWork work, TDone done, TJobKind, std::string)
{
    bool wasIdle = false;
    {
        std::lock_guard lock(m_mutex);
        wasIdle = m_queue.empty();
        m_queue.push_back({std::move(work), std::move(done), {}});
    }
    // The writer sleeps only when it found nothing queued.
    if (wasIdle)
        m_wake.notify_one();
}

void TGroupCommit::Write()
{
    std::vector<TJob> group;
    group.reserve(kMaxGroup);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty())
            return;  // stopping, and everything queued is written
        while (!m_queue.empty() && group.size() < kMaxGroup) {
            group.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        lock.unlock();
        WriteGroup(group);
        // The syncer makes the group durable and tells its jobs; the next group is
        // written meanwhile.
        lock.lock();
        m_committedGroups.push_back({++m_committedSeq, std::move(group)});
        lock.unlock();
        m_synced.notify_one();
        group = {};
        group.reserve(kMaxGroup);
        lock.lock();
    }
}

void TGroupCommit::Sync()
{
    std::vector<TCommitted> durable;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_synced.wait(
            lock, [this] { return m_committedSeq > m_syncStartedUpTo || (m_writerDone && m_committedGroups.empty()); });
        if (m_committedSeq == m_syncStartedUpTo)
            return;  // the writer is done, and every group it committed is told
        // This sync covers every group committed up to now.
        const std::uint64_t from = m_syncStartedUpTo;
        const std::uint64_t upTo = m_syncStartedUpTo = m_committedSeq;
        bool stored = false;
        for (const TCommitted& group : m_committedGroups)
            if (group.Seq > from)
                for (const TJob& job : group.Jobs)
                    stored = stored || !job.Error;
        lock.unlock();
        const std::exception_ptr failed = stored ? SyncLog() : nullptr;
        lock.lock();
        // The groups it covers that a sync begun later has not told already.
        while (!m_committedGroups.empty() && m_committedGroups.front().Seq <= upTo) {
            durable.push_back(std::move(m_committedGroups.front()));
            m_committedGroups.pop_front();
        }
        lock.unlock();
        for (TCommitted& group : durable)
            for (TJob& job : group.Jobs) {
                job.Work = nullptr;  // what it refers to may go with the completion
                if (!job.Error)
                    job.Error = failed;
                job.Done(std::move(job.Error));
            }
        durable.clear();
        lock.lock();
        // The writer may be done now that this one has told its groups.
        m_synced.notify_all();
    }
}

std::exception_ptr TGroupCommit::SyncLog()
{
    // After a failed sync the kernel may have dropped the pages it could not write and
    // report the next sync as done, and a log missing under its name is no log to trust:
    // nothing written since can be known durable, so every later sync fails too, until
    // the server is started again.
    {
        std::lock_guard lock(m_syncMutex);
        if (m_syncFailure)
            return m_syncFailure;
    }
    // The log is the database's file with "-wal", opened by name for each sync, so that
    // the file synced is the one under that name now. The two syncers sync at once.
    const int fd = ::open(m_walPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int rc = fd < 0 ? -1 : ::fdatasync(fd);
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    std::lock_guard lock(m_syncMutex);
    if (m_syncFailure || rc == 0)
        return m_syncFailure;  // a sync that ended after another failed is no proof
    m_syncFailure = std::make_exception_ptr(EDbError("SQLite: cannot " + std::string(fd < 0 ? "open" : "sync") +
                                                     " the log " + m_walPath + ": " + std::strerror(error) +
                                                     "; no write is taken until the server is restarted"));
    return m_syncFailure;
}

void TGroupCommit::WriteGroup(std::vector<TJob>& group)
{
    try {
        // The writer keeps its connection from group to group: its pages and prepared
        // statements stay warm. One that failed a group goes back to the pool, which
        // rolls it back or drops it, and the next group takes another.
        if (!m_connection) {
            m_connection.emplace(m_pool.Acquire());
            IDbConnection& c = **m_connection;
            // Its commits do not sync the log: the syncer does, before any job is told.
            // (A checkpoint, which its commits run as the log grows, syncs the log
            // before it copies pages into the database, and the database after.)
            c.ExecuteScript("PRAGMA synchronous=NORMAL");
            std::lock_guard lock(m_mutex);
            for (const DbRow& db : c.Query("PRAGMA database_list", {}))
                if (DbAsText(db.at(1)) == "main")
                    m_walPath = DbAsText(db.at(2)) + "-wal";
        }
        IDbConnection& c = **m_connection;
        c.BeginWrite();
        for (TJob& job : group)
            job.Error = RunInSavepoint(c, job.Work);
        // SQLite writes no page and makes no fsync for a transaction that changed
        // nothing (every job refused, or none wrote).
        c.Commit();
    } catch (...) {
        m_connection.reset();
        // Nothing of the group is stored: every job whose own work did not throw
        // fails with the storage error.
        for (TJob& job : group)
            if (!job.Error)
                job.Error = std::current_exception();
    }
}

TTransactionRunner::TTransactionRunner(TDbPool& pool, TCallPool& calls) : m_pool(pool), m_calls(calls) {}

TTransactionRunner::~TTransactionRunner()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_running == 0; });
}

void TTransactionRunner::Submit(TWork work, TDone done, TJobKind kind, std::string queue)
{
    TJob job{std::move(work), std::move(done), kind, {}};
    if (queue.empty() || kind != TJobKind::Transaction) {
        {
            std::lock_guard lock(m_mutex);
            ++m_running;
        }
        m_calls.Post([this, job = std::move(job)]() mutable {
            job.Error = Run(job.Work, job.Kind);
            Finish(job);
            Ended(1);
        });
        return;
    }
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        ++m_running;
        // A queue is in the map while its jobs run: the first job starts it.
        auto [it, added] = m_queues.try_emplace(queue);
        first = added;
        it->second.push_back(std::move(job));
    }
    if (first)
        m_calls.Post([this, queue = std::move(queue)] { RunQueue(queue); });
}

void TTransactionRunner::Finish(TJob& job)
{
    job.Work = nullptr;  // what it refers to may go with the completion
    job.Done(std::move(job.Error));
    job.Done = nullptr;
}

void TTransactionRunner::Ended(std::size_t jobs)
{
    std::lock_guard lock(m_mutex);
    m_running -= jobs;
    if (m_running == 0)
        m_idle.notify_all();
}

void TTransactionRunner::RunQueue(const std::string& queue)
{
    std::vector<TJob> group;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            auto it = m_queues.find(queue);
            if (it->second.empty()) {
                m_queues.erase(it);
                return;
            }
            while (!it->second.empty() && group.size() < kMaxGroup) {
                group.push_back(std::move(it->second.front()));
                it->second.pop_front();
            }
        }
        // A job alone needs no savepoint: a transaction of its own, one round trip less.
        if (group.size() == 1)
            group[0].Error = Run(group[0].Work, group[0].Kind);
        else
            RunGroup(group);
        for (TJob& job : group)
            Finish(job);
        Ended(group.size());
        group.clear();
    }
}

void TTransactionRunner::RunGroup(std::vector<TJob>& group)
{
    bool broke = false;
    for (;;) {
        for (TJob& job : group)
            job.Error = nullptr;
        bool committing = false;
        std::exception_ptr failure;
        try {
            auto lease = broke ? m_pool.AcquireNew() : m_pool.Acquire();
            IDbConnection& c = *lease;
            c.BeginWrite();
            for (TJob& job : group)
                job.Error = RunInSavepoint(c, job.Work);
            committing = true;
            c.Commit();
            return;
        } catch (const EDbBroken&) {
            // Before the commit nothing of the group was stored: it runs once more on a
            // new connection. During the commit the outcome is unknown.
            if (!committing && !broke) {
                broke = true;
                continue;
            }
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        // Nothing of the group is known stored: every job whose own work did not
        // throw fails with the storage error.
        for (TJob& job : group)
            if (!job.Error)
                job.Error = failure;
        return;
    }
}

std::exception_ptr TTransactionRunner::Run(const TWork& work, TJobKind kind)
{
    const bool transaction = kind == TJobKind::Transaction;
    bool broke = false;
    for (int attempt = 1;; ++attempt) {
        bool committing = false;
        try {
            // A connection handed back inside the transaction is rolled back by the pool.
            auto lease = broke ? m_pool.AcquireNew() : m_pool.Acquire();
            IDbConnection& c = *lease;
            if (transaction)
                c.BeginWrite();
            work(c);
            committing = transaction;
            if (transaction)
                c.Commit();
            return nullptr;
        } catch (const ERunAgain&) {
            if (attempt >= kMaxAttempts)
                return std::current_exception();
        } catch (const EDbRetry&) {
            // PostgreSQL ended the transaction to break a deadlock or a serialization
            // failure: nothing of it was applied, so it runs again, a bounded number of
            // times, after a short pause that grows and differs per attempt.
            if (attempt >= kMaxAttempts)
                return std::current_exception();
            PauseBeforeRetry(attempt);
        } catch (const EDbBroken&) {
            // The link broke before the commit was asked for: nothing of the job was
            // stored, so it runs once more on a new connection. A break during the
            // commit leaves the outcome unknown; a client's resend is then harmless (a
            // change already stored does nothing).
            if (committing || broke)
                return std::current_exception();
            broke = true;
        } catch (...) {
            return std::current_exception();
        }
    }
}
