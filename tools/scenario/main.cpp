// ger17900-scenario: runs a scenario script against the real screen GER17900,
// headless, for automated acceptance tests.
//
//   ger17900-scenario SCRIPT [--db FILE] [--server HOST:PORT] [--accounts N] [--time]
//
// Exit status: 0 when the script ran to its end, 2 for a script error (the message
// names the script and the line), 1 when the run could not be prepared.

#include "tools/scenario/scenariorunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: ger17900-scenario SCRIPT [--db FILE] [--server HOST:PORT] [--accounts N] [--time]\n"
    "\n"
    "  --db FILE           the SQLite database: copied and served by a server of the run's\n"
    "                      own (default: a fresh init-demo database); with --server it is\n"
    "                      the lookup database, used as it is\n"
    "  --server HOST:PORT  talk to that running server instead of starting one\n"
    "  --accounts N        chart size of the fresh demo database\n"
    "  --time              print the time the steps took to stderr (\"steps: N ms\")\n"
    "\n"
    "tools/scenario/README.md describes the steps and the output.\n";

}  // namespace

int main(int argc, char** argv)
{
    TScenarioOptions options;
    std::string script;
    bool time = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ger17900-scenario: %s needs a value\n%s", name, kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--db") {
            options.DbFile = value("--db");
        } else if (arg == "--server") {
            options.Server = value("--server");
        } else if (arg == "--accounts") {
            options.Accounts = std::atoi(value("--accounts").c_str());
        } else if (arg == "--time") {
            time = true;
        } else if (arg.rfind("--", 0) == 0 || !script.empty()) {
            std::fprintf(stderr, "ger17900-scenario: unknown argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            script = arg;
        }
    }
    if (script.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::vector<TScriptStep> steps;
    try {
        steps = ParseScript(ReadScriptFile(script));
    } catch (const EScriptError& e) {
        std::fprintf(stderr, "%s: %s\n", script.c_str(), e.what());
        return 2;
    }

    options.ServerBin = DefaultServerBin();
    options.PackageFile = DefaultPackageFile();
    TScenarioRunner runner(options, std::cout);
    try {
        runner.Start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ger17900-scenario: %s\n", e.what());
        return 1;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        runner.Run(steps);
        const auto end = std::chrono::steady_clock::now();
        if (time)
            std::fprintf(stderr, "steps: %.2f ms\n", std::chrono::duration<double, std::milli>(end - start).count());
        if (const std::string left = runner.Leftovers(); !left.empty())
            std::fprintf(stderr, "%s: warning: %s\n", script.c_str(), left.c_str());
    } catch (const EScriptError& e) {
        std::cout.flush();
        std::fprintf(stderr, "%s: %s\n", script.c_str(), e.what());
        return 2;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::fprintf(stderr, "%s: %s\n", script.c_str(), e.what());
        return 1;
    }
    return 0;
}
