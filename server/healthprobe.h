#pragma once
// Whether the storage answers, for GET /health: a thread of its own reads the schema
// version (one short statement through the pool, on a new connection after a broken
// one) every `Every`, so that /health itself never waits for the database and no
// caller, with or without the token, can make it run statements. The storage is
// taken as down when the last check failed or when a check has been running longer
// than `Timeout` (a database server that accepts no more connections, or answers
// nothing, is as unusable as one that refuses them).
//
// Locks: one mutex guards the state below; nothing but reading or writing it runs
// under it (the check runs outside it).

#include "server/dbconnection.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class THealthProbe {
public:
    using TClock = std::chrono::steady_clock;
    /// Told each time the state changes: up, and what failed when down.
    using TChanged = std::function<void(bool up, const std::string& reason)>;

    THealthProbe(TDbPool& pool, std::chrono::milliseconds every, std::chrono::milliseconds timeout,
                 TChanged changed = {});
    /// Stops the checks; waits for one that is running.
    ~THealthProbe();
    THealthProbe(const THealthProbe&) = delete;
    THealthProbe& operator=(const THealthProbe&) = delete;

    /// True while the storage answers.
    bool Up() const;

private:
    void Run();
    /// One check: empty when the storage answered, else what failed.
    std::string Check();

    TDbPool& m_pool;
    const std::chrono::milliseconds m_every;
    const std::chrono::milliseconds m_timeout;
    const TChanged m_changed;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_up = true;  ///< the server checked its database before serving
    bool m_checking = false;
    TClock::time_point m_checkStarted;
    bool m_brokenLast = false;  ///< the last check found its connection broken
    std::thread m_thread;
};
