#include "host/config/hostlog.h"

#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace
