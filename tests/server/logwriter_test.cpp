// The server's log writer: every line out, whole and in each writer's order, with
// its time; what is still pending is written when the writer is destroyed.

#include "server/logwriter.h"

#include <gtest/gtest.h>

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
        TLogWriter log(file.File, std::chrono::milliseconds(2));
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

}  // namespace
