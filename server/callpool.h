#pragma once
// The call threads: where a call that takes long runs (a record over every company, a
// file to read), and on PostgreSQL every write transaction (TTransactionRunner), so
// that the threads serving connections never wait for them.

#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>

class TCallPool {
public:
    /// `threads` 0: a task runs at once on the thread that posts it (a command, a test).
    explicit TCallPool(int threads);
    /// Runs what is posted, then ends the threads.
    ~TCallPool();
    TCallPool(const TCallPool&) = delete;
    TCallPool& operator=(const TCallPool&) = delete;

    int Threads() const { return m_threads; }
    /// Runs `task` on a call thread; it must not throw.
    void Post(std::function<void()> task);

private:
    int m_threads;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
};
