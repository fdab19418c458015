// What an administrator relies on: the version the programs and /health name, a backup
// taken while the server writes and a restore as the README gives it, and the thread
// defaults under a restricted CPU affinity and against PostgreSQL's max_connections.

#include "server/cpucount.h"
#include "tests/server/storedrows.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace json = boost::json;

namespace {

// Positions in a row of getInformacoes, used as indexes into the JSON array. The order must match
// the order in which the server sends the columns: a shifted name would make SaveValue compare or
// overwrite the wrong cell.
enum { kSeqY672, kCode, kDesc, kCompany, kDate, kType, kValue, kNr };

// A null cell counts as 0, so a missing number fails a "greater than 0" check instead of throwing.
// to_number accepts a JSON integer as well as a floating-point value.
double Num(const json::value& v) { return v.is_null() ? 0 : v.to_number<double>(); }

/// Stores `value` in line `code` of company 01, 2015 (a typed value); answers whether it was stored.
bool SaveValue(TTestClient& client, int code, double value)
{
    // The row is read afresh on each call, because the update sends it back whole as "old" next to
    // the changed "new". Calling again therefore starts from what the previous save left.
    const auto load = client.Value("getInformacoes", {"01", "2015-12-31T00:00:00"});
    for (const auto& r : load.at("data").at("rows").as_array()) {
        const json::array& row = r.as_array();
        if (Num(row[kCode]) != code)
            continue;
        json::array now = row;
        // Type and value change together in the copy; the other cells go back as they were read.
        now[kType] = "V";
        now[kValue] = value;
        json::object change{{"op", "update"}, {"old", row}, {"new", now}};
        return client.Value("setOutrasInf", {Delta(LineFieldsJson(), {change})}).at("ok").as_bool();
    }
    // No row carries this code: nothing was sent, and the caller sees the same false as for a save
    // the server declined.
    return false;
}

/// Line `code` of company 01, 2015, as stored in the database of a --db argument.
double StoredValue(const std::string& db, int code)
{
    return ScalarDb(db,
                    "SELECT VRREGY672EMPR FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2015-12-31' AND "
                    "CDREGY672 = $1",
                    {std::int64_t{code}});
}

TEST(Operations, TheProgramsAndHealthNameTheirVersion)
{
    std::string out;
    ASSERT_EQ(TServerProcess::RunTool({"--version"}, &out), 0);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("ger17900-server 0.", 0), 0u) << out;
    EXPECT_NE(out.find(" ("), std::string::npos) << out;
    // "ger17900-server " is 16 characters long, and the version runs from there to the next space:
    // "ger17900-server 0.5 (x)" gives "0.5".
    const std::string version = out.substr(16, out.find(' ', 16) - 16);

    // The host program is looked for beside the server binary; where it is absent, this part is
    // passed over.
    const std::string host = std::filesystem::path(TServerProcess::BinaryPath()).parent_path() / "ger17900-host";
    if (std::filesystem::exists(host)) {
        // The host answers without a display.
        FILE* pipe = popen(("env -u DISPLAY QT_QPA_PLATFORM=none " + host + " --version").c_str(), "r");
        char line[256] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        EXPECT_EQ(pclose(pipe), 0);
        // fgets keeps the newline, as substr(16) does, so the whole rest of the line must agree,
        // the part in parentheses included.
        EXPECT_EQ(std::string(line), "ger17900-host " + out.substr(16));
    }

    TServerProcess server;
    const auto health = TTestClient(server.Port()).Get("/health").Json();
    EXPECT_EQ(health.at("build").at("version"), json::value(version));
    EXPECT_NE(server.LogWith("serving").find("ger17900-server " + version + " ("), std::string::npos);
}

