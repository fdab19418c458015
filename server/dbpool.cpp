#include "server/dbconnection.h"

#include "server/pgconnection.h"
#include "server/sqliteconnection.h"

#include <filesystem>

TDbPool::TDbPool(TDbKind kind, Factory factory) : m_kind(kind), m_factory(std::move(factory)) {}

TDbPool::Lease::~Lease()
{
    if (m_conn && m_pool)
        m_pool->Release(std::move(m_conn));
}

TDbPool::Lease TDbPool::Acquire()
{
    for (;;) {
        std::unique_ptr<IDbConnection> conn;
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.empty())
                break;
            conn = std::move(m_idle.back());
            m_idle.pop_back();
        }
        if (conn->Usable())
            return Lease(*this, std::move(conn));
    }
    return Lease(*this, m_factory());
}

TDbPool::Lease TDbPool::AcquireNew()
{
    std::vector<std::unique_ptr<IDbConnection>> idle;
    {
        std::lock_guard lock(m_mutex);
        idle.swap(m_idle);
    }
    idle.clear();
    return Lease(*this, m_factory());
}

void TDbPool::Release(std::unique_ptr<IDbConnection> conn)
{
    if (conn->Broken())
        return;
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

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// %XX sequences decoded, as libpq reads a URI's parts (a bad sequence is left as it is).
std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

/// The pool's factory: `open`, through `wrap` when there is one.
template <class Open>
TDbPool::Factory Wrapped(Open open, TDbWrapper wrap)
{
    if (!wrap)
        return open;
    return [open = std::move(open), wrap = std::move(wrap)] { return wrap(open()); };
}

}  // namespace

bool UriHasPassword(const std::string& uri)
{
    const std::size_t scheme = uri.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    // libpq: the user part ends at the first '@' met before any '/'; a ':' in it
    // starts the password.
    std::size_t host = start;
    const std::size_t stop = uri.find_first_of("@/", start);
    if (stop != std::string::npos && uri[stop] == '@') {
        if (uri.substr(start, stop - start).find(':') != std::string::npos)
            return true;
        host = stop + 1;
    }
    const std::size_t query = uri.find('?', host);
    if (query == std::string::npos)
        return false;
    std::string_view params(uri);
    params.remove_prefix(query + 1);
    while (!params.empty()) {
        const std::size_t amp = params.find('&');
        const std::string_view param = params.substr(0, amp);
        if (PercentDecode(param.substr(0, param.find('='))) == "password")
            return true;
        if (amp == std::string_view::npos)
            break;
        params.remove_prefix(amp + 1);
    }
    return false;
}

std::unique_ptr<TDbPool> OpenDbPool(const std::string& dbArgument, const std::string& password, bool mustExist,
                                    TDbWrapper wrap)
{
    if (dbArgument.rfind("sqlite:", 0) == 0) {
        std::string file = dbArgument.substr(7);
        if (file.empty())
            throw EDbError("--db sqlite: needs a file name");
        std::error_code ec;
        if (mustExist && !std::filesystem::exists(file, ec))
            throw EDbError("the database file " + file +
                           " does not exist: create it with ger17900-server init-demo FILE, or the schema alone with "
                           "ger17900-server migrate --db sqlite:FILE");
        // Open once now so a bad path fails at start, not at the first call.
        TSqliteConnection probe(file);
        return std::make_unique<TDbPool>(
            TDbKind::Sqlite,
            Wrapped([file]() -> std::unique_ptr<IDbConnection> { return std::make_unique<TSqliteConnection>(file); },
                    std::move(wrap)));
    }
    if (dbArgument.rfind("postgresql://", 0) == 0 || dbArgument.rfind("postgres://", 0) == 0) {
        // A password in the URI would sit in the process list and in shell
        // history; it must come from the environment or a file.
        if (UriHasPassword(dbArgument))
            throw EDbError(
                "--db: the PostgreSQL password must not be on the command line; use PGPASSWORD or --password-file");
        TPgConnection probe(dbArgument, password);
        return std::make_unique<TDbPool>(TDbKind::PostgreSql,
                                         Wrapped(
                                             [dbArgument, password]() -> std::unique_ptr<IDbConnection> {
                                                 return std::make_unique<TPgConnection>(dbArgument, password);
                                             },
                                             std::move(wrap)));
    }
    throw EDbError("--db must be sqlite:FILE or postgresql://...");
}
