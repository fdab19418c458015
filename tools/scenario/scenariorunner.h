#pragma once
// TScenarioRunner: drives the real screen GER17900 headless from a scenario script.
//
// Start() prepares the run: a working folder; unless a server is given, a copy of
// the database (or a fresh init-demo one) served by a ger17900-server of its own on
// 127.0.0.1; an in-process proxy in front of the server (TRpcProxy of tests/support:
// it records the calls and injects the `fail`, `drop` and `lose` faults); the host
// configuration pointed at the proxy and the lookup database; the application object
// with the scripted dialog service of tests/support (TScriptedDialogs: `answer` and
// `pick` fill its queues) and a main window; the package libPKG_GER17900.so loaded with
// dlopen and initialized. Then every step runs as a user action would, through
// TApplication::Dispatch. The destructor finalizes and unloads the package, stops
// the server and removes the working folder.
//
// Steps (one a line; TEXT in double quotes):
//   open | close                           IniProc | the screen's close
//   focus NAME | type "TEXT" | tab | backtab
//   cell GRID ROW COL | key GRID KEY | enter GRID "TEXT" | choose GRID "TEXT" | ellipsis GRID
//   command NAME | page NAME | searchbutton | navigate First|Prior|Next|Last
//   answer Yes|No | pick CODE | pick none
//   fail METHOD "MESSAGE" | drop METHOD | lose METHOD
//   sql "STATEMENT" | db "SELECT ..." | show
// tools/scenario/README.md describes each step and the exact output of `show` and `db`.
// A step that cannot run as written raises EScriptError ("line N: ...").

#include "tools/scenario/scenarioscript.h"

#include <boost/json/value.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

struct TScenarioOptions {
    /// Lookup database (SQLite file). Own server: copied into the working folder
    /// and served; empty: a fresh init-demo database. With Server: used as it is.
    std::string DbFile;
    /// HOST:PORT of a running server to talk to; empty: start one.
    std::string Server;
    /// Chart size of a fresh demo database (0: the server's default).
    int Accounts = 0;
    /// The ger17900-server executable and the package file.
    std::string ServerBin;
    std::string PackageFile;
};

class TScenarioRunner {
public:
    /// Output of `show` and `db` goes to out, one JSON line each.
    TScenarioRunner(TScenarioOptions options, std::ostream& out);
    ~TScenarioRunner();
    TScenarioRunner(const TScenarioRunner&) = delete;
    TScenarioRunner& operator=(const TScenarioRunner&) = delete;

    /// Prepares the run (see the top of this file); throws std::runtime_error.
    void Start();
    /// Runs the steps in order; throws EScriptError for the first that cannot run.
    void Run(const std::vector<TScriptStep>& steps);
    /// Runs one step.
    void Step(const TScriptStep& step);

    /// What `show` prints, as a value (and resets the since-last-show lists).
    boost::json::value Snapshot();
    /// What the script queued and nothing used (answers, picks, faults), as a
    /// sentence for a warning; empty when nothing is left.
    std::string Leftovers() const;

    struct TImpl;

private:
    std::unique_ptr<TImpl> m_impl;
};

/// Locates the server executable and the package: the environment variables
/// GER17900_SERVER_BIN and GER17900_PACKAGE, else beside this executable (bin/ and
/// ../lib/), else the paths of the build that made it.
std::string DefaultServerBin();
std::string DefaultPackageFile();
