#pragma once
// The server's own small storage interface: a connection that runs prepared
// statements with bound parameters, and a pool of such connections. SQL text
// uses $1, $2, ... for parameters on every back end; values are never spliced
// into the text.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

/// A column or parameter value: null, an integer, a real or a text (UTF-8).
/// Dates travel as "YYYY-MM-DD" texts.
using DbValue = std::variant<std::monostate, std::int64_t, double, std::string>;
using DbRow = std::vector<DbValue>;
using DbParams = std::vector<DbValue>;

enum class TDbKind { Sqlite, PostgreSql };

/// IDbConnection::ChangeMark: the bytes of a state's mark, compared whole.
using TChangeMark = std::array<unsigned char, 48>;

/// A failure reported by the database.
class EDbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A unique, primary-key or foreign-key constraint refused a write.
class EDbConstraint : public EDbError {
public:
    using EDbError::EDbError;
};

/// The database ended the transaction to break a deadlock or a serialization
/// failure: nothing of it was applied, and it may be run again.
class EDbRetry : public EDbError {
public:
    using EDbError::EDbError;
};

/// The link to the database broke (the server went away or closed the
/// connection); a statement in flight may or may not have reached it.
class EDbBroken : public EDbError {
public:
    using EDbError::EDbError;
};

/// One open database connection; not thread-safe, used by one caller at a time.
class IDbConnection {
public:
    virtual ~IDbConnection() = default;
    virtual TDbKind Kind() const = 0;
    /// Runs one or more statements without parameters (schema changes).
    virtual void ExecuteScript(std::string_view sql) = 0;
    /// Runs a prepared statement (prepared once per connection and text) and
    /// returns its rows.
    virtual std::vector<DbRow> Query(const std::string& sql, const DbParams& params) = 0;
    /// A statement and its parameters.
    struct TStatement {
        std::string Sql;
        DbParams Params;
    };
    /// Runs reads in order and answers the rows of each; a back end may send them all in
    /// one round trip. The first that fails is thrown, and none of them is answered.
    virtual std::vector<std::vector<DbRow>> QueryEach(const std::vector<TStatement>& statements)
    {
        std::vector<std::vector<DbRow>> out;
        for (const TStatement& st : statements)
            out.push_back(Query(st.Sql, st.Params));
        return out;
    }
    /// Runs a prepared statement that returns no rows; answers the rows changed.
    virtual std::int64_t Execute(const std::string& sql, const DbParams& params) = 0;
    /// Runs a prepared statement whose rows and count the caller does not need (a lock,
    /// a counter raised, an audit row). Inside a write transaction a back end may hold
    /// it and send it with the next statement that answers, or with the commit, in one
    /// round trip: its failure is then thrown by that call, and what follows it in the
    /// transaction is not run. Statements run in the order they were given either way.
    virtual void Send(const std::string& sql, const DbParams& params) { Execute(sql, params); }
    /// Starts a write transaction (SQLite: BEGIN IMMEDIATE; PostgreSQL sends its BEGIN
    /// with the transaction's first statement).
    virtual void BeginWrite() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;
    /// Server version text of the back end.
    virtual std::string Version() = 0;
    /// The link to the database is known to be lost.
    virtual bool Broken() const { return false; }
    /// An idle connection is still usable: a cheap check, made before it is
    /// handed out again, that the database has not closed it meanwhile.
    virtual bool Usable() { return true; }
    /// A mark of the database's committed state that takes no lock and runs no
    /// statement: two equal marks read at two moments mean that nothing was committed
    /// between them, by any connection of any process. None when the back end has no
    /// such mark or cannot read one now; then only a statement tells.
    virtual std::optional<TChangeMark> ChangeMark() { return std::nullopt; }
};

/// The connections shared by the worker threads: an idle one is reused, a new
/// one opened when none is idle (so there are never more than concurrent
/// callers). An idle connection that the database closed meanwhile (a restart)
/// is dropped instead of handed out. A connection handed back inside a
/// transaction is rolled back first; one whose link broke, or that fails to
/// roll back, is dropped.
class TDbPool {
public:
    using Factory = std::function<std::unique_ptr<IDbConnection>()>;

    TDbPool(TDbKind kind, Factory factory);
    TDbKind Kind() const { return m_kind; }

    class Lease {
    public:
        Lease(TDbPool& pool, std::unique_ptr<IDbConnection> conn) : m_pool(&pool), m_conn(std::move(conn)) {}
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        IDbConnection& operator*() const { return *m_conn; }
        IDbConnection* operator->() const { return m_conn.get(); }

    private:
        TDbPool* m_pool;
        std::unique_ptr<IDbConnection> m_conn;
    };

    /// Takes an idle connection or opens a new one.
    Lease Acquire();
    /// Opens a new connection, after dropping the idle ones: for a call retried
    /// because its connection broke, which the others likely share.
    Lease AcquireNew();

private:
    void Release(std::unique_ptr<IDbConnection> conn);

    TDbKind m_kind;
    Factory m_factory;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<IDbConnection>> m_idle;
};

/// Reads a number column (integer or real) as a double; null reads as 0.
double DbAsDouble(const DbValue& v);
/// Reads a text column; null reads as the empty string.
std::string DbAsText(const DbValue& v);

/// Opens a pool for a --db argument: "sqlite:FILE" or a PostgreSQL URI
/// ("postgresql://user@host:port/db"). A URI that carries a password (in its
/// user part, or a `password` parameter once decoded) is refused (EDbError): the
/// password comes from `password` (read from a file by the caller) or from
/// libpq's own PGPASSWORD / PGPASSFILE. With `mustExist`, a missing SQLite file
/// is refused instead of created. `wrap`, when given, takes each connection the
/// pool opens and answers the one the pool hands out in its place (a decorator
/// around it); the connection opened to check the argument is not passed to it.
using TDbWrapper = std::function<std::unique_ptr<IDbConnection>(std::unique_ptr<IDbConnection>)>;
std::unique_ptr<TDbPool> OpenDbPool(const std::string& dbArgument, const std::string& password = {},
                                    bool mustExist = false, TDbWrapper wrap = {});

/// The PostgreSQL URI carries a password: "user:password@" or a query
/// parameter named `password` after percent-decoding (`sslpassword` and others
/// are not). Decodes as libpq does.
bool UriHasPassword(const std::string& uri);
