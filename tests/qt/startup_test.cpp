/*
 * Checks how the host finds its configuration and reads its command line. Small ini files with
 * different ports are written to a temporary directory, and the environment is passed in as a
 * lookup function, so the variables of the running process do not enter into it. The port and
 * source file that come back tell which file won.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <map>

namespace {

struct Ini {
    std::string path;
    Ini(const QTemporaryDir& dir, const std::string& name, int port) : path(dir.filePath(name.c_str()).toStdString())
    {
        // The stream is a temporary, destroyed at the end of the statement, so the file is flushed
        // and closed before a test reads it.
        std::ofstream(path) << "[server]\nport = " << port << "\n";
    }
};

TEST(HostStartup, ConfigurationNamedByOptionThenEnvironmentThenTheDemoOne)
{
    QTemporaryDir dir;
    const Ini demo(dir, "demo.ini", 1001), named(dir, "named.ini", 1002), fromEnv(dir, "env.ini", 1003);
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int port;
        std::string source;
    };
    // The third case sets both the option and the variable, and the option wins with 1002. In the
    // last, the port variable overrides the 1001 read from the demo file, yet the demo file is
    // still reported as the source.
    const Case cases[] = {
        {{"host"}, {}, 1001, demo.path},
        {{"host", "--config", named.path}, {}, 1002, named.path},
        {{"host", "--config=" + named.path}, {{"GER17900_CONFIG", fromEnv.path}}, 1002, named.path},
        {{"host"}, {{"GER17900_CONFIG", fromEnv.path}}, 1003, fromEnv.path},
        {{"host"}, {{"GER17900_SERVER_PORT", "1004"}}, 1004, demo.path},
    };
    for (const Case& c : cases) {
        const TEnvLookup env = [&c](const std::string& name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        const TConfig cfg = LoadHostConfig(c.args, demo.path, env);
        EXPECT_EQ(cfg.Server.Port, c.port) << c.args.back();
        EXPECT_EQ(cfg.SourceFile, c.source) << c.args.back();
    }
    const TEnvLookup none = [](const std::string&) { return std::optional<std::string>(); };
    // A missing default file is tolerated and leaves the source empty, whereas a missing file
    // named by option is an error, even though the demo file exists.
    EXPECT_EQ(LoadHostConfig({"host"}, dir.filePath("absent.ini").toStdString(), none).SourceFile, "")
        << "no demo file: the defaults";
    EXPECT_THROW(LoadHostConfig({"host", "--config", dir.filePath("absent.ini").toStdString()}, demo.path, none),
                 EConfigError);
}

TEST(HostStartup, OptionValuesAndFlags)
{
    const std::vector<std::string> args{"host", "--package", "/p.so", "--open", "--config=/c.ini"};
    EXPECT_EQ(OptionValue(args, "--package"), "/p.so");
    EXPECT_EQ(OptionValue(args, "--config"), "/c.ini");
    EXPECT_EQ(OptionValue(args, "--missing"), "");
    EXPECT_TRUE(HasFlag(args, "--open"));
    // The option and its value came as two separate arguments, so no argument reads
    // "--package=/p.so".
    EXPECT_FALSE(HasFlag(args, "--package=/p.so"));
}

}  // namespace
