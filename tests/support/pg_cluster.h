#pragma once
// Test fixture: a throw-away PostgreSQL cluster on 127.0.0.1, started at first
// use (initdb into a temporary folder, pg_ctl on a free port) and stopped and
// removed when the test process ends. One cluster per process: CTest runs each
// discovered test as a process of its own, so databases keep the exact names
// asked for without meeting another process's. The result of initdb is kept
// as a template in the temporary folder (once per machine, user and
// PostgreSQL version) and copied, so a start takes a fraction of a second. When the process runs as root the
// cluster runs as the `postgres` system user (runuser), since PostgreSQL
// refuses to run as root.
//
//   TPgCluster& pg = TPgCluster::Shared();
//   if (!pg.Available()) GTEST_SKIP() << pg.Reason();
//   std::string uri = pg.CreateDatabase("contract");   // fresh, empty

#include <string>

class TPgCluster {
public:
    /// The one cluster of this process.
    static TPgCluster& Shared();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    /// False when the binaries are missing or the cluster did not start.
    bool Available() const { return m_running; }
    /// Why the cluster is not available.
    const std::string& Reason() const { return m_reason; }
    unsigned short Port() const { return m_port; }
    /// Drops and creates an empty database `name` (letters, digits and _ only), or a
    /// copy of the database `from` (which nobody may be connected to); answers its URI
    /// "postgresql://postgres@127.0.0.1:PORT/name".
    std::string CreateDatabase(const std::string& name, const std::string& from = {});
    /// Restarts the cluster as an administrator would (pg_ctl restart -m fast):
    /// every open connection is cut; answers once it accepts connections again.
    void Restart();
    /// Stops the server as an administrator would (pg_ctl stop -m fast), and starts
    /// it again on the same port.
    void StopServer();
    void StartServer();

private:
    TPgCluster();
    void Start();
    void StopCluster();

    std::string m_bin;
    std::string m_dir;
    std::string m_runAs;
    std::string m_options;
    unsigned short m_port = 0;
    bool m_running = false;
    std::string m_reason;
};
