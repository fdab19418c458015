#include "tools/scenario/scenariodb.h"

#include "tools/scenario/scenarioscript.h"

#include <boost/json.hpp>

#include <sqlite3.h>

TScenarioDb::TScenarioDb(const std::string& file, bool readOnly)
{
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw EScriptError("cannot open the database " + file + ": " + message);
    }
    sqlite3_busy_timeout(m_db, 5000);
}

TScenarioDb::~TScenarioDb() { sqlite3_close(m_db); }

void TScenarioDb::Execute(const std::string& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw EScriptError("sql: " + message);
    }
}

boost::json::value TScenarioDb::Query(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw EScriptError(std::string("db: ") + sqlite3_errmsg(m_db));
    boost::json::array rows;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        boost::json::array row;
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL: row.emplace_back(nullptr); break;
            case SQLITE_INTEGER: row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i))); break;
            case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, i)); break;
            default:
                row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    std::string message = rc == SQLITE_DONE ? std::string() : sqlite3_errmsg(m_db);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        throw EScriptError("db: " + message);
    return rows;
}
