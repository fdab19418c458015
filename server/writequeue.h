#pragma once
// Group commit for SQLite: the write transactions (deltas, issued numbers) queued while
// one group is being written are applied together in the next one, each inside its own
// savepoint, so a refused delta is undone alone and one fsync covers the group. A job's
// completion is told only once its group is committed (or the job refused): a reply is
// never sent for a change that is not yet durable, and a crash before the commit loses
// only work that nobody was told was done.
//
// The groups are written by a thread of the queue's own, one after another; a caller
// either waits for its job (Run) or hands over a completion and goes on (Post), so no
// thread is held while its job waits for its group's fsync.

#include "server/dbconnection.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWriteQueue {
public:
    static constexpr std::size_t kMaxGroup = 64;

    /// Work of one job, run in its savepoint on the group's connection.
    using TWork = std::function<void(IDbConnection&)>;
    /// A job's completion: null once its work is committed, else what failed it. Called
    /// on the queue's thread, after the group's commit; it must be short (hand the
    /// outcome on) and must not throw.
    using TDone = std::function<void(std::exception_ptr error)>;

    explicit TWriteQueue(TDbPool& pool);
    /// Writes what is queued, then stops the queue's thread.
    ~TWriteQueue();
    TWriteQueue(const TWriteQueue&) = delete;
    TWriteQueue& operator=(const TWriteQueue&) = delete;

    /// Queues `work` for the next group and returns at once; `done` is called once the
    /// group is committed. What `work` throws is `done`'s error, after its savepoint was
    /// undone; the rest of the group goes on. When the group's transaction itself fails
    /// (begin, a savepoint, the commit), nothing of the group is stored and every job
    /// whose work had not thrown gets that failure.
    void Post(TWork work, TDone done);
    /// Queues `work` as Post does and returns once its group is committed; what failed
    /// the job is thrown here.
    void Run(const TWork& work);

private:
    struct TJob {
        TWork Work;
        TDone Done;
        std::exception_ptr Error;
    };
    void Write();
    void WriteGroup(std::vector<TJob>& group);

    TDbPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<TJob> m_queue;
    bool m_stopping = false;
    std::thread m_writer;  ///< last: started once the members it uses are there
};
