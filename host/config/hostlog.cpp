#include "host/config/hostlog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

std::mutex g_mutex;
THostLogSink g_sink;

std::string Stamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d ", static_cast<int>(ms));
    return buf;
}

}  // namespace

void HostLog(std::string_view text)
{
    std::string line = Stamp();
    line.reserve(line.size() + text.size());
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetHostLogSink(THostLogSink sink)
{
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void SetHostLogFile(const std::string& path)
{
    std::FILE* raw = std::fopen(path.c_str(), "a");
    if (raw == nullptr)
        throw std::runtime_error("cannot open the log file " + path);
    std::shared_ptr<std::FILE> file(raw, [](std::FILE* f) { std::fclose(f); });
    SetHostLogSink([file](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), file.get());
        std::fputc('\n', file.get());
        std::fflush(file.get());
    });
}
