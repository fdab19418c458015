#pragma once
// SQLite connection on SQLite's own C API: WAL journal, synchronous=FULL,
// a busy timeout, foreign keys on, statements prepared once and kept.

#include "server/dbconnection.h"

#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class TSqliteConnection final : public IDbConnection {
public:
    /// Opens (creating when absent) the database file; throws EDbError.
    explicit TSqliteConnection(const std::string& file, int busyTimeoutMs = 10000);
    ~TSqliteConnection() override;
    TSqliteConnection(const TSqliteConnection&) = delete;
    TSqliteConnection& operator=(const TSqliteConnection&) = delete;

    TDbKind Kind() const override { return TDbKind::Sqlite; }
    void ExecuteScript(std::string_view sql) override;
    std::vector<DbRow> Query(const std::string& sql, const DbParams& params) override;
    std::int64_t Execute(const std::string& sql, const DbParams& params) override;
    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    std::string Version() override;
    /// The header of the WAL index (the "-shm" file that every connection to the
    /// database maps, in every process): each commit writes a new one, its change
    /// counter one more, and a restart of the WAL new salts. Read as SQLite's readers
    /// read it, without a lock: its two copies must be equal (a header being written
    /// reads as none).
    std::optional<TChangeMark> ChangeMark() override;

private:
    sqlite3_stmt* Prepare(const std::string& sql, const DbParams& params);
    [[noreturn]] void Fail(int rc, const std::string& what);

    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};
