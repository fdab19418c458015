#pragma once
// What a server test reads straight from the database (SQLite file or
// PostgreSQL), through the server's own storage interface.

#include "server/dbconnection.h"

#include <string>
#include <vector>

/// Runs `sql` on the database of a --db argument and answers its rows.
inline std::vector<DbRow> QueryDb(const std::string& db, const std::string& sql, const DbParams& params = {})
{
    auto pool = OpenDbPool(db);
    return pool->Acquire()->Query(sql, params);
}

/// Runs statements without rows (a script) on the database.
inline void ExecDb(const std::string& db, const std::string& sql)
{
    auto pool = OpenDbPool(db);
    pool->Acquire()->ExecuteScript(sql);
}

/// The first column of the first row, as a number.
inline double ScalarDb(const std::string& db, const std::string& sql, const DbParams& params = {})
{
    return DbAsDouble(QueryDb(db, sql, params).at(0).at(0));
}

/// Rows of the audit table.
inline long long AuditRowsOf(const std::string& db)
{
    return static_cast<long long>(ScalarDb(db, "SELECT COUNT(*) FROM LOGY672EMPR"));
}

/// The stored lines and accounts, as one text.
inline std::string StoredRowsOf(const std::string& db)
{
    std::string out;
    for (const char* sql : {"SELECT NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
                            "VRREGY672EMPR FROM Y672EMPR ORDER BY NRSEQUENCIAL",
                            "SELECT NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL FROM CONTY672EMPR ORDER BY NRSEQUENCIAL"})
        for (const DbRow& row : QueryDb(db, sql)) {
            for (const DbValue& v : row)
                out += DbAsText(v) + "|";
            out += "\n";
        }
    return out;
}
