#pragma once
// The server's log, written off the request path: a caller appends its line to a
// buffer under a short lock and goes on; a writer thread of its own writes what has
// gathered, at most `interval` after the first line of a batch, in one write. Under
// load one write carries many lines; a quiet server's line is out within the interval.
// Nothing is lost at a graceful stop (the destructor writes the rest); a crash loses
// at most the last interval's lines.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class TLogWriter {
public:
    explicit TLogWriter(std::FILE* out, std::chrono::milliseconds interval = std::chrono::milliseconds(10));
    ~TLogWriter();
    TLogWriter(const TLogWriter&) = delete;
    TLogWriter& operator=(const TLogWriter&) = delete;

    /// Appends "<UTC time> <level> <text>\n".
    void Line(std::string_view level, std::string_view text);

private:
    void Run();
    void WriteOut(std::string& batch);

    std::FILE* m_out;
    std::chrono::milliseconds m_interval;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_pending;
    std::string m_batch;  ///< the writer's buffer, swapped with m_pending
    bool m_stopping = false;
    std::thread m_thread;
};
