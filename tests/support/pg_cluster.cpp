/*
 * Runs a throw-away PostgreSQL server for the test process by calling its command-line tools as
 * child processes, and creates databases in it through libpq. The constructor turns a failed start
 * into m_reason instead of throwing, so tests can ask and skip. Start fixes the folder, user, port
 * and options that the later stop and start calls reuse. m_running records that this start
 * succeeded, and the other operations refuse to work without it.
 */
#include "tests/support/pg_cluster.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

/// Runs a program to its end (as `user` through runuser when not empty), output
/// appended to `log`; answers the exit status.
int Run(std::vector<std::string> argv, const std::string& user, const std::string& log)
{
    // execv does not search PATH, hence the absolute path. The "--" keeps runuser from reading the
    // program's own options as its own.
    if (!user.empty())
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", user, "--"});
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    // execv needs a null at the end. The pointers lead into the strings of argv, so argv must not
    // change from here on.
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::fopen(log.c_str(), "a");
        if (out) {
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(out), STDERR_FILENO);
        }
        execv(args[0], args.data());
        // The child is a copy of the test process: plain exit would run its static destructors and
        // flush its buffered output a second time.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status; 128 makes it count as a failure for callers
    // that compare with 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

unsigned short FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, which getsockname then reads back.
    addr.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        throw std::runtime_error("cannot bind a free loopback port");
    }
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

std::string FindBinDir()
{
    std::string preferred = "/usr/lib/postgresql/15/bin";
    if (std::filesystem::exists(preferred + "/initdb"))
        return preferred;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
            return (entry.path() / "bin").string();
    return {};
}

}  // namespace

TPgCluster& TPgCluster::Shared()
{
    // Built on the first call, even if several threads make it at once, and destroyed at normal
    // process exit, which stops the server.
    static TPgCluster cluster;
    return cluster;
}

TPgCluster::TPgCluster()
{
    m_bin = FindBinDir();
    if (m_bin.empty()) {
        m_reason = "PostgreSQL server binaries (initdb, pg_ctl) are not installed; PostgreSQL tests skipped";
        return;
    }
    try {
        Start();
    } catch (const std::exception& e) {
        // The exception ends here, so the object counts as constructed and its destructor still
        // removes whatever folder Start had made.
        m_reason = std::string("PostgreSQL test cluster did not start: ") + e.what();
    }
}

TPgCluster::~TPgCluster() { StopCluster(); }

void TPgCluster::Start()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ger17900-pg-XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so tmpl holds the real path
    // afterwards.
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    // PostgreSQL refuses to run as root, so the folder and the server commands go to the postgres
    // user.
    if (geteuid() == 0) {
        passwd* pw = getpwnam("postgres");
        if (!pw)
            throw std::runtime_error("running as root and there is no postgres user");
        m_runAs = "postgres";
        if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + m_dir + " to postgres");
    }
    const std::string log = m_dir + "/setup.log";
    const std::string data = m_dir + "/data";
    // initdb takes most of a start-up; its result is kept once per machine and
    // user as a template that every cluster copies (cp -a keeps the owner).
    const std::string tmplDir =
        (std::filesystem::temp_directory_path() /
         ("ger17900-pg-template-" + std::to_string(geteuid()) + "-" + std::to_string(std::hash<std::string>{}(m_bin))))
            .string();
    if (!std::filesystem::exists(tmplDir + "/data/PG_VERSION")) {
        // The process id keeps parallel test processes out of each other's half-built folders. The
        // final name appears only through the rename, once initdb has succeeded, so a template
        // found there is complete.
        const std::string building = tmplDir + ".build-" + std::to_string(getpid());
        std::error_code ec;
        std::filesystem::create_directories(building, ec);
        if (!m_runAs.empty()) {
            passwd* pw = getpwnam(m_runAs.c_str());
            if (!pw || chown(building.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw std::runtime_error("cannot hand " + building + " to postgres");
        }
        if (Run({m_bin + "/initdb", "-D", building + "/data", "-U", "postgres", "--auth=trust", "-E", "UTF8",
                 "--no-sync"},
                m_runAs, log) != 0)
            throw std::runtime_error("initdb failed, see " + log);
        // Whoever renames first provides the template; the others drop theirs.
        if (rename(building.c_str(), tmplDir.c_str()) != 0)
            std::filesystem::remove_all(building, ec);
    }
    // Runs as the current user, not through runuser: when that is root, cp can keep the postgres
    // ownership the server demands of its data folder.
    if (Run({"/bin/cp", "-a", tmplDir + "/data", data}, "", log) != 0)
        throw std::runtime_error("copying the cluster template failed, see " + log);
    // A few tries: another process may take the free port between probe and start.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = FreePort();
        // The Unix socket goes into the cluster's own folder. Turning fsync off gives up crash
        // safety for speed, which suits data that is thrown away.
        m_options = "-p " + std::to_string(m_port) + " -k " + m_dir +
                    " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200";
        // With -w, pg_ctl returns once the server is ready or 60 seconds have passed, so status 0
        // means it can be used.
        m_running = Run({m_bin + "/pg_ctl", "-D", data, "-l", m_dir + "/server.log", "-o", m_options, "-w", "-t", "60",
                         "start"},
                        m_runAs, log) == 0;
    }
    if (!m_running)
        throw std::runtime_error("pg_ctl start failed, see " + log);
}

