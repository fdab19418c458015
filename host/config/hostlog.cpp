#include "host/config/hostlog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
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

namespace {

/// The log file and its rotation; used under g_mutex only.
class TRotatingFile {
public:
    TRotatingFile(std::string path, std::size_t maxBytes, int keep)
        : m_path(std::move(path)), m_maxBytes(maxBytes), m_keep(keep)
    {
        Open();
        if (m_file == nullptr)
            throw std::runtime_error("cannot open the log file " + m_path);
    }
    ~TRotatingFile()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    TRotatingFile(const TRotatingFile&) = delete;
    TRotatingFile& operator=(const TRotatingFile&) = delete;

    void Write(std::string_view line)
    {
        if (m_file != nullptr && m_size >= m_maxBytes)
            Rotate();
        if (m_file == nullptr)
            return;  // could not be begun again: entries go nowhere rather than stop the host
        std::fwrite(line.data(), 1, line.size(), m_file);
        std::fputc('\n', m_file);
        std::fflush(m_file);
        m_size += line.size() + 1;
    }

private:
    void Open()
    {
        m_file = std::fopen(m_path.c_str(), "a");
        m_size = 0;
        if (m_file != nullptr && std::fseek(m_file, 0, SEEK_END) == 0)
            if (const long at = std::ftell(m_file); at > 0)
                m_size = static_cast<std::size_t>(at);
    }
    void Rotate()
    {
        std::fclose(m_file);
        m_file = nullptr;
        std::error_code ec;
        const auto name = [this](int n) { return n == 0 ? m_path : m_path + "." + std::to_string(n); };
        std::filesystem::remove(name(m_keep), ec);
        for (int n = m_keep - 1; n >= 0; --n)
            std::filesystem::rename(name(n), name(n + 1), ec);
        Open();
    }

    std::string m_path;
    std::size_t m_maxBytes;
    int m_keep;
    std::FILE* m_file = nullptr;
    std::size_t m_size = 0;
};

}  // namespace

void SetHostLogFile(const std::string& path, std::size_t maxBytes, int keep)
{
    auto file = std::make_shared<TRotatingFile>(path, maxBytes, keep < 0 ? 0 : keep);
    SetHostLogSink([file](std::string_view line) { file->Write(line); });
}
