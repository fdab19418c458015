#include "server/dbconnection.h"

#include "server/pgconnection.h"
#include "server/sqliteconnection.h"

TDbPool::TDbPool(TDbKind kind, Factory factory) : m_kind(kind), m_factory(std::move(factory)) {}

TDbPool::Lease::~Lease()
{
    if (m_conn && m_pool)
        m_pool->Release(std::move(m_conn));
}

TDbPool::Lease TDbPool::Acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto conn = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    return Lease(*this, m_factory());
}

void TDbPool::Release(std::unique_ptr<IDbConnection> conn)
{
    // A connection must come back clean: an open transaction would hold locks
    // and leak half a delta into the next caller's work.
    try {
        conn->Rollback();
    } catch (const std::exception&) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(conn));
}

double DbAsDouble(const DbValue& v)
{
    if (auto* n = std::get_if<std::int64_t>(&v))
        return static_cast<double>(*n);
    if (auto* d = std::get_if<double>(&v))
        return *d;
    if (auto* s = std::get_if<std::string>(&v))
        return std::strtod(s->c_str(), nullptr);
    return 0;
}

std::string DbAsText(const DbValue& v)
{
    if (auto* s = std::get_if<std::string>(&v))
        return *s;
    if (auto* n = std::get_if<std::int64_t>(&v))
        return std::to_string(*n);
    if (auto* d = std::get_if<double>(&v))
        return std::to_string(*d);
    return {};
}

std::unique_ptr<TDbPool> OpenDbPool(const std::string& dbArgument, const std::string& password)
{
    if (dbArgument.rfind("sqlite:", 0) == 0) {
        std::string file = dbArgument.substr(7);
        if (file.empty())
            throw EDbError("--db sqlite: needs a file name");
        // Open once now so a bad path fails at start, not at the first call.
        TSqliteConnection probe(file);
        return std::make_unique<TDbPool>(TDbKind::Sqlite, [file] { return std::make_unique<TSqliteConnection>(file); });
    }
    if (dbArgument.rfind("postgresql://", 0) == 0 || dbArgument.rfind("postgres://", 0) == 0) {
        // A password in the URI would sit in the process list and in shell
        // history; it must come from the environment or a file.
        auto scheme = dbArgument.find("://");
        auto at = dbArgument.find('@', scheme + 3);
        auto colon = dbArgument.find(':', scheme + 3);
        if ((at != std::string::npos && colon != std::string::npos && colon < at) ||
            dbArgument.find("password=") != std::string::npos)
            throw EDbError(
                "--db: the PostgreSQL password must not be on the command line; use PGPASSWORD or --password-file");
        TPgConnection probe(dbArgument, password);
        return std::make_unique<TDbPool>(TDbKind::PostgreSql, [dbArgument, password] {
            return std::make_unique<TPgConnection>(dbArgument, password);
        });
    }
    throw EDbError("--db must be sqlite:FILE or postgresql://...");
}
