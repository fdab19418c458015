#pragma once
// Test fixture: a real ger17900-server process on 127.0.0.1 with a port the
// system chooses, over a given database or a fresh init-demo SQLite file.
//
//   TServerProcess server;                       // fresh demo file, started
//   server.Port(); server.Url();                 // "http://127.0.0.1:PORT"
//   TServerProcess other({.Db = "postgresql://postgres@127.0.0.1:5433/t"});
//
// The server's stderr goes to a log file in the fixture's temporary folder
// (Log()). The destructor stops the server (SIGTERM, then SIGKILL after 15 s)
// and removes the folder. The server is killed when the thread that started
// it ends (so a crashed test leaves no server behind): start it from the
// test's own thread.

#include "tests/support/temp_db.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

struct TServerOptions {
    /// --db argument; empty: a fresh init-demo SQLite file in the temporary folder.
    std::string Db;
    /// Chart size for the fresh demo file; 0: init-demo's own (190 accounts).
    int Accounts = 0;
    /// Further `serve` arguments, e.g. {"--threads", "2"}.
    std::vector<std::string> ExtraArgs;
    /// Environment added for the server (GER17900_TOKEN, PGPASSWORD, ...).
    std::vector<std::pair<std::string, std::string>> Env;
    /// Start at construction.
    bool Start = true;
};

class TServerProcess {
public:
    explicit TServerProcess(TServerOptions options = {});
    ~TServerProcess();
    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    /// Path of the ger17900-server executable of this build.
    static std::string BinaryPath();
    /// Runs `ger17900-server ARGS...` to its end with `env` added; answers the
    /// exit status and fills `output` with stdout and stderr together.
    static int RunTool(const std::vector<std::string>& args, std::string* output = nullptr,
                       const std::vector<std::pair<std::string, std::string>>& env = {});
    /// The same with stdout and stderr kept apart.
    static int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err,
                       const std::vector<std::pair<std::string, std::string>>& env = {});

    /// Starts the server and waits for its "listening" line; throws
    /// std::runtime_error (with the log) when it exits instead.
    void Start();
    /// SIGTERM and wait; answers the exit status (-1 when not running).
    int Stop();
    /// SIGKILL and wait.
    void Kill();
    bool Running() const { return m_pid > 0; }

    unsigned short Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1"; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    /// The --db argument in use, and the SQLite file when there is one.
    const std::string& Db() const { return m_db; }
    std::string DbFile() const;
    /// Temporary folder of this fixture.
    const std::string& Dir() const { return m_dir.Dir(); }
    /// Everything the server wrote to stderr so far.
    std::string Log() const;
    /// The log once it holds `text` (the server writes its log a few milliseconds
    /// after the fact), or as it is after 5 s.
    std::string LogWith(std::string_view text) const;
    pid_t Pid() const { return m_pid; }

private:
    int Wait(int timeoutMs);

    TServerOptions m_options;
    TTempDir m_dir;
    std::string m_db;
    pid_t m_pid = -1;
    int m_stdout = -1;
    unsigned short m_port = 0;
};
