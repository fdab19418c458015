#pragma once
// Group commit for SQLite: the write transactions (deltas, issued numbers) that arrive
// while one is running are applied together in the next one, each inside its own
// savepoint, so a refused delta is undone alone and one fsync covers the group. Every
// caller waits until its work is committed (or refused): a reply is never sent for a
// change that is not yet durable, and a crash before the commit loses only work that
// nobody was told was done.
//
// The callers take turns as the group's leader: the first caller that finds no group
// running takes up to kMaxGroup waiting jobs (its own among them), runs them in one
// transaction on a pooled connection and wakes the others when it is committed.

#include "server/dbconnection.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class TWriteQueue {
public:
    static constexpr std::size_t kMaxGroup = 64;

    explicit TWriteQueue(TDbPool& pool) : m_pool(pool) {}

    /// Runs `work` in the transaction of the next group, in a savepoint of its own, and
    /// returns once that transaction is committed. What `work` throws is thrown here,
    /// after its savepoint was undone; the rest of the group goes on. When the group's
    /// transaction itself fails (begin, a savepoint, the commit), nothing of the group is
    /// stored and every job whose work had not thrown throws that failure.
    void Run(const std::function<void(IDbConnection&)>& work);

private:
    struct TJob;
    void RunGroup(std::vector<TJob*>& group);

    TDbPool& m_pool;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<TJob*> m_queue;
    bool m_leading = false;
};
