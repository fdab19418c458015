#pragma once
// PostgreSQL connection on libpq: statements prepared once per connection
// (named s1, s2, ...), parameters sent as text, results read by column type.
//
// Inside a write transaction the statements whose answer nobody needs (Send) and the
// BEGIN itself are held and sent together with the next statement that answers, or
// with the COMMIT, in one pipeline (libpq's pipeline mode): one round trip for all of
// them. The first that fails is thrown by that call; the database skips the rest of the
// pipeline, and the transaction is then in error until it is rolled back. Reads whose
// answers are all needed (QueryEach) go in one pipeline too.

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
    std::vector<std::vector<DbRow>> QueryEach(const std::vector<TStatement>& statements) override;
    std::int64_t Execute(const std::string& sql, const DbParams& params) override;
    void Send(const std::string& sql, const DbParams& params) override;
    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    std::string Version() override;
    bool Broken() const override;
    bool Usable() override;

private:
    /// A statement held for the next round trip: a prepared one with its parameters,
    /// or (Plain) a text without parameters (BEGIN, COMMIT).
    struct THeld {
        std::string Sql;
        DbParams Params;
        bool Plain = false;
    };
    /// Runs a statement and answers its result (owned by the caller): at once, or after
    /// the held statements in one pipeline. `plain`: a text without parameters that is
    /// not prepared (BEGIN, COMMIT).
    pg_result* Run(const std::string& sql, const DbParams& params, bool plain = false);
    /// Sends the held statements and then `answering` in one pipeline; answers the
    /// results of `answering`, in order (owned by the caller), or throws the first failure.
    std::vector<pg_result*> RunHeld(const std::vector<THeld>& answering);
    /// A result's rows, read by column type; frees the result.
    static std::vector<DbRow> Rows(pg_result* result);
    /// The name the statement is prepared under on this connection, prepared now when
    /// it is not yet.
    const std::string& Prepared(const std::string& sql);
    /// Queues the statement in the pipeline; false when libpq could not.
    bool Queue(const std::string& sql, const DbParams& params, bool plain);
    [[noreturn]] void Fail(pg_result* res, const std::string& what);

    pg_conn* m_conn = nullptr;
    bool m_broken = false;
    std::unordered_map<std::string, std::string> m_statements;
    std::vector<THeld> m_held;
};
