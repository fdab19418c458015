#pragma once
// Test fixture: a throw-away PostgreSQL cluster on 127.0.0.1 (initdb into a
// temporary folder, pg_ctl on a free port), shared by every process of one
// test binary: CTest runs each test as a process of its own, and the first of
// them starts the cluster, the others that run meanwhile join it, and the last
// to leave stops it and removes its folder. When the process runs as root the
// cluster runs as the `postgres` system user (runuser), since PostgreSQL
// refuses to run as root.
//
//   TPgCluster& pg = TPgCluster::Shared();
//   if (!pg.Available()) GTEST_SKIP() << pg.Reason();
//   std::string uri = pg.CreateDatabase("contract");   // fresh, empty, this process's own

#include <string>
#include <vector>

class TPgCluster {
public:
    /// The cluster of this test binary, joined (or started) at first use.
    static TPgCluster& Shared();
    ~TPgCluster();
    TPgCluster(const TPgCluster&) = delete;
    TPgCluster& operator=(const TPgCluster&) = delete;

    /// False when the binaries are missing or the cluster did not start.
    bool Available() const { return m_running; }
    /// Why the cluster is not available.
    const std::string& Reason() const { return m_reason; }
    unsigned short Port() const { return m_port; }
    /// Drops and creates an empty database named `name` (lower-case letters,
    /// digits and _) followed by "_" and this process's id, so processes sharing
    /// the cluster never meet; answers its URI
    /// "postgresql://postgres@127.0.0.1:PORT/name_PID". It is dropped when the
    /// process ends.
    std::string CreateDatabase(const std::string& name);

private:
    TPgCluster();
    void Join();
    void StartCluster();
    bool ClusterAnswers() const;
    void Leave();

    std::string m_bin;
    std::string m_dir;
    std::string m_runAs;
    int m_lockFd = -1;
    unsigned short m_port = 0;
    bool m_running = false;
    std::string m_reason;
    std::vector<std::string> m_databases;
};
