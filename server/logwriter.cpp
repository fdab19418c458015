/*
 * Callers fill one buffer while a single thread empties another, and the two are swapped under the
 * mutex, so the file is written with no lock held. The destructor sets the stop flag, wakes the
 * thread and joins it.
 */
#include "server/logwriter.h"

#include "server/timestamp.h"

// m_thread is declared last, so the mutex, buffers and flag exist before Run uses them.
TLogWriter::TLogWriter(std::FILE* out, std::chrono::milliseconds interval)
    : m_out(out), m_interval(interval), m_thread([this] { Run(); })
{}

TLogWriter::~TLogWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TLogWriter::Line(std::string_view level, std::string_view text)
{
    bool first = false;
    {
        std::lock_guard lock(m_mutex);
        first = m_pending.empty();
        AppendNowUtc(m_pending);
        m_pending.append(1, ' ').append(level).append(1, ' ').append(text).append(1, '\n');
    }
    // Only the first line of a batch wakes the writer; the rest join it.
    if (first)
        m_wake.notify_one();
}

void TLogWriter::WriteOut(std::string& batch)
{
    if (!batch.empty()) {
        std::fwrite(batch.data(), 1, batch.size(), m_out);
        std::fflush(m_out);
        batch.clear();
    }
}

void TLogWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
        // Lines that come within the interval go out with the first one.
        if (!m_stopping)
            m_wake.wait_for(lock, m_interval, [&] { return m_stopping; });
        // Taken before the swap: a stop that arrives during the write is seen in the next round,
        // after later lines are collected.
        const bool stop = m_stopping;
        m_batch.swap(m_pending);
        lock.unlock();
        WriteOut(m_batch);
        lock.lock();
        if (stop && m_pending.empty())
            return;
    }
}
