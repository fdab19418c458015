#include "host/config/hostlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct TSinkScope {
    std::vector<std::string> Lines;
    TSinkScope()
    {
        SetHostLogSink([this](std::string_view line) { Lines.emplace_back(line); });
    }
    ~TSinkScope() { SetHostLogSink({}); }
};

TEST(HostLogTest, EntryIsOneStampedLine)
{
    TSinkScope scope;
    HostLog("setOutrasInf on 127.0.0.1:8417:\nconnection reset");
    ASSERT_EQ(scope.Lines.size(), 1u);
    const std::string& line = scope.Lines[0];
    // "YYYY-MM-DD HH:MM:SS.mmm " then the text, its line break made a blank.
    ASSERT_GE(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line.substr(24), "setOutrasInf on 127.0.0.1:8417: connection reset");
}

TEST(HostLogTest, FileSinkAppendsAndAMissingFolderIsRefused)
{
    char dir[] = "/tmp/hostlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/host.log";
    SetHostLogFile(path);
    HostLog("first");
    HostLog("second");
    SetHostLogSink({});
    std::ifstream in(path);
    std::string a, b;
    std::getline(in, a);
    std::getline(in, b);
    EXPECT_EQ(a.substr(24), "first");
    EXPECT_EQ(b.substr(24), "second");
    EXPECT_THROW(SetHostLogFile(std::string(dir) + "/missing/host.log"), std::runtime_error);
    std::remove(path.c_str());
    rmdir(dir);
}

TEST(HostLogTest, AFullFileIsRotatedAndTheOldestGoes)
{
    char dir[] = "/tmp/hostlogXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/host.log";
    auto lines = [](const std::string& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line.substr(24));
        return out;
    };
    {
        // An entry is 24 + 4 + 1 bytes: a file of two (58 bytes) is full, the next entry begins a new one.
        std::ofstream(path) << "2026-01-01 00:00:00.000 old0\n";
        SetHostLogFile(path, 58, 2);
        for (const char* text : {"e1.1", "e2.1", "e2.2", "e3.1", "e3.2", "e4.1"})
            HostLog(text);
        SetHostLogSink({});
    }
    EXPECT_EQ(lines(path), (std::vector<std::string>{"e4.1"}));
    EXPECT_EQ(lines(path + ".1"), (std::vector<std::string>{"e3.1", "e3.2"}));
    EXPECT_EQ(lines(path + ".2"), (std::vector<std::string>{"e2.1", "e2.2"}));
    EXPECT_FALSE(std::filesystem::exists(path + ".3")) << "the oldest beyond keep goes";
    std::filesystem::remove_all(dir);
}

}  // namespace
