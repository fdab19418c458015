// ger17900-server: the application server of the other-information screen, and the
// commands around its database. Every command reads its options with one parser
// (commandline.h); `COMMAND --help` prints its help.
//
//   serve             answers JSON-RPC on POST /GER17900.rdmOutrasInf; the first line
//                     on stdout is "listening ADDRESS:PORT" once the port is bound
//   init-demo         creates the schema and the demo data (SQLite file or --db)
//   migrate           creates or upgrades the schema; running it again changes nothing
//   backup            a consistent copy of a SQLite database while servers write
//                     (PostgreSQL: how to use pg_dump)
//   import-balancete  stores a company's trial balance of a year
//   export-y672       prints the ECF record Y672 and its findings (--all: every
//                     company's, into files)
//   ecf-merge         puts the record Y672 into an ECF file
//   import-ecf        stores a delivered ECF's record Y672 as the year's lines
//   copy-year         copies line types and accounts to another year
//   perfil-ecf        shows or stores a company's tax profile of a year
//   --version, -V     the product's version and the commit it was built from
//   --help, -h, help  the list of commands
//
// The commands of the tax record are ecfcommands.cpp's. A usage error exits 1 for the
// commands of this file, 2 for those (whose message names their --help).
//
// Secrets never come from the command line: the bearer token from
// GER17900_TOKEN or --token-file, the PostgreSQL password from PGPASSWORD,
// PGPASSFILE or --password-file. Neither they nor request bodies are logged.

#include "server/backup.h"
#include "server/commandline.h"
#include "server/cpucount.h"
#include "server/demodata.h"
#include "server/ecfcommands.h"
#include "server/healthprobe.h"
#include "server/httpserver.h"
#include "server/logwriter.h"
#include "server/rdmoutrasinf.h"
#include "server/rpcendpoint.h"
#include "server/schema.h"

#include "ger17900_version.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kUsage = R"(usage: ger17900-server COMMAND [options]

commands:
  serve --db DB [options]       run the application server
  init-demo FILE [--accounts N] create a SQLite file with the schema and demo data
  init-demo --db DB [--accounts N]
                                the same in any database (PostgreSQL: an empty one)
  migrate --db DB               create or upgrade the schema (idempotent)
  import-balancete --db DB --company CC --year YYYY FILE
                                store a company's trial balance of a year
  export-y672 --db DB --company CC --year YYYY [--escrituracao L|C] [--forma-trib N]
                                print the ECF record Y672 and its findings
  ecf-merge --db DB --company CC --year YYYY --file ECF.txt [--output OUT] [--force]
                                put the record Y672 into an ECF file
  import-ecf --db DB --company CC --file ECF.txt [--replace]
                                store a delivered ECF's record Y672 as the year's lines
  copy-year --db DB --company CC --from YYYY --to YYYY [--replace]
                                copy line types and accounts to another year
  perfil-ecf --db DB --company CC --year YYYY [--escrituracao L|C|-] [--forma-trib N|-]
                                show or store a company's tax profile of a year
  backup --db DB FILE           a consistent copy of a SQLite database, taken
                                while servers write (PostgreSQL: how to use pg_dump)
  COMMAND --help                help for one command
  --version                     the product's version and the commit it was built from

DB is sqlite:FILE or postgresql://USER@HOST:PORT/NAME (no password in it).
)";

