#include "server/writequeue.h"

#include <exception>

/// One write transaction waiting its turn.
struct TWriteQueue::TJob {
    const std::function<void(IDbConnection&)>& Work;
    std::exception_ptr Error;
    bool Done = false;
};

void TWriteQueue::Run(const std::function<void(IDbConnection&)>& work)
{
    TJob job{work, {}, false};
    std::unique_lock lock(m_mutex);
    m_queue.push_back(&job);
    while (!job.Done) {
        if (m_leading) {
            m_cv.wait(lock);
            continue;
        }
        m_leading = true;
        std::vector<TJob*> group;
        while (!m_queue.empty() && group.size() < kMaxGroup) {
            group.push_back(m_queue.front());
            m_queue.pop_front();
        }
        lock.unlock();
        RunGroup(group);
        lock.lock();
        for (TJob* j : group)
            j->Done = true;
        m_leading = false;
        m_cv.notify_all();
    }
    lock.unlock();
    if (job.Error)
        std::rethrow_exception(job.Error);
}

void TWriteQueue::RunGroup(std::vector<TJob*>& group)
{
    try {
        auto lease = m_pool.Acquire();
        IDbConnection& c = *lease;
        c.BeginWrite();
        for (TJob* job : group) {
            c.Execute("SAVEPOINT DELTA", {});
            try {
                job->Work(c);
                c.Execute("RELEASE DELTA", {});
            } catch (...) {
                c.Execute("ROLLBACK TO DELTA", {});
                c.Execute("RELEASE DELTA", {});
                job->Error = std::current_exception();
            }
        }
        // A group that wrote nothing commits nothing: no page, no fsync.
        c.Commit();
    } catch (...) {
        // Nothing of the group is stored: every job whose own work did not throw
        // fails with the storage error.
        for (TJob* job : group)
            if (!job->Error)
                job->Error = std::current_exception();
    }
}
