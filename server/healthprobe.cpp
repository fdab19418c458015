#include "server/healthprobe.h"

#include "server/schema.h"

THealthProbe::THealthProbe(TDbPool& pool, std::chrono::milliseconds every, std::chrono::milliseconds timeout,
                           TChanged changed)
    : m_pool(pool), m_every(every), m_timeout(timeout), m_changed(std::move(changed)), m_thread([this] { Run(); })
{}

THealthProbe::~THealthProbe()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

bool THealthProbe::Up() const
{
    std::lock_guard lock(m_mutex);
    if (m_checking && TClock::now() - m_checkStarted > m_timeout)
        return false;
    return m_up;
}

std::string THealthProbe::Check()
{
    try {
        auto lease = m_brokenLast ? m_pool.AcquireNew() : m_pool.Acquire();
        m_brokenLast = false;
        const auto rows = lease->Query("SELECT NRVERSAO FROM GERVERSAO WHERE NMOBJETO = $1", {std::string("Y672")});
        if (rows.empty() || DbAsDouble(rows[0][0]) != kSchemaVersion)
            return "the database's schema version is not this server's";
        return {};
    } catch (const std::exception& e) {
        m_brokenLast = true;
        return e.what();
    }
}

void THealthProbe::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, m_every, [this] { return m_stopping; });
        if (m_stopping)
            return;
        m_checking = true;
        m_checkStarted = TClock::now();
        lock.unlock();
        const std::string failure = Check();
        lock.lock();
        m_checking = false;
        const bool up = failure.empty();
        const bool changed = up != m_up;
        m_up = up;
        if (changed && m_changed) {
            lock.unlock();
            m_changed(up, failure);
            lock.lock();
        }
    }
}