constexpr const char* kServeHelp = R"(usage: ger17900-server serve --db DB [options]

  --db DB              sqlite:FILE or postgresql://USER@HOST:PORT/NAME
  --listen HOST:PORT   address to listen on (default 127.0.0.1:8417; port 0: the
                       system chooses). The first line on stdout is
                       "listening HOST:PORT" with the bound port.
  --threads N          connection threads, each serving its own connections and
                       running their reads (default: the CPUs this process may
                       use, by its affinity and its cgroup's quota, on SQLite; on
                       PostgreSQL, where a read waits for its round trip, 4 per
                       CPU up to 16)
  --call-threads N     threads for the calls that take long (every company's
                       record, an ECF file or a trial balance read) and, on
                       PostgreSQL, for every write transaction and load, so that the
                       connection threads go on meanwhile; on SQLite every write
                       goes to the one writer thread and holds no thread while
                       it waits (default 64 on SQLite; on PostgreSQL what leaves
                       the server at 45 connections with --threads, so that two
                       servers fit PostgreSQL's default max_connections of 100;
                       0: every such call runs on its connection's thread)
  --token-file FILE    bearer token required from every request (or the
                       environment variable GER17900_TOKEN). Listening on an
                       address other than loopback needs a token.
  --password-file FILE PostgreSQL password (or PGPASSWORD / PGPASSFILE)
  --timeout-ms N       a connection must deliver each request within N ms,
                       waiting included (default 30000)
  --log-level LEVEL    info (one line per call, default), warn, off
  --number-block N     SQLite: numbers reserved per durable counter update
                       (default 1000; numbers of a block not yet issued at a
                       restart are skipped)
  --number-max-age S   an issued number that no first save took within S seconds
                       is dropped: its save is then refused as a number not
                       issued, and the screen reloads (default 604800, 7 days;
                       0: kept until taken)
  --max-connections N  connections served at once (default 512); one more gets
                       503 and is closed
  --max-buffered-bytes N
                       request body bytes held at once over all connections
                       (default 67108864); a request whose body does not fit
                       gets 503
  --max-buffered-per-peer N
                       of these, the bytes one peer address holds at once
                       (default a quarter of --max-buffered-bytes; behind a proxy,
                       where every client has its address, set it to the whole)
  --min-body-rate N    a request body must keep arriving at N bytes a second
                       after its first 5 s, or the connection is closed (default
                       4096; 0: only --timeout-ms applies)
Stops gracefully on SIGINT or SIGTERM: every call in flight is answered with its
outcome first, however long the storage takes to give it (server/README.md).
)";

constexpr const char* kInitHelp = R"(usage: ger17900-server init-demo FILE [--accounts N]
       ger17900-server init-demo --db DB [--accounts N] [--password-file FILE]

Creates the schema, the host tables (EMPRESA, CONTOPECTBL, CONTCTBL) and the demo
data: five companies, a chart of 190 accounts (N accounts with --accounts;
codes stored digits only, e.g. 111010001 for 1.1.1.01.0001) and stored lines for a
few company-years. Refuses a database that already holds companies.
)";

constexpr const char* kMigrateHelp = R"(usage: ger17900-server migrate --db DB [--password-file FILE]

Creates the server's tables and sequences when missing and seeds the Y672 layout
lines. Running it again changes nothing.
)";

constexpr const char* kBackupHelp = R"(usage: ger17900-server backup --db sqlite:FILE COPY

Copies the database to COPY (a new file) while servers go on writing: one
consistent snapshot (SQLite's online backup), made with the mode of the database,
checked with PRAGMA integrity_check before it takes its name. Nothing is left at
COPY when it fails. Restoring: stop the servers, remove FILE-wal and FILE-shm,
copy COPY over FILE (owner and mode as FILE's), start the servers (README,
"Backups and restores").

With --db postgresql://... it prints how to use pg_dump and pg_restore instead.
)";

// Reads a token or password from a file. Line ends and spaces at the end are cut, since editors
// commonly add a final newline; blanks at the start stay part of the secret. The error messages
// carry the path and not the content.
std::string ReadSecretFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    if (s.empty())
        throw std::runtime_error(path + " is empty");
    return s;
}

std::string Password(const TCommandLine& a)
{
    auto file = a.Value("--password-file");
    return file.empty() ? std::string() : ReadSecretFile(file);
}

int Backup(const TCommandLine& a)
{
    const std::string db = a.Value("--db");
    if (db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0) {
        std::fputs(PostgresBackupHelp(db).c_str(), stdout);
        return 2;
    }
    if (db.rfind("sqlite:", 0) != 0 || db.size() == 7 || a.Arguments().size() != 1) {
        std::fputs(kBackupHelp, stderr);
        return 2;
    }
    const int pages = BackupSqlite(db.substr(7), a.Arguments()[0]);
    std::printf("copy of %s written to %s: %d pages, integrity ok\n", db.substr(7).c_str(), a.Arguments()[0].c_str(),
                pages);
    return 0;
}