TEST(Operations, ABackupTakenWhileWritingRestoresAsTheReadmeSays)
{
    TServerProcess server;
    const std::string db = server.DbFile();
    // An explicit mode gives the check on the copy's permissions below a known value to compare
    // with, whatever the umask is.
    ASSERT_EQ(chmod(db.c_str(), 0640), 0);
    TTestClient client(server.Port());
    ASSERT_TRUE(SaveValue(client, 6, 111.11));

    // A writer goes on while the copy is taken.
    std::atomic<bool> writing{true};
    // Counts the saves that succeeded, since a true result adds 1. The values start at 1, so any
    // stored one is above 0.
    std::atomic<int> saves{0};
    std::thread writer([&] {
        TTestClient c(server.Port());
        for (int i = 1; writing && i < 100000; ++i)
            saves += SaveValue(c, 10, i);
    });
    while (saves < 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const std::string copy = server.Dir() + "/backup.db";
    std::string out;
    // EXPECT rather than ASSERT: an early return here would destroy a thread not yet joined, which
    // ends the whole test program.
    EXPECT_EQ(TServerProcess::RunTool({"backup", "--db", "sqlite:" + db, copy}, &out), 0) << out;
    // Cleared only after the backup has returned, so that the saves overlap the copying.
    writing = false;
    writer.join();
    EXPECT_NE(out.find("integrity ok"), std::string::npos) << out;
    struct stat st {};
    ASSERT_EQ(stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the copy is as readable as the database, no more";
    // The copy has to be complete as a single file, with no write-ahead log beside it.
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));
    // A copy never replaces a file.
    EXPECT_EQ(TServerProcess::RunTool({"backup", "--db", "sqlite:" + db, copy}, &out), 1);
    EXPECT_NE(out.find("exists already"), std::string::npos) << out;

    // A save after the backup; then the restore: stop, remove -wal and -shm, copy, start.
    ASSERT_TRUE(SaveValue(client, 6, 222.22));
    // How far the writer had got when the copy was made cannot be known in advance, so the value
    // is read from the copy and compared again after the restore.
    const double writtenAtCopy = StoredValue("sqlite:" + copy, 10);
    EXPECT_GT(writtenAtCopy, 0);
    ASSERT_EQ(server.Stop(), 0);
    // These two belong to the database being replaced. A leftover log could be applied to the
    // restored file and bring back later pages or damage it.
    std::filesystem::remove(db + "-wal");
    std::filesystem::remove(db + "-shm");
    std::filesystem::copy_file(copy, db, std::filesystem::copy_options::overwrite_existing);
    server.Start();
    EXPECT_EQ(StoredValue(server.Db(), 6), 111.11) << "the save after the backup is gone, the one before it is back";
    EXPECT_EQ(StoredValue(server.Db(), 10), writtenAtCopy);
    TTestClient after(server.Port());
    EXPECT_TRUE(SaveValue(after, 6, 333.33)) << "the server serves the restored database";
}

TEST(Operations, APostgresDumpRestoresAsTheReadmeSays)
{
    TPgCluster& pg = TPgCluster::Shared();
    if (!pg.Available())
        GTEST_SKIP() << pg.Reason();
    const std::string db = pg.CreateDatabase("dumped");
    std::string out;
    ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", db}, &out), 0) << out;
    TServerOptions options;
    options.Db = db;
    TServerProcess server(options);
    TTestClient client(server.Port());
    ASSERT_TRUE(SaveValue(client, 6, 111.11));
    // The commands that `backup` prints for PostgreSQL, as an administrator runs them.
    EXPECT_EQ(TServerProcess::RunTool({"backup", "--db", db, "unused"}, &out), 2);
    const std::string dump = server.Dir() + "/erp.dump";
    // The tool prints FILE as a placeholder, and the test puts its own path there. The single
    // quotes keep the shell from interpreting characters of the connection string.
    ASSERT_NE(out.find("pg_dump --format=custom --file=FILE '" + db + "'"), std::string::npos) << out;
    ASSERT_EQ(std::system(("pg_dump --format=custom --file=" + dump + " '" + db + "'").c_str()), 0);
    ASSERT_TRUE(SaveValue(client, 6, 222.22));
    // Stopped first, because --clean drops and recreates the tables, which should not happen under
    // the server's open connections.
    ASSERT_EQ(server.Stop(), 0);
    // Still the output of the backup call above: both commands come from that one run.
    ASSERT_NE(out.find("pg_restore --clean --if-exists --no-owner --dbname='" + db + "' FILE"), std::string::npos);
    ASSERT_EQ(std::system(("pg_restore --clean --if-exists --no-owner --dbname='" + db + "' " + dump).c_str()), 0);
    server.Start();
    EXPECT_EQ(StoredValue(db, 6), 111.11);
    TTestClient after(server.Port());
    EXPECT_TRUE(SaveValue(after, 6, 333.33)) << "the server serves the restored database, its numbers included";
    // A null answer would count as 0 and fail here, so the restored database must yield a real
    // next number.
    EXPECT_GT(Num(after.Value("getPrxOutrasInf")), 0);
}

