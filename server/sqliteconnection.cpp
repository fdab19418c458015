#include "server/sqliteconnection.h"

#include <sqlite3.h>

#include <atomic>

namespace {

// Parameters are written $1, $2, ... on every back end; SQLite reads ?1, ?2, ...
// as the same numbered slots.
std::string ToSqliteParams(const std::string& sql)
{
    std::string out = sql;
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == '$' && out[i + 1] >= '0' && out[i + 1] <= '9')
            out[i] = '?';
    return out;
}

struct TStmtReset {
    sqlite3_stmt* stmt;
    ~TStmtReset()
    {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

}  // namespace

TSqliteConnection::TSqliteConnection(const std::string& file, int busyTimeoutMs)
{
    // Memory statistics take a process-wide mutex on every allocation; the
    // server never reads them. The call only works before SQLite starts.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return sqlite3_initialize() == SQLITE_OK;
    }();
    (void)configured;
    int rc =
        sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw EDbError("SQLite: cannot open " + file + ": " + msg);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    ExecuteScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
}

TSqliteConnection::~TSqliteConnection()
{
    for (auto& [sql, stmt] : m_statements)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

void TSqliteConnection::Fail(int rc, const std::string& what)
{
    std::string msg = "SQLite: " + what + ": " + sqlite3_errmsg(m_db);
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
        throw EDbConstraint(msg);
    throw EDbError(msg);
}

void TSqliteConnection::ExecuteScript(std::string_view sql)
{
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        if ((rc & 0xff) == SQLITE_CONSTRAINT)
            throw EDbConstraint("SQLite: " + msg);
        throw EDbError("SQLite: " + msg);
    }
}

sqlite3_stmt* TSqliteConnection::Prepare(const std::string& sql, const DbParams& params)
{
    sqlite3_stmt* stmt = nullptr;
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) {
        stmt = it->second;
    } else {
        std::string text = ToSqliteParams(sql);
        int rc = sqlite3_prepare_v3(m_db, text.c_str(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK)
            Fail(rc, "prepare");
        m_statements.emplace(sql, stmt);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        int idx = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        const DbValue& v = params[i];
        if (std::holds_alternative<std::monostate>(v))
            rc = sqlite3_bind_null(stmt, idx);
        else if (auto* n = std::get_if<std::int64_t>(&v))
            rc = sqlite3_bind_int64(stmt, idx, *n);
        else if (auto* d = std::get_if<double>(&v))
            rc = sqlite3_bind_double(stmt, idx, *d);
        else {
            const auto& s = std::get<std::string>(v);
            rc = sqlite3_bind_text(stmt, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            sqlite3_reset(stmt);
            Fail(rc, "bind");
        }
    }
    return stmt;
}

std::vector<DbRow> TSqliteConnection::Query(const std::string& sql, const DbParams& params)
{
    sqlite3_stmt* stmt = Prepare(sql, params);
    TStmtReset reset{stmt};
    std::vector<DbRow> rows;
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            Fail(rc, "query");
        DbRow row;
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_NULL: row.emplace_back(std::monostate{}); break;
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
            default: {
                auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
            }
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int64_t TSqliteConnection::Execute(const std::string& sql, const DbParams& params)
{
    sqlite3_stmt* stmt = Prepare(sql, params);
    TStmtReset reset{stmt};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        Fail(rc, "execute");
    return sqlite3_changes64(m_db);
}

std::optional<TChangeMark> TSqliteConnection::ChangeMark()
{
    // The WAL index's first 96 bytes are two copies of its 48-byte header; byte 12 of a
    // copy (isInit) is 1 once the header is valid (sqlite.org/walformat.html).
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
        file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return std::nullopt;
    volatile void* region = nullptr;
    // Region 0 as mapped for every connection of this process; not created when the
    // database has no WAL index yet.
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return std::nullopt;
    const auto* header = static_cast<const volatile unsigned char*>(region);
    TChangeMark first{}, second{};
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = header[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = header[first.size() + i];
    if (first != second || first[12] != 1)
        return std::nullopt;
    return first;
}

void TSqliteConnection::BeginWrite()
{
    // IMMEDIATE takes the write lock now, so two writers never both read and
    // then fail to upgrade; the busy timeout queues them instead.
    Execute("BEGIN IMMEDIATE", {});
}

void TSqliteConnection::Commit() { Execute("COMMIT", {}); }

void TSqliteConnection::Rollback()
{
    if (InTransaction())
        Execute("ROLLBACK", {});
}

bool TSqliteConnection::InTransaction() const { return sqlite3_get_autocommit(m_db) == 0; }

std::string TSqliteConnection::Version() { return std::string("SQLite ") + sqlite3_libversion(); }