int Migrate(const TCommandLine& a)
{
    auto pool = OpenDbPool(a.Required("--db"), Password(a));
    auto conn = pool->Acquire();
    const int before = SchemaVersion(*conn);
    ::Migrate(*conn);
    std::printf("schema version %d (was %d)\n", kSchemaVersion, before);
    return 0;
}

int InitDemo(const TCommandLine& a)
{
    std::string db = a.Value("--db");
    if (db.empty() && a.Arguments().size() == 1)
        db = "sqlite:" + a.Arguments()[0];
    else if (db.empty() || !a.Arguments().empty())
        throw EUsage("init-demo needs FILE or --db DB");
    const int accounts = a.Int("--accounts", DemoChartSize(), 1);
    // Fillers take codes 4.2.9.01.0001 .. 4.2.9.99.9999.
    if (accounts > DemoChartSize() + 99 * 9999)
        throw EUsage("--accounts: at most " + std::to_string(DemoChartSize() + 99 * 9999));
    auto pool = OpenDbPool(db, Password(a));
    auto conn = pool->Acquire();
    // Refused before the schema is touched: a refused init-demo changes nothing.
    if (HoldsCompanies(*conn))
        throw std::runtime_error("the database already holds companies; demo data goes into a fresh one");
    ::Migrate(*conn);
    CreateDemoData(*conn, accounts);
    std::printf("demo data created: %d accounts\n", accounts);
    return 0;
}

// A parsed --listen value: the host without brackets, the port from 0 to 65535.
struct TListen {
    std::string host;
    unsigned short port;
};

TListen ParseListen(const std::string& text)
{
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        throw EUsage("--listen needs HOST:PORT");
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::size_t used = 0;
    int port = -1;
    try {
        port = std::stoi(text.substr(colon + 1), &used);
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535 || used != text.size() - colon - 1)
        throw EUsage("--listen: bad port in " + text);
    return {host, static_cast<unsigned short>(port)};
}

/// Connections one server keeps to PostgreSQL at most by default: PostgreSQL's default
/// max_connections (100) less the 3 it keeps for superusers, shared by two servers
/// with a few left for administration.
constexpr int kPgServerConnections = 45;
constexpr int kPgDefaultThreads = 16;

/// Refuses to serve when PostgreSQL cannot take the connections this server may open;
/// says so in the log when they fit only with the connections of others closed.
void CheckPostgresRoom(IDbConnection& conn, int connections, int threads, int callThreads)
{
    auto setting = [&](const char* name) {
        return static_cast<int>(
            DbAsDouble(conn.Query(std::string("SELECT current_setting('") + name + "')::int", {}).at(0).at(0)));
    };
    const int max = setting("max_connections");
    const int reserved = setting("superuser_reserved_connections");
    if (connections > max - reserved)
        throw std::runtime_error(
            "PostgreSQL takes " + std::to_string(max - reserved) + " connections (max_connections " +
            std::to_string(max) + " less " + std::to_string(reserved) + " reserved), and this server may open " +
            std::to_string(connections) + " (--threads " + std::to_string(threads) + " + --call-threads " +
            std::to_string(callThreads) + " + 1 for the health check): lower them or raise max_connections");
    const int used = static_cast<int>(DbAsDouble(
        conn.Query("SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend'", {}).at(0).at(0)));
    if (connections + used - 1 > max - reserved)
        std::fprintf(stderr,
                     "ger17900-server: warning: PostgreSQL has room for %d more connections and this server may "
                     "open %d: other servers or programs hold %d\n",
                     max - reserved - used + 1, connections, used - 1);
}

