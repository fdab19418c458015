#include "tests/support/pg_cluster.h"

#include <libpq-fe.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    if (!user.empty())
        argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", user, "--"});
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::fopen(log.c_str(), "a");
        if (out) {
            dup2(fileno(out), STDOUT_FILENO);
            dup2(fileno(out), STDERR_FILENO);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

unsigned short FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

std::string FindBinDir()
{
    const std::string preferred = "/usr/lib/postgresql/15/bin";
    if (std::filesystem::exists(preferred + "/initdb"))
        return preferred;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
        if (std::filesystem::exists(entry.path() / "bin" / "initdb"))
            return (entry.path() / "bin").string();
    return {};
}

}  // namespace

TPgCluster& TPgCluster::Shared()
{
    static TPgCluster cluster;
    return cluster;
}

namespace {

/// Holds an exclusive lock on a file while it lives.
class TFileLock {
public:
    explicit TFileLock(int fd) : m_fd(fd) { flock(m_fd, LOCK_EX); }
    ~TFileLock() { flock(m_fd, LOCK_UN); }

private:
    int m_fd;
};

PGconn* ConnectAdmin(unsigned short port)
{
    const std::string admin = "postgresql://postgres@127.0.0.1:" + std::to_string(port) + "/postgres?connect_timeout=5";
    return PQconnectdb(admin.c_str());
}

bool Exec(PGconn* c, const std::string& sql, std::string* error)
{
    PGresult* r = PQexec(c, sql.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok && error)
        *error = sql + ": " + PQerrorMessage(c);
    return ok;
}

}  // namespace

TPgCluster::TPgCluster()
{
    m_bin = FindBinDir();
    if (m_bin.empty()) {
        m_reason = "PostgreSQL server binaries (initdb, pg_ctl) are not installed; PostgreSQL tests skipped";
        return;
    }
    try {
        Join();
    } catch (const std::exception& e) {
        m_reason = std::string("PostgreSQL test cluster did not start: ") + e.what();
        m_running = false;
    }
}

TPgCluster::~TPgCluster() { Leave(); }

void TPgCluster::Join()
{
    // One folder per test binary and user; a lock file beside it orders the
    // processes that join and leave.
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    m_dir = (std::filesystem::temp_directory_path() /
             ("ger17900-pg-" + std::to_string(geteuid()) + "-" + std::to_string(std::hash<std::string>{}(exe))))
                .string();
    m_lockFd = open((m_dir + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (m_lockFd < 0)
        throw std::runtime_error("cannot open " + m_dir + ".lock");
    if (geteuid() == 0)
        m_runAs = "postgres";
    TFileLock lock(m_lockFd);

    std::ifstream portFile(m_dir + "/port");
    int port = 0;
    if (portFile >> port) {
        m_port = static_cast<unsigned short>(port);
        m_running = ClusterAnswers();
    }
    if (!m_running) {
        std::filesystem::remove_all(m_dir, ec);
        StartCluster();
    }
    std::filesystem::create_directories(m_dir + "/users", ec);
    std::ofstream(m_dir + "/users/" + std::to_string(getpid())) << "";
}

bool TPgCluster::ClusterAnswers() const
{
    PGconn* c = ConnectAdmin(m_port);
    const bool ok = PQstatus(c) == CONNECTION_OK;
    PQfinish(c);
    return ok;
}

void TPgCluster::StartCluster()
{
    if (mkdir(m_dir.c_str(), 0700) != 0)
        throw std::runtime_error("cannot create " + m_dir);
    if (!m_runAs.empty()) {
        passwd* pw = getpwnam(m_runAs.c_str());
        if (!pw)
            throw std::runtime_error("running as root and there is no postgres user");
        if (chown(m_dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw std::runtime_error("cannot hand " + m_dir + " to postgres");
    }
    const std::string log = m_dir + "/setup.log";
    const std::string data = m_dir + "/data";
    if (Run({m_bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync"}, m_runAs,
            log) != 0)
        throw std::runtime_error("initdb failed, see " + log);
    // A few tries: another process may take the free port between probe and start.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = FreePort();
        const std::string opts = "-p " + std::to_string(m_port) + " -k " + m_dir +
                                 " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=300";
        m_running = Run({m_bin + "/pg_ctl", "-D", data, "-l", m_dir + "/server.log", "-o", opts, "-w", "-t", "60",
                         "start"},
                        m_runAs, log) == 0;
    }
    if (!m_running)
        throw std::runtime_error("pg_ctl start failed, see " + log);
    std::ofstream(m_dir + "/port") << m_port << "\n";
}

void TPgCluster::Leave()
{
    if (m_lockFd < 0)
        return;
    {
        TFileLock lock(m_lockFd);
        if (m_running && !m_databases.empty()) {
            PGconn* c = ConnectAdmin(m_port);
            if (PQstatus(c) == CONNECTION_OK)
                for (const auto& db : m_databases)
                    Exec(c, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)", nullptr);
            PQfinish(c);
        }
        std::error_code ec;
        std::filesystem::remove(m_dir + "/users/" + std::to_string(getpid()), ec);
        // Processes that died without leaving do not keep the cluster alive.
        bool others = false;
        for (auto& entry : std::filesystem::directory_iterator(m_dir + "/users", ec)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
            if (pid > 0 && kill(pid, 0) == 0)
                others = true;
            else
                std::filesystem::remove(entry.path(), ec);
        }
        if (!others) {
            if (m_running)
                Run({m_bin + "/pg_ctl", "-D", m_dir + "/data", "-m", "immediate", "-w", "stop"}, m_runAs, "/dev/null");
            std::filesystem::remove_all(m_dir, ec);
        }
    }
    close(m_lockFd);
    m_lockFd = -1;
    m_running = false;
}

std::string TPgCluster::CreateDatabase(const std::string& name)
{
    if (!m_running)
        throw std::runtime_error(m_reason);
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
        throw std::invalid_argument("database name must be lower-case letters, digits and _");
    const std::string db = name + "_" + std::to_string(getpid());
    PGconn* c = ConnectAdmin(m_port);
    std::string error;
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (!ok)
        error = std::string("cannot connect to the test cluster: ") + PQerrorMessage(c);
    ok = ok && Exec(c, "DROP DATABASE IF EXISTS " + db + " WITH (FORCE)", &error) &&
         Exec(c, "CREATE DATABASE " + db, &error);
    PQfinish(c);
    if (!ok)
        throw std::runtime_error(error);
    if (std::find(m_databases.begin(), m_databases.end(), db) == m_databases.end())
        m_databases.push_back(db);
    return "postgresql://postgres@127.0.0.1:" + std::to_string(m_port) + "/" + db;
}
