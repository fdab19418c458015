#include "tests/support/server_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (auto& [k, v] : extra)
            replaced = replaced || entry.rfind(k + "=", 0) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    for (auto& [k, v] : extra)
        env.push_back(k + "=" + v);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

/// fork + execve with stdout to `outFd` and stderr to `errFd`.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd)
{
    auto args = Pointers(argv);
    auto envp = Pointers(env);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // A test that dies (an assertion abort, a sanitizer report) takes its
        // server with it instead of leaving it running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(outFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, STDIN_FILENO);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

std::string TServerProcess::BinaryPath() { return GER17900_SERVER_BIN; }

int TServerProcess::RunTool(const std::vector<std::string>& args, std::string* output,
                            const std::vector<std::pair<std::string, std::string>>& env)
{
    const TTempDir dir("ger17900-srv");
    std::string outPath = dir.Path("out.txt");
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, Environment(env), fd, fd);
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) {
        std::ifstream in(outPath);
        std::stringstream ss;
        ss << in.rdbuf();
        *output = ss.str();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int TServerProcess::RunTool(const std::vector<std::string>& args, std::string* out, std::string* err,
                            const std::vector<std::pair<std::string, std::string>>& env)
{
    const TTempDir dir("ger17900-srv");
    const std::string outPath = dir.Path("out.txt"), errPath = dir.Path("err.txt");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, Environment(env), outFd, errFd);
    close(outFd);
    close(errFd);
    int status = 0;
    waitpid(pid, &status, 0);
    auto read = [](const std::string& path, std::string* text) {
        if (!text)
            return;
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        *text = ss.str();
    };
    read(outPath, out);
    read(errPath, err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TServerProcess::TServerProcess(TServerOptions options) : m_options(std::move(options)), m_dir("ger17900-srv")
{
    m_db = m_options.Db;
    if (m_db.empty()) {
        std::string output;
        const std::string file = m_dir.Path("demo.db");
        std::vector<std::string> args{"init-demo", file};
        if (m_options.Accounts > 0)
            args.insert(args.end(), {"--accounts", std::to_string(m_options.Accounts)});
        if (RunTool(args, &output) != 0)
            throw std::runtime_error("init-demo failed: " + output);
        m_db = "sqlite:" + file;
    }
    if (m_options.Start)
        Start();
}

TServerProcess::~TServerProcess() { Stop(); }

std::string TServerProcess::DbFile() const { return m_db.rfind("sqlite:", 0) == 0 ? m_db.substr(7) : std::string(); }

std::string TServerProcess::Log() const
{
    std::ifstream in(m_dir.Path("server.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TServerProcess::LogWith(std::string_view text) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string log = Log();
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        log = Log();
    }
    return log;
}

void TServerProcess::Start()
{
    if (m_pid > 0)
        return;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    int logFd = open(m_dir.Path("server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<std::string> argv{BinaryPath(), "serve", "--db", m_db, "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), m_options.ExtraArgs.begin(), m_options.ExtraArgs.end());
    m_pid = Spawn(argv, Environment(m_options.Env), pipeFds[1], logFd);
    close(pipeFds[1]);
    close(logFd);
    m_stdout = pipeFds[0];

    // The first line is "listening 127.0.0.1:PORT".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{m_stdout, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[256];
        ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    const std::string prefix = "listening 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        Kill();
        throw std::runtime_error("ger17900-server did not start: " + line + "\n" + Log());
    }
    m_port = static_cast<unsigned short>(std::stoi(line.substr(prefix.size())));
}

int TServerProcess::Wait(int timeoutMs)
{
    for (int waited = 0;; waited += 10) {
        int status = 0;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid || r < 0) {
            m_pid = -1;
            if (m_stdout >= 0)
                close(m_stdout);
            m_stdout = -1;
            if (r < 0)
                return -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited >= timeoutMs) {
            kill(m_pid, SIGKILL);
            timeoutMs = waited + 5000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int TServerProcess::Stop()
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, SIGTERM);
    return Wait(15000);
}

void TServerProcess::Kill()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    Wait(15000);
}