void TPgCluster::Restart()
{
    if (!m_running)
        throw std::runtime_error(m_reason);
    // Fast mode disconnects clients and rolls back their transactions instead of waiting for them.
    // The saved options keep the port, so connection strings handed out earlier stay valid.
    if (Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/server.log", "-o", m_options, "-m", "fast", "-w",
             "-t", "60", "restart"},
            m_runAs, m_dir + "/setup.log") != 0)
        throw std::runtime_error("pg_ctl restart failed, see " + m_dir + "/setup.log");
}

void TPgCluster::StopServer()
{
    if (!m_running)
        throw std::runtime_error(m_reason);
    // m_running stays true after the stop: StartServer requires it, and the destructor still tries
    // to stop a server that was started again.
    if (Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "fast", "-w", "-t", "60", "stop"}, m_runAs,
            m_dir + "/setup.log") != 0)
        throw std::runtime_error("pg_ctl stop failed, see " + m_dir + "/setup.log");
}

void TPgCluster::StartServer()
{
    if (!m_running)
        throw std::runtime_error(m_reason);
    if (Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-l", m_dir + "/server.log", "-o", m_options, "-w", "-t", "60",
             "start"},
            m_runAs, m_dir + "/setup.log") != 0)
        throw std::runtime_error("pg_ctl start failed, see " + m_dir + "/setup.log");
}

void TPgCluster::StopCluster()
{
    // Immediate mode skips the shutdown checkpoint, as the data is deleted next. The status is
    // ignored because StopServer may already have stopped the server.
    if (m_running)
        Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"}, m_runAs, "/dev/null");
    m_running = false;
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
}

std::string TPgCluster::CreateDatabase(const std::string& name, const std::string& from)
{
    if (!m_running)
        throw std::runtime_error(m_reason);
    // Names cannot be passed as query parameters and are pasted into the SQL, so only characters
    // that need no quoting are let through. The "x" merely lets an absent template pass the check;
    // an empty name is refused.
    for (const std::string& n : {name, from.empty() ? std::string("x") : from})
        if (n.empty() || n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
            throw std::invalid_argument("database name must be lower-case letters, digits and _");
    // Connects to the postgres database, since a session cannot drop the database it is in.
    const std::string admin = "postgresql://postgres@127.0.0.1:" + std::to_string(m_port) + "/postgres";
    PGconn* c = PQconnectdb(admin.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        // Copied first, because PQfinish frees the connection's message text.
        std::string msg = PQerrorMessage(c);
        PQfinish(c);
        throw std::runtime_error("cannot connect to the test cluster: " + msg);
    }
    // Sent as two calls, because statements in one PQexec string share a transaction and neither
    // of these may run inside one. For name "b" and from "a" the second is CREATE DATABASE b
    // TEMPLATE a. FORCE ends sessions still open on an old database of that name.
    for (const std::string& sql : {"DROP DATABASE IF EXISTS " + name + " WITH (FORCE)",
                                   "CREATE DATABASE " + name + (from.empty() ? "" : " TEMPLATE " + from)}) {
        PGresult* r = PQexec(c, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) {
            std::string msg = PQerrorMessage(c);
            PQfinish(c);
            throw std::runtime_error(sql + ": " + msg);
        }
    }
    PQfinish(c);
    return "postgresql://postgres@127.0.0.1:" + std::to_string(m_port) + "/" + name;
}
