// The server's log writer: every line out, whole and in each writer's order, with
// its time; what is still pending is written when the writer is destroyed. A sink
// that takes nothing (a pipe nobody reads) costs dropped lines, counted and told once
// it drains, never a caller's wait, unbounded memory or a stop that never ends.

#include "server/logwriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/// A log file of its own, written through a FILE* as the server's stderr is, read
/// through another handle.
struct TLogFile {
    std::string Path = (std::filesystem::temp_directory_path() /
                        ("logwriter-" + std::to_string(::getpid()) + "-" + std::to_string(++Count) + ".log"))
                           .string();
    std::FILE* File = std::fopen(Path.c_str(), "a");
    static inline int Count = 0;

    ~TLogFile()
    {
        if (File)
            std::fclose(File);
        std::filesystem::remove(Path);
    }
    std::string Text() const
    {
        std::ifstream in(Path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST(LogWriterTest, EveryLineIsWrittenWholeInItsWritersOrder)
{
    constexpr int kThreads = 8, kLines = 2000;
    TLogFile file;
    ASSERT_TRUE(file.File);
    {
        TLogWriter log(file.File, std::chrono::milliseconds(2), 64 * 1024 * 1024);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < kLines; ++i)
                    log.Line("info", "writer=" + std::to_string(t) + " line=" + std::to_string(i));
            });
        for (auto& w : writers)
            w.join();
        // Destroyed right after the last line: nothing may stay behind.
    }
    const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info writer=(\d+) line=(\d+)$)");
    std::map<int, int> next;
    std::istringstream in(file.Text());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int writer = std::stoi(m[1]), n = std::stoi(m[2]);
        EXPECT_EQ(n, next[writer]++) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogWriterTest, AQuietLineIsOutWithinTheInterval)
{
    TLogFile file;
    ASSERT_TRUE(file.File);
    TLogWriter log(file.File, std::chrono::milliseconds(5));
    log.Line("warn", "alone");
    std::string text;
    for (int i = 0; i < 500 && text.find("warn alone\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        text = file.Text();
    }
    EXPECT_NE(text.find("warn alone\n"), std::string::npos) << text;
}

/// A pipe whose reading end the test reads, or leaves unread.
struct TPipe {
    int Fd[2] = {-1, -1};
    std::FILE* Write = nullptr;
    TPipe()
    {
        if (::pipe(Fd) == 0)
            Write = ::fdopen(Fd[1], "w");
    }
    ~TPipe()
    {
        if (Write)
            std::fclose(Write);
        ::close(Fd[0]);
    }
    /// What the pipe holds now (the reading end does not wait).
    std::string ReadSome()
    {
        ::fcntl(Fd[0], F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[65536];
        for (ssize_t n; (n = ::read(Fd[0], buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
};

TEST(LogWriterTest, ASinkThatTakesNothingCostsCountedLinesToldOnceItDrains)
{
    TPipe pipe;
    ASSERT_TRUE(pipe.Write);
    constexpr int kLines = 50000;  // about 4 MB: far more than the pipe and the bound hold
    TLogWriter log(pipe.Write, std::chrono::milliseconds(1), 64 * 1024);
    for (int i = 0; i < kLines; ++i)
        log.Line("info", "method=getPrxOutrasInf us=42 ok line=" + std::to_string(i));
    EXPECT_GT(log.Dropped(), 0);
    // Read from now on: the writer says what was lost, and every line read is whole.
    std::string text;
    for (int i = 0; i < 500 && text.find("linhas de log descartadas\n") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        text += pipe.ReadSome();
        log.Line("info", "after");
    }
    const std::regex note(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z warn (\d+) linhas de log descartadas)");
    const std::regex line(
        R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z info (method=getPrxOutrasInf us=42 ok line=\d+|after))");
    // The writer may be in the middle of a line as the reading stops: whole lines only.
    text.resize(text.rfind('\n') + 1);
    std::istringstream in(text);
    long long told = 0;
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, note))
            told += std::stoll(m[1]);
        else
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        ++lines;
    }
    EXPECT_GT(told, 0) << "no notice of the dropped lines";
    EXPECT_LE(told, log.Dropped());
    EXPECT_LT(lines, kLines);
}

TEST(LogWriterTest, AStopDoesNotWaitForASinkThatTakesNothing)
{
    TPipe pipe;
    ASSERT_TRUE(pipe.Write);
    {
        TLogWriter log(pipe.Write, std::chrono::milliseconds(1), 64 * 1024, std::chrono::milliseconds(100));
        for (int i = 0; i < 20000; ++i)
            log.Line("info", "line=" + std::to_string(i));
        // Destroyed with the pipe full and its reader asleep: it must return.
    }
    EXPECT_FALSE(pipe.ReadSome().empty());
}

}  // namespace
