#pragma once
// Runs the scenario runner as a user would, for the end-to-end tests: the script
// file, the exit status, and what the runner wrote to stdout and stderr.

#include <string>
#include <vector>

struct TScenarioRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

/// Runs `ger17900-scenario script args...` to its end.
TScenarioRun RunScenario(const std::string& script, const std::vector<std::string>& args = {});

/// A unified diff of two texts (diff -u), for failure messages.
std::string Diff(const std::string& expected, const std::string& actual);

/// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
/// Writes a file whole (the expected output of a scenario, when told to update it).
void WriteFile(const std::string& path, const std::string& text);
