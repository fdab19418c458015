#include "tests/e2e/runscenario.h"

#include "tests/support/temp_db.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TScenarioRun RunScenario(const std::string& script, const std::vector<std::string>& args)
{
    const TTempDir dir("ger17900-e2e");
    std::string command = Quote(GER_SCENARIO_BIN) + " " + Quote(script);
    for (const auto& a : args)
        command += " " + Quote(a);
    command += " >" + Quote(dir.Path("out")) + " 2>" + Quote(dir.Path("err"));
    TScenarioRun run;
    const int status = std::system(command.c_str());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Out = ReadFile(dir.Path("out"));
    run.Err = ReadFile(dir.Path("err"));
    return run;
}

std::string Diff(const std::string& expected, const std::string& actual)
{
    const TTempDir dir("ger17900-e2e");
    WriteFile(dir.Path("expected"), expected);
    WriteFile(dir.Path("actual"), actual);
    // One JSON object a line is hard to read in a diff: break after each row and key.
    const std::string split = " | sed -e 's/,\"/,\\n\"/g' -e 's/\\],\\[/],\\n[/g' > ";
    std::system(("cat " + Quote(dir.Path("expected")) + split + Quote(dir.Path("e"))).c_str());
    std::system(("cat " + Quote(dir.Path("actual")) + split + Quote(dir.Path("a"))).c_str());
    std::string command =
        "diff -u " + Quote(dir.Path("e")) + " " + Quote(dir.Path("a")) + " >" + Quote(dir.Path("diff"));
    std::system(command.c_str());
    return ReadFile(dir.Path("diff"));
}