int Serve(const TCommandLine& a)
{
    const std::string db = a.Required("--db");
    const TListen listen = ParseListen(a.Value("--listen", "127.0.0.1:8417"));
    THttpOptions opt;
    opt.Address = listen.host;
    opt.Port = listen.port;
    opt.Timeout = std::chrono::milliseconds(a.Int("--timeout-ms", 30000, 1));
    opt.MaxConnections = static_cast<std::size_t>(a.Int("--max-connections", 512, 1));
    opt.MaxBufferedBytes = static_cast<std::size_t>(a.Int("--max-buffered-bytes", 64 * 1024 * 1024, 1));
    opt.MaxBufferedPerPeer = static_cast<std::size_t>(
        a.Int("--max-buffered-per-peer", static_cast<int>(std::max<std::size_t>(1, opt.MaxBufferedBytes / 4)), 1));
    opt.MinBodyRate = static_cast<std::size_t>(a.Int("--min-body-rate", 4096, 0));
    opt.BodyGrace = std::min(opt.Timeout, std::chrono::milliseconds(5000));
    if (auto file = a.Value("--token-file"); !file.empty())
        opt.Token = ReadSecretFile(file);
    else if (const char* env = std::getenv("GER17900_TOKEN"); env && *env)
        opt.Token = env;
    const std::string level = a.Value("--log-level", "info");
    if (level != "info" && level != "warn" && level != "off")
        throw EUsage("--log-level must be info, warn or off");

    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(opt.Address, ec);
    if (ec)
        throw EUsage("--listen: bad address " + opt.Address);
    if (!address.is_loopback() && opt.Token.empty())
        throw std::runtime_error("refusing to listen on " + opt.Address +
                                 " without a token: set GER17900_TOKEN or --token-file, or listen on 127.0.0.1");

    // A file that is not there is refused, not created empty.
    auto pool = OpenDbPool(db, Password(a), true);
    const int cpus = UsableCpus();
    const bool postgres = pool->Kind() == TDbKind::PostgreSql;
    // On PostgreSQL a read of the accounts or of the record waits for its round trip on
    // its connection thread (a load is answered from a call thread, with the loads that
    // waited beside it): more threads than CPUs keep them busy meanwhile. Each thread
    // holds at most one connection of the pool, and the whole pool (threads, call
    // threads, the health check's one) stays within kPgServerConnections by default.
    opt.Threads = a.Int("--threads", postgres ? std::min(4 * cpus, kPgDefaultThreads) : cpus, 1);
    TModuleOptions moduleOptions;
    moduleOptions.CallThreads =
        a.Int("--call-threads", postgres ? std::max(4, kPgServerConnections - 1 - opt.Threads) : 64, 0);
    if (moduleOptions.CallThreads > 1024)
        throw EUsage("--call-threads: at most 1024");
    const int connections = opt.Threads + moduleOptions.CallThreads + 1;
    if (postgres) {
        auto conn = pool->Acquire();
        CheckPostgresRoom(*conn, connections, opt.Threads, moduleOptions.CallThreads);
    }
    std::string version;
    {
        auto conn = pool->Acquire();
        const int schema = SchemaVersion(*conn);
        if (schema != kSchemaVersion)
            throw std::runtime_error("the database has schema version " + std::to_string(schema) +
                                     ", this server needs " + std::to_string(kSchemaVersion) +
                                     ": run ger17900-server migrate --db ...");
        version = conn->Version();
    }
    boost::json::object health;
    health["status"] = "ok";
    health["storage"] = pool->Kind() == TDbKind::Sqlite ? "sqlite" : "postgresql";
    health["version"] = version;
    health["schema"] = kSchemaVersion;
    health["build"] = {{"version", GER_VERSION}, {"commit", GER_COMMIT}};
    const std::string healthText = boost::json::serialize(health);
    // The log goes out through a writer thread of its own, so that no call waits for
    // stderr; what is left is written when Serve returns.
    TLogWriter logs(stderr);
    // Whether the storage answers, checked every second apart from the requests.
    THealthProbe probe(*pool, std::chrono::seconds(1), std::chrono::seconds(2),
                       [&logs](bool up, const std::string& reason) {
                           if (up)
                               logs.Line("warn", "storage answers again");
                           else
                               logs.Line("warn", "storage does not answer: " + reason);
                       });
    // /health adds the HTTP adapter's counters of the moment.
    auto healthWithStats = [health, &probe, &logs](const THttpStats& st) {
        boost::json::object o = health;
        const bool up = probe.Up();
        if (!up)
            o["status"] = "unavailable";
        o["http"] = {{"connections", st.Connections},     {"connectionsPeak", st.ConnectionsPeak},
                     {"bufferedBytes", st.BufferedBytes}, {"bufferedPeak", st.BufferedPeak},
                     {"unauthorized", st.Unauthorized},   {"busy", st.Busy},
                     {"tooLarge", st.TooLarge},           {"malformed", st.Malformed}};
        o["log"] = {{"dropped", logs.Dropped()}};
        return THealthReply{up, boost::json::serialize(o)};
    };

    moduleOptions.NumberBlock = a.Int("--number-block", 1000, 1);
    moduleOptions.NumberMaxAge = std::chrono::seconds(a.Int("--number-max-age", 7 * 24 * 3600, 0));
    TRdmOutrasInf module(*pool, moduleOptions);
    TRpcEndpoint endpoint(module);
    opt.Notice = [&logs](const std::string& line) { logs.Line("warn", line); };
    TCallLogger log;
    if (level != "off") {
        const bool infoLevel = level == "info";
        log = [infoLevel, &logs](const TRpcOutcome& out, double micros) {
            if (!infoLevel && out.Status != TRpcStatus::Error)
                return;
            char us[24];
            const auto end = std::to_chars(us, us + sizeof us, std::llround(micros)).ptr;
            std::string text;
            text.reserve(64);
            text.append("method=").append(out.Method).append(" us=").append(us, end);
            if (out.Status == TRpcStatus::Ok)
                text += " ok";
            else if (out.Status == TRpcStatus::Refused)
                text += " refused";
            else
                text += " error=" + std::to_string(out.ErrorCode) + (out.Detail.empty() ? "" : " " + out.Detail);
            logs.Line(out.Status == TRpcStatus::Error ? "warn" : "info", text);
        };
    }
    TRefusalLogger refusals;
    if (level != "off")
        refusals = [&logs](int status, const std::string& peer, const std::string& target) {
            logs.Line("warn", "http=" + std::to_string(status) + " peer=" + peer + " target=" + target);
        };
    THttpServer server(
        opt,
        [&endpoint](std::string_view body, const std::string& peer, const std::function<TRpcDone()>& later) {
            return endpoint.Start(body, peer, later);
        },
        healthWithStats, log, refusals);
    server.Listen();
    server.StopOnSignals();
    const std::string shown = address.is_v6() ? "[" + opt.Address + "]" : opt.Address;
    std::printf("listening %s:%u\n", shown.c_str(), static_cast<unsigned>(server.Port()));
    std::fflush(stdout);
    if (level != "off")
        logs.Line("info", std::string("ger17900-server ") + GER_VERSION + " (" + GER_COMMIT + ") serving " +
                              healthText + " cpus=" + std::to_string(cpus) + " threads=" + std::to_string(opt.Threads) +
                              " call-threads=" + std::to_string(moduleOptions.CallThreads) + " db-connections=" +
                              std::to_string(connections) + (opt.Token.empty() ? "" : " token=required"));
    server.Run();
    if (level != "off")
        logs.Line("info", "stopped");
    return 0;
}

