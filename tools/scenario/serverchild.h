#pragma once
// TServerChild: a ger17900-server process of the scenario runner, serving a
// SQLite file on 127.0.0.1 with a port the system chooses, and the preparation of
// that file (a fresh demo database or a copy of a given one).

#include <stdexcept>
#include <string>
#include <sys/types.h>

/// A server or file operation that failed; the text says what and where.
class EServerChildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TServerChild {
public:
    /// Starts `serverBin serve --listen 127.0.0.1:0 --db sqlite:dbFile` and waits for
    /// its "listening" line; its stderr goes to logFile. Throws EServerChildError
    /// (with the end of the log) when it exits instead.
    TServerChild(const std::string& serverBin, const std::string& dbFile, const std::string& logFile);
    /// Stops the server: SIGTERM, then SIGKILL when it has not ended after 10 s.
    ~TServerChild();
    TServerChild(const TServerChild&) = delete;
    TServerChild& operator=(const TServerChild&) = delete;

    int Port() const { return m_port; }

    /// Runs `serverBin init-demo file [--accounts N]` to its end (accounts 0: the
    /// server's default chart); throws EServerChildError when it fails.
    static void InitDemo(const std::string& serverBin, const std::string& file, int accounts,
                         const std::string& logFile);
    /// Copies the SQLite database source into target through SQLite's backup, so a
    /// database in WAL mode comes over whole; throws EServerChildError.
    static void CopyDatabase(const std::string& source, const std::string& target);

private:
    pid_t m_pid = -1;
    int m_port = 0;
};
