#pragma once
// Where every write transaction of the server runs: one executor per back end, so a
// save, an issued number, a copy of a year, an import and a stored profile take the
// same path on each.
//
//   SQLite      TGroupCommit: one writer thread. The jobs queued while one group is
//               being written are applied together in the next one, each inside its
//               own savepoint, so a refused job is undone alone and one fsync covers
//               the group; SQLite then has exactly one writer in the server. A
//               group's commit writes its pages to the log (the WAL) without waiting
//               for the disk; a syncer thread then makes the log durable (fdatasync)
//               and only then tells the group's jobs, while the writer already writes
//               the next group (and the other syncer begins the sync of that one). So a change is visible to other
//               readers up to one sync before it is durable (a crash then loses it, and nobody was told it was stored;
//               an acknowledged change that read it is in a later sync, which covers it too).
//   PostgreSQL  TTransactionRunner: each job is a transaction of its own on a call
//               thread (TCallPool), run again when the database ends it to break a
//               deadlock or a serialization failure, and once more on a new
//               connection when the link broke before the commit was asked for. The
//               jobs of one queue (the lines deltas of one company and date, which
//               would all wait for its counter's row lock) run one after another
//               instead: those waiting when one ends go together in one transaction,
//               each in a savepoint of its own, as SQLite's groups do.
//
// A job's completion is told only once its work is committed and durable (or the job
// failed): a reply is never sent for a change that is not yet durable, and a crash before the
// commit loses only work that nobody was told was done. No lock of the executor is
// held while a completion runs or is dropped.

#include "server/dbconnection.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TCallPool;

/// Thrown by a job's work to be run again from the start in a fresh transaction (its
/// checks saw a state that a constraint then refused: run again they see the winner).
/// Run again at most IWriteExecutor::kMaxAttempts times in all, like EDbRetry.
class ERunAgain : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IWriteExecutor {
public:
    /// Attempts of a job whose work the database ended (EDbRetry) or that asked to be
    /// run again (ERunAgain).
    static constexpr int kMaxAttempts = 5;

    /// A job's work, run inside a write transaction (or a savepoint of one) on `c`;
    /// what it throws undoes everything it wrote. It may run more than once.
    using TWork = std::function<void(IDbConnection& c)>;
    /// A job's completion: null once its work is committed, else what failed it. It
    /// must be short (hand the outcome on) and must not throw.
    using TDone = std::function<void(std::exception_ptr error)>;

    /// How a job's statements make it whole.
    enum class TJobKind {
        /// One transaction for all of them.
        Transaction,
        /// Each statement whole by itself, and harmless to run again when the link
        /// broke under it (a number taken from a sequence and recorded): PostgreSQL runs
        /// it without a transaction of its own, one round trip a statement; SQLite in the
        /// group as any job.
        Statements,
    };

    virtual ~IWriteExecutor() = default;
    /// Queues the job and returns at once (or, without call threads on PostgreSQL, once
    /// it is done); `done` is called exactly once, on the executor's thread. Jobs of the
    /// same non-empty `queue` (the rows whose lock they would all wait for first) run one
    /// after another on PostgreSQL, in the order submitted: they wait in the server
    /// instead of in the database, where each waiter costs the lock manager and a
    /// connection; SQLite runs every job one after another anyway.
    virtual void Submit(TWork work, TDone done, TJobKind kind = TJobKind::Transaction, std::string queue = {}) = 0;
};

/// The executor of the pool's back end: a group commit on SQLite, a transaction runner
/// on PostgreSQL over `calls`.
std::unique_ptr<IWriteExecutor> MakeWriteExecutor(TDbPool& pool, TCallPool& calls);

class TGroupCommit final : public IWriteExecutor {
public:
    static constexpr std::size_t kMaxGroup = 64;

    explicit TGroupCommit(TDbPool& pool);
    /// Writes what is queued, then stops the writer thread.
    ~TGroupCommit() override;
    TGroupCommit(const TGroupCommit&) = delete;
    TGroupCommit& operator=(const TGroupCommit&) = delete;