/// The commands of this file and the options each takes.
const std::vector<TCommand>& Commands()
{
    static const std::vector<TCommand> commands = {
        {"serve",
         {{"--db", "--listen", "--threads", "--token-file", "--password-file", "--timeout-ms", "--log-level",
           "--number-block", "--max-connections", "--max-buffered-bytes", "--call-threads", "--max-buffered-per-peer",
           "--min-body-rate", "--number-max-age"},
          {}},
         Serve,
         kServeHelp,
         true},
        {"init-demo", {{"--db", "--accounts", "--password-file"}, {}}, InitDemo, kInitHelp},
        {"migrate", {{"--db", "--password-file"}, {}}, Migrate, kMigrateHelp},
        {"backup", {{"--db"}, {}}, Backup, kBackupHelp},
    };
    return commands;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && IsEcfCommand(argv[1]))
        return RunEcfCommand(argc, argv);
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (const TCommand* c = FindCommand(Commands(), command))
            return RunCommand(*c, argc, argv);
        if (command == "--version" || command == "-V") {
            std::printf("ger17900-server %s (%s)\n", GER_VERSION, GER_COMMIT);
            return 0;
        }
        if (command == "--help" || command == "-h" || command == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fputs(kUsage, stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ger17900-server: %s\n", e.what());
        return 1;
    }
}
