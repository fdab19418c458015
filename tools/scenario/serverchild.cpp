/*
 * Runs the server binary as a child process, once to completion to prepare a database or for an
 * object's lifetime to serve it, and copies SQLite files. Both kinds of run share one
 * fork-and-exec helper that sends stderr to a log, whose end is quoted in failure messages. The
 * constructor blocks until the child reports its port through a pipe, and the destructor ends and
 * reaps it.
 */
#include "tools/scenario/serverchild.h"

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Keeps at most the last 2000 bytes; a log that cannot be opened gives an empty string.
std::string LogTail(const std::string& logFile)
{
    std::ifstream in(logFile);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.size() > 2000)
        text = text.substr(text.size() - 2000);
    return text;
}

// Starts argv with stdout to stdoutFd (or /dev/null for -1) and stderr to logFile.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd, const std::string& logFile)
{
    // These pointers borrow from argv, which outlives the execv call; the closing null marks the
    // end of the list.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Append mode lets successive runs share a log without overwriting it. Close-on-exec drops
    // this descriptor in the new program, while the dup2 copy on stderr stays open.
    const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        throw EServerChildError("cannot write the server log " + logFile + ": " + std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) {
        close(log);
        throw EServerChildError(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        const int out = stdoutFd >= 0 ? stdoutFd : open("/dev/null", O_WRONLY);
        dup2(out, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        execv(args[0], args.data());
        // Reached only if execv fails. InitDemo reads 127 as a program that cannot be run, and
        // _exit skips the exit handlers and stdio buffers inherited from the parent.
        _exit(127);
    }
    close(log);
    return pid;
}

}  // namespace

TServerChild::TServerChild(const std::string& serverBin, const std::string& dbFile, const std::string& logFile)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw EServerChildError(std::string("pipe: ") + std::strerror(errno));
    try {
        m_pid = Spawn({serverBin, "serve", "--listen", "127.0.0.1:0", "--db", "sqlite:" + dbFile, "--log-level", "warn",
                       "--threads", "2"},
                      pipeFds[1], logFile);
    } catch (...) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw;
    }
    // While the parent held its own write end, read would never see end of file if the server died
    // early.
    close(pipeFds[1]);
    // The first stdout line is "listening HOST:PORT"; end of file means the server ended.
    std::string line;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
        line += c;
    close(pipeFds[0]);
    const std::size_t colon = line.rfind(':');
    if (line.rfind("listening ", 0) != 0 || colon == std::string::npos) {
        // A throwing constructor never reaches the destructor, so the child must be killed and
        // reaped here.
        int status = 0;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        throw EServerChildError("the server did not start (" + serverBin + "):\n" + LogTail(logFile));
    }
    m_port = std::stoi(line.substr(colon + 1));
}

TServerChild::~TServerChild()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, so the loop polls up to 1000
        // times, 10 ms apart.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            return;
        usleep(10000);
    }
    // SIGKILL cannot be caught, so the blocking wait after it can collect the child.
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
}

void TServerChild::InitDemo(const std::string& serverBin, const std::string& file, int accounts,
                            const std::string& logFile)
{
    std::vector<std::string> argv{serverBin, "init-demo", file};
    if (accounts > 0) {
        argv.push_back("--accounts");
        argv.push_back(std::to_string(accounts));
    }
    const pid_t pid = Spawn(argv, -1, logFile);
    int status = 0;
    // A signal can interrupt the wait before the child ends; only that case is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw EServerChildError(serverBin + " init-demo " + file + " failed (" +
                                (WIFEXITED(status) && WEXITSTATUS(status) == 127
                                     ? std::string("the program cannot be run")
                                     : "status " + std::to_string(status)) +
                                "):\n" + LogTail(logFile));
}

void TServerChild::CopyDatabase(const std::string& source, const std::string& target)
{
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    // Failures are collected here rather than thrown at once, so both handles are closed first;
    // closing a null handle does nothing.
    std::string error;
    if (sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        error = "cannot open " + source + ": " + sqlite3_errmsg(from);
    else if (sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        error = "cannot create " + target + ": " + sqlite3_errmsg(to);
    else if (sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main"); backup == nullptr)
        error = "cannot copy " + source + ": " + sqlite3_errmsg(to);
    else {
        // -1 copies all remaining pages in one step. Only SQLITE_DONE means a complete copy, so a
        // busy or locked database also counts as a failure.
        const int rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
            error = "cannot copy " + source + ": " + sqlite3_errstr(rc);
    }
    sqlite3_close(from);
    sqlite3_close(to);
    if (!error.empty())
        throw EServerChildError(error);
}