    /// What `work` throws is `done`'s error, after its savepoint was undone; the rest of
    /// the group goes on. When the group's transaction itself fails (begin, a savepoint,
    /// the commit), nothing of the group is stored and every job whose work had not
    /// thrown gets that failure.
    void Submit(TWork work, TDone done, TJobKind kind = TJobKind::Transaction, std::string queue = {}) override;

private:
    struct TJob {
        TWork Work;
        TDone Done;
        std::exception_ptr Error;
    };
    void Write();
    void WriteGroup(std::vector<TJob>& group);
    /// Makes the committed groups durable and calls their jobs' completions: a sync
    /// begun after a group's commit covers it (and every group before it), so a group
    /// committed while a sync runs has one of its own begin at once, on another syncer.
    void Sync();
    static constexpr int kSyncers = 2;
    /// fdatasync of the log; what failed it.
    std::exception_ptr SyncLog();
    TDbPool& m_pool;
    /// The writer's connection, kept between groups (touched by the writer only).
    std::optional<TDbPool::Lease> m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_synced;  ///< wakes the syncers
    std::deque<TJob> m_queue;
    /// A group committed, not yet known durable (its jobs not yet told).
    struct TCommitted {
        std::uint64_t Seq = 0;
        std::vector<TJob> Jobs;
    };
    std::deque<TCommitted> m_committedGroups;  ///< in the order of their commits
    std::uint64_t m_committedSeq = 0;          ///< the last group committed
    std::uint64_t m_syncStartedUpTo = 0;       ///< the last group a sync began after
    std::string m_walPath;                     ///< the log's file, set by the writer before its first group
    /// The first failed sync: every later one fails with it (SyncLog, under m_syncMutex).
    std::exception_ptr m_syncFailure;
    std::mutex m_syncMutex;
    bool m_stopping = false;
    bool m_writerDone = false;
    std::thread m_writer;                ///< started once the members it uses are there
    std::vector<std::thread> m_syncers;  ///< likewise
};

class TTransactionRunner final : public IWriteExecutor {
public:
    TTransactionRunner(TDbPool& pool, TCallPool& calls);
    /// Waits for the jobs submitted to end.
    ~TTransactionRunner() override;
    TTransactionRunner(const TTransactionRunner&) = delete;
    TTransactionRunner& operator=(const TTransactionRunner&) = delete;

    void Submit(TWork work, TDone done, TJobKind kind = TJobKind::Transaction, std::string queue = {}) override;

private:
    static constexpr std::size_t kMaxGroup = 64;
    struct TJob {
        TWork Work;
        TDone Done;
        TJobKind Kind = TJobKind::Transaction;
        std::exception_ptr Error;
    };
    /// Calls the job's completion with its outcome.
    static void Finish(TJob& job);
    /// `jobs` ended (their completions called).
    void Ended(std::size_t jobs);
    /// Runs one job to its end: committed, or the failure that ends it.
    std::exception_ptr Run(const TWork& work, TJobKind kind);
    /// Runs the jobs of `queue` until none is left: those waiting when a group begins,
    /// up to kMaxGroup, go in one transaction (RunGroup).
    void RunQueue(const std::string& queue);
    /// One transaction for the group, each job in a savepoint of its own: a job that
    /// throws is undone alone (run again, when the database ended it to break a
    /// deadlock or it asked to), and one commit, one wait for the disk, covers them all.
    /// When the transaction fails, nothing of the group is stored and every job whose own
    /// work had not thrown gets that failure; a link that broke before the commit runs the
    /// group once more on a new connection.
    void RunGroup(std::vector<TJob>& group);

    TDbPool& m_pool;
    TCallPool& m_calls;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
    /// The jobs waiting in each queue that runs (a queue is here while it runs).
    std::unordered_map<std::string, std::deque<TJob>> m_queues;
};
