#pragma once
// The server's log, written off the request path: a caller appends its line to a
// buffer under a short lock and goes on; a writer thread of its own writes what has
// gathered, at most `interval` after the first line of a batch, in one write. Under
// load one write carries many lines; a quiet server's line is out within the interval.
//
// A sink that stops taking lines (stderr a pipe nobody reads) holds neither the
// callers nor unbounded memory: lines past `maxPending` bytes waiting are dropped and
// counted, and once the sink takes lines again the log says so ("N linhas de log
// descartadas"). At a graceful stop (the destructor) the rest is written, but the sink
// is waited for at most `stopDeadline`; what it does not take by then is dropped. A
// crash loses at most the last interval's lines.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class TLogWriter {
public:
    static constexpr std::size_t kMaxPending = 1024 * 1024;

    explicit TLogWriter(std::FILE* out, std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                        std::size_t maxPending = kMaxPending,
                        std::chrono::milliseconds stopDeadline = std::chrono::milliseconds(500));
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    /// Appends "<UTC time> <level> <text>\n", or drops it when the lines waiting for
    /// the sink already fill the bound.
    void Line(std::string_view level, std::string_view text);
    /// Lines dropped since the start.
    std::int64_t Dropped() const { return m_droppedTotal.load(std::memory_order_relaxed); }

private:
    void Run();
    void WriteOut(std::string& batch);
    void Drop(std::int64_t lines);

    std::FILE* m_out;
    std::chrono::milliseconds m_interval;
    std::size_t m_maxPending;
    std::chrono::milliseconds m_stopDeadline;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_pending;
    std::string m_batch;            ///< the writer's buffer, swapped with m_pending
    std::int64_t m_droppedNow = 0;  ///< dropped since the last notice (under m_mutex)
    std::atomic<std::int64_t> m_droppedTotal{0};
    std::atomic<bool> m_stopping{false};
    // The writer's own:
    bool m_sinkGone = false;  ///< the sink failed (its reader closed it): lines are dropped
    std::optional<std::chrono::steady_clock::time_point> m_deadline;  ///< for the sink, once stopping
    std::thread m_thread;  ///< last: started once the members it uses are there
};
