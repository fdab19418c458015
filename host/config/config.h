#pragma once
// The host's configuration: where the application server and the host database
// are, the account-code edit mask and the locale.
//
// Sources, later ones winning:
//   1. built-in defaults (below);
//   2. an INI file, named by --config FILE (or --config=FILE) on the command line,
//      else by the environment variable GER17900_CONFIG; no file means defaults;
//   3. environment overrides (GER17900_SERVER_HOST, GER17900_SERVER_PORT, GER17900_DB, ...).
// Secrets (the server token, the database password) are read only from the
// environment or from a file whose path the INI names; an INI that holds one in
// the clear is refused. Secrets never appear in Describe() or in any message.
//
// Defaults: server 127.0.0.1:8417, connect timeout 5000 ms, call timeout 30000 ms,
// database SQLite file "var/ger17900-demo.db" (a relative path is relative to the
// working directory), account mask "9.9.9.99.9999;0; ", locale pt-BR (',' and '.'),
// technical log on standard error.
// config/ger17900-demo.ini documents every key.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// A configuration that cannot be read or holds a bad value; the text names the
/// file, line and key (never a secret's value).
class EConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Kind of the host database that the lookup queries read.
enum class TDatabaseKind { dkSQLite, dkPostgreSQL, dkFirebird, dkOracle, dkMSSQL };

/// "sqlite", "postgresql", "firebird", "oracle", "mssql".
const char* DatabaseKindName(TDatabaseKind kind);

struct TServerConfig {
    std::string Host = "127.0.0.1";
    int Port = 8417;
    int ConnectTimeoutMs = 5000;
    int CallTimeoutMs = 10000;
    /// Bearer token for the application server; empty means none.
    std::string Token;
};

struct TDatabaseConfig {
    TDatabaseKind Kind = TDatabaseKind::dkSQLite;
    /// SQLite or Firebird: file path (Firebird: also "host/port:path");
    /// PostgreSQL: database name; MSSQL (ODBC): data source name.
    std::string Database = "var/ger17900-demo.db";
    std::string Host;
    int Port = 0;
    std::string User;
    std::string Password;
    /// Firebird: character set of the attachment.
    std::string Charset = "UTF8";
};

struct TLocaleConfig {
    std::string Name = "pt-BR";
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
};

/// Looks an environment variable up; std::nullopt when it is not set.
using TEnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// The process environment (getenv).
TEnvLookup ProcessEnvironment();

class TConfig {
public:
    TServerConfig Server;
    TDatabaseConfig Database;
    /// Edit mask of accounting-account codes.
    std::string AccountMask = "9.9.9.99.9999;0; ";
    TLocaleConfig Locale;
    /// File that the desktop host writes its technical log to (HostLog); empty:
    /// standard error. A relative path is relative to the working directory.
    std::string LogFile;
    /// The log file is rotated once it holds more than this many KiB: FILE becomes
    /// FILE.1, FILE.1 FILE.2, ... and the oldest beyond LogKeep goes.
    int LogMaxKib = 5120;
    /// Rotated files kept beside the log file.
    int LogKeep = 3;
    /// The INI file read, empty when none.
    std::string SourceFile;

    /// Defaults, then the INI at path (must exist), then nothing else.
    static TConfig LoadConfig(const std::string& path);
    /// Defaults, then the INI named by --config or GER17900_CONFIG (when any),
    /// then the environment overrides. argv may be empty.
    static TConfig FromEnvironment(const std::vector<std::string>& argv, const TEnvLookup& env = ProcessEnvironment());
    static TConfig FromEnvironment(int argc, char** argv);

    /// Applies the INI text (named fileName in messages) over this configuration.
    void ApplyIni(const std::string& text, const std::string& fileName);
    /// Applies the environment overrides over this configuration.
    void ApplyEnvironment(const TEnvLookup& env);

    /// One line per setting for logs; secrets show only as "(set)" or "(none)".
    std::string Describe() const;
};

/// The configuration that the host installed; defaults until one is installed.
const TConfig& CurrentConfig();
/// Installs cfg as the current configuration and returns the one it replaces.
TConfig SetCurrentConfig(TConfig cfg);

/// Installs a configuration for its lifetime and restores the previous one.
class TConfigScope {
public:
    explicit TConfigScope(TConfig cfg);
    ~TConfigScope();
    TConfigScope(const TConfigScope&) = delete;
    TConfigScope& operator=(const TConfigScope&) = delete;

private:
    TConfig m_previous;
};

/// The LoadConfig of the host: same as TConfig::LoadConfig.
TConfig LoadConfig(const std::string& path);
