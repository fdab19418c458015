#pragma once
// TScenarioDb: the scenario's own connection to the SQLite database that the
// server and the lookup queries use, for the `sql` and `db` steps.

#include <boost/json/value.hpp>

#include <string>

struct sqlite3;

class TScenarioDb {
public:
    /// Opens file (it must exist), read-only when readOnly; throws EScriptError when
    /// it cannot. Waits up to 5 s for a lock that the server holds.
    TScenarioDb(const std::string& file, bool readOnly);
    ~TScenarioDb();
    TScenarioDb(const TScenarioDb&) = delete;
    TScenarioDb& operator=(const TScenarioDb&) = delete;

    /// Runs one or more statements; throws EScriptError with SQLite's message.
    void Execute(const std::string& sql);
    /// Runs a query: an array of rows, each an array of values (null, integer,
    /// real, text) in column order. Throws EScriptError with SQLite's message.
    boost::json::value Query(const std::string& sql);

private:
    sqlite3* m_db = nullptr;
};
