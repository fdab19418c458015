#include "server/logwriter.h"

#include <charconv>
#include <ctime>

namespace {

/// Appends the UTC time as NowUtc writes it ("2026-12-18T14:32:05.123Z"); the text of
/// the second is made once per second and thread.
void AppendNow(std::string& out)
{
    const auto now = std::chrono::system_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t second = static_cast<std::time_t>(ms / 1000);
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[32];
    if (second != cachedSecond) {
        std::tm tm{};
        gmtime_r(&second, &tm);
        std::strftime(cached, sizeof cached, "%Y-%m-%dT%H:%M:%S.", &tm);
        cachedSecond = second;
    }
    out += cached;
    const int milli = static_cast<int>(ms % 1000);
    const char digits[3] = {static_cast<char>('0' + milli / 100), static_cast<char>('0' + milli / 10 % 10),
                            static_cast<char>('0' + milli % 10)};
    out.append(digits, 3);
    out += 'Z';
}

}  // namespace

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
        AppendNow(m_pending);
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
        const bool stop = m_stopping;
        m_batch.swap(m_pending);
        lock.unlock();
        WriteOut(m_batch);
        lock.lock();
        if (stop && m_pending.empty())
            return;
    }
}
