#pragma once
// TdtmDBGeral: the host's shared database module, one connection to the host
// database that every lookup query uses. It opens at first use from its settings
// (SQLite file by default, PostgreSQL or Firebird by setting; SQL Server through
// ODBC, whose SOCI back end is loaded when first asked for; Oracle only chooses the
// query texts, there is no driver for it in this build).
//
// On SQLite that connection is the module's own, opened through SQLite's interface
// without SQLite's per-call mutex (one thread uses it, the screen's), and the lookup
// queries read through it; Session() then opens a SOCI session to the same file at its
// first call, for statements of the caller's own.
//
// The host installs the module (SetCurrentDBGeral); until then CurrentDBGeral()
// gives one made from CurrentConfig().Database.

#include "host/config/config.h"

#include <memory>
#include <string>

namespace soci {
class session;
}
struct sqlite3;

class TdtmDBGeral {
public:
    explicit TdtmDBGeral(TDatabaseConfig settings);
    ~TdtmDBGeral();
    TdtmDBGeral(const TdtmDBGeral&) = delete;
    TdtmDBGeral& operator=(const TdtmDBGeral&) = delete;

    /// The database in use; it chooses the query texts.
    TDatabaseKind Kind() const { return m_settings.Kind; }
    bool Connected() const;
    /// Opens the connection unless open; throws EDatabaseError naming the database
    /// (never the password) when it cannot.
    void Open();
    void Close();
    /// The open session (opens it first).
    soci::session& Session();
    /// On SQLite, the module's connection (opens it first); null on every other database.
    sqlite3* SqliteConnection();
    /// Ends the running transaction where the back end keeps one open between
    /// statements (Firebird), so that the next statement sees new rows.
    void EndRead();
    /// Drops a failed transaction where the back end keeps one (Firebird).
    void RollbackRead();

private:
    void OpenSqlite();
    void OpenSession();
    std::string ConnectString() const;
    std::string Describe() const;

    struct TSqliteClose {
        void operator()(sqlite3* connection) const;
    };

    TDatabaseConfig m_settings;
    std::unique_ptr<sqlite3, TSqliteClose> m_sqlite;  // SQLite: the module's connection
    std::unique_ptr<soci::session> m_session;
};

/// The installed shared module; when none is installed, one made from
/// CurrentConfig() at the first call of the process.
TdtmDBGeral& CurrentDBGeral();
/// Installs module (not owned; null falls back to the default one) and returns the
/// previous installed one.
TdtmDBGeral* SetCurrentDBGeral(TdtmDBGeral* module);
