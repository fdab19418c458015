#pragma once
// PostgreSQL connection on libpq: statements prepared once per connection
// (named s1, s2, ...), parameters sent as text, results read by column type.

#include "server/dbconnection.h"

#include <string>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

class TPgConnection final : public IDbConnection {
public:
    /// Connects with a libpq URI or key=value text; `password`, when not empty,
    /// is passed beside it. Throws EDbError.
    TPgConnection(const std::string& conninfo, const std::string& password);
    ~TPgConnection() override;
    TPgConnection(const TPgConnection&) = delete;
    TPgConnection& operator=(const TPgConnection&) = delete;

    TDbKind Kind() const override { return TDbKind::PostgreSql; }
    void ExecuteScript(std::string_view sql) override;
    std::vector<DbRow> Query(const std::string& sql, const DbParams& params) override;
    std::int64_t Execute(const std::string& sql, const DbParams& params) override;
    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    std::string Version() override;
    bool Broken() const override;
    bool Usable() override;

private:
    pg_result* Run(const std::string& sql, const DbParams& params);
    [[noreturn]] void Fail(pg_result* res, const std::string& what);

    pg_conn* m_conn = nullptr;
    bool m_broken = false;
    std::unordered_map<std::string, std::string> m_statements;
};
