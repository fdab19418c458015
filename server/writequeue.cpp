#include "server/writequeue.h"

#include <future>
#include <utility>

TWriteQueue::TWriteQueue(TDbPool& pool) : m_pool(pool), m_writer([this] { Write(); }) {}

TWriteQueue::~TWriteQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();
}

void TWriteQueue::Post(TWork work, TDone done)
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

void TWriteQueue::Run(const TWork& work)
{
    std::promise<void> outcome;
    auto committed = outcome.get_future();
    Post([&work](IDbConnection& c) { work(c); },
         [&outcome](std::exception_ptr error) {
             if (error)
                 outcome.set_exception(std::move(error));
             else
                 outcome.set_value();
         });
    committed.get();
}

void TWriteQueue::Write()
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
        for (TJob& job : group) {
            job.Work = nullptr;  // what it refers to may go with the completion
            job.Done(std::move(job.Error));
        }
        group.clear();
        lock.lock();
    }
}

void TWriteQueue::WriteGroup(std::vector<TJob>& group)
{
    try {
        auto lease = m_pool.Acquire();
        IDbConnection& c = *lease;
        c.BeginWrite();
        for (TJob& job : group) {
            c.Execute("SAVEPOINT DELTA", {});
            try {
                job.Work(c);
                c.Execute("RELEASE DELTA", {});
            } catch (...) {
                c.Execute("ROLLBACK TO DELTA", {});
                c.Execute("RELEASE DELTA", {});
                job.Error = std::current_exception();
            }
        }
        // A group that wrote nothing commits nothing: no page, no fsync.
        c.Commit();
    } catch (...) {
        // Nothing of the group is stored: every job whose own work did not throw
        // fails with the storage error.
        for (TJob& job : group)
            if (!job.Error)
                job.Error = std::current_exception();
    }
}
