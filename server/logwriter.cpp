#include "server/logwriter.h"

#include "server/timestamp.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

TLogWriter::TLogWriter(std::FILE* out, std::chrono::milliseconds interval, std::size_t maxPending,
                       std::chrono::milliseconds stopDeadline)
    : m_out(out), m_interval(interval), m_maxPending(maxPending), m_stopDeadline(stopDeadline),
      m_thread([this] { Run(); })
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
        // Time (24), two spaces and the newline.
        if (m_pending.size() + level.size() + text.size() + 27 > m_maxPending) {
            ++m_droppedNow;
            m_droppedTotal.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        first = m_pending.empty();
        AppendNowUtc(m_pending);
        m_pending.append(1, ' ').append(level).append(1, ' ').append(text).append(1, '\n');
    }
    // Only the first line of a batch wakes the writer; the rest join it.
    if (first)
        m_wake.notify_one();
}

void TLogWriter::Drop(std::int64_t lines)
{
    if (lines <= 0)
        return;
    m_droppedTotal.fetch_add(lines, std::memory_order_relaxed);
    std::lock_guard lock(m_mutex);
    m_droppedNow += lines;
}

void TLogWriter::WriteOut(std::string& batch)
{
    if (batch.empty())
        return;
    if (m_sinkGone) {
        Drop(static_cast<std::int64_t>(std::count(batch.begin(), batch.end(), '\n')));
        batch.clear();
        return;
    }
    const int fd = fileno(m_out);
    if (fd < 0) {
        std::fwrite(batch.data(), 1, batch.size(), m_out);
        std::fflush(m_out);
        batch.clear();
        return;
    }
    // Written in pieces that a pipe with room takes whole, each once the sink shows
    // room, so that the writer never sleeps in a write and a stop can end the wait.
    constexpr std::size_t kPiece = 4096;
    std::size_t done = 0;
    while (done < batch.size()) {
        if (m_stopping && !m_deadline)
            m_deadline = std::chrono::steady_clock::now() + m_stopDeadline;
        if (m_deadline && std::chrono::steady_clock::now() >= *m_deadline)
            break;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            m_sinkGone = true;
            break;
        }
        const ssize_t n = ::write(fd, batch.data() + done, std::min(kPiece, batch.size() - done));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            m_sinkGone = true;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Whole lines not written are counted as dropped (a line cut by the deadline too).
    if (done < batch.size()) {
        const std::size_t lineStart = done == 0 ? 0 : batch.rfind('\n', done - 1) + 1;
        Drop(static_cast<std::int64_t>(
            std::count(batch.begin() + static_cast<std::ptrdiff_t>(lineStart), batch.end(), '\n')));
    }
    batch.clear();
}

void TLogWriter::Run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stopping || !m_pending.empty() || (m_droppedNow > 0 && !m_sinkGone); });
        // Lines that come within the interval go out with the first one.
        if (!m_stopping)
            m_wake.wait_for(lock, m_interval, [&] { return m_stopping.load(); });
        const bool stop = m_stopping;
        m_batch.swap(m_pending);
        // The sink takes lines again (or is tried again): it is told what it missed.
        if (m_droppedNow > 0 && !m_sinkGone) {
            AppendNowUtc(m_batch);
            m_batch += " warn " + std::to_string(m_droppedNow) + " linhas de log descartadas\n";
            m_droppedNow = 0;
        }
        lock.unlock();
        WriteOut(m_batch);
        lock.lock();
        if (stop && m_pending.empty())
            return;
    }
}