TEST(Operations, BackupRefusalsLeaveNothingBehind)
{
    const TTempDir tmp;
    const std::string& dir = tmp.Dir();
    std::string out;
    // Exit code 1 stands for a backup that failed; 2, further down, for a PostgreSQL database,
    // where the tool names the commands to run instead.
    EXPECT_EQ(TServerProcess::RunTool({"backup", "--db", "sqlite:" + dir + "/missing.db", dir + "/copy.db"}, &out), 1);
    EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
    // Opening a missing SQLite file commonly creates it, hence the check that the source was not
    // brought into being.
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing.db"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/copy.db"));
    EXPECT_EQ(TServerProcess::RunTool({"backup", "--db", "postgresql://app@db:5432/erp", dir + "/copy.db"}, &out), 2);
    EXPECT_NE(out.find("pg_dump --format=custom"), std::string::npos) << out;
}

TEST(Operations, ThreadDefaultsFollowTheCpusTheProcessMayUse)
{
    // Keeps the original mask, which is put back below so that later tests in this process get all
    // their CPUs again.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one CPU only";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two CPUs that are allowed, not simply 0 and 1: from {2, 3, 5} it picks {2,
    // 3}. Asking only for CPUs outside the allowed set would make sched_setaffinity fail.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    // The server inherits the starting thread's affinity, as under taskset.
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    EXPECT_EQ(UsableCpus(), 2);
    // Must start while the mask is narrowed, since a child process takes its affinity from the
    // thread that starts it.
    TServerProcess sqlite;
    std::string pgLog;
    TPgCluster& pg = TPgCluster::Shared();
    std::unique_ptr<TServerProcess> postgres;
    if (pg.Available()) {
        TServerOptions options;
        options.Db = pg.CreateDatabase("threads");
        std::string output;
        ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", options.Db}, &output), 0) << output;
        postgres = std::make_unique<TServerProcess>(options);
        pgLog = postgres->LogWith("serving");

        // A pool that PostgreSQL cannot take is refused at start, with the arithmetic.
        std::string refused;
        EXPECT_NE(TServerProcess::RunTool({"serve", "--db", options.Db, "--threads", "300"}, &refused), 0);
        // 200 less 3 leaves 197, and the 305 that 300 threads lead to exceed it.
        EXPECT_NE(refused.find("PostgreSQL takes 197 connections (max_connections 200 less 3 reserved), and this "
                               "server may open 305"),
                  std::string::npos)
            << refused;
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);

    // The connections are both thread counts plus one: 2 + 64 + 1 = 67 here, and 8 + 36 + 1 = 45
    // for PostgreSQL below.
    EXPECT_NE(sqlite.LogWith("serving").find("cpus=2 threads=2 call-threads=64 db-connections=67"), std::string::npos)
        << sqlite.Log();
    if (postgres) {
        EXPECT_NE(pgLog.find("cpus=2 threads=8 call-threads=36 db-connections=45"), std::string::npos) << pgLog;
    }
}

TEST(Operations, CpuQuotas)
{
    // Each text is a quota and a period, as in cgroup v2's cpu.max. The quotient is rounded up:
    // 150000 / 100000 = 1.5 gives 2, and 0.5 gives 1. The result is 0 where no limit can be
    // derived: "max", an empty text, a negative or non-numeric quota, or a period of zero.
    const struct {
        const char* CpuMax;
        int Cpus;
    } cases[] = {
        {"max 100000", 0}, {"150000 100000", 2}, {"100000 100000", 1}, {"50000 100000", 1},
        {"", 0},           {"-1 100000", 0},     {"abc 100000", 0},    {"400000 0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpusOfQuota(c.CpuMax), c.Cpus) << c.CpuMax;
}

}  // namespace
