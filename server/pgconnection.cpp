#include "server/pgconnection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>

namespace {

// Type numbers of the built-in types read back as numbers.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

struct TResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using TResult = std::unique_ptr<PGresult, TResultFree>;

}  // namespace

TPgConnection::TPgConnection(const std::string& conninfo, const std::string& password)
{
    const char* keys[] = {"dbname", "password", "client_encoding", nullptr};
    const char* values[] = {conninfo.c_str(), password.empty() ? nullptr : password.c_str(), "UTF8", nullptr};
    if (password.empty()) {
        keys[1] = "client_encoding";
        values[1] = "UTF8";
        keys[2] = nullptr;
        values[2] = nullptr;
    }
    // expand_dbname = 1: the first value is read as a URI or key=value text.
    m_conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        std::string msg = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        throw EDbError("PostgreSQL: cannot connect: " + msg);
    }
    // Notices ("relation ... already exists, skipping" from migrate) are not
    // the caller's business; warnings and errors still come through.
    TResult r(PQexec(m_conn, "SET datestyle TO ISO; SET extra_float_digits TO 3; SET client_min_messages TO warning"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK)
        Fail(r.release(), "session set-up");
}

TPgConnection::~TPgConnection() { PQfinish(m_conn); }

void TPgConnection::Fail(pg_result* res, const std::string& what)
{
    TResult r(res);
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string msg = "PostgreSQL: " + what + ": " + PQerrorMessage(m_conn);
    // Class 57P (the server is shutting down or restarting) and 08 (connection
    // exception) end the session as surely as a closed socket.
    const bool lost =
        PQstatus(m_conn) == CONNECTION_BAD ||
        (state && ((state[0] == '5' && state[1] == '7' && state[2] == 'P') || (state[0] == '0' && state[1] == '8')));
    if (lost) {
        m_broken = true;
        throw EDbBroken(msg);
    }
    // 40P01 deadlock detected, 40001 serialization failure.
    if (state && (std::strcmp(state, "40P01") == 0 || std::strcmp(state, "40001") == 0))
        throw EDbRetry(msg);
    if (state && state[0] == '2' && state[1] == '3')
        throw EDbConstraint(msg);
    throw EDbError(msg);
}

void TPgConnection::ExecuteScript(std::string_view sql)
{
    std::string text(sql);
    TResult r(PQexec(m_conn, text.c_str()));
    auto st = PQresultStatus(r.get());
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        Fail(r.release(), "script");
}

pg_result* TPgConnection::Run(const std::string& sql, const DbParams& params)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        std::string name = "s" + std::to_string(m_statements.size() + 1);
        TResult prep(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr));
        if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
            Fail(prep.release(), "prepare");
        it = m_statements.emplace(sql, name).first;
    }
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const DbValue& v = params[i];
        if (std::holds_alternative<std::monostate>(v))
            continue;
        if (auto* n = std::get_if<std::int64_t>(&v))
            texts[i] = std::to_string(*n);
        else if (auto* d = std::get_if<double>(&v)) {
            char buf[32];
            auto res = std::to_chars(buf, buf + sizeof buf, *d);
            texts[i].assign(buf, res.ptr);
        } else {
            texts[i] = std::get<std::string>(v);
            // libpq takes C strings: a text holding U+0000 would be cut there.
            if (std::memchr(texts[i].data(), 0, texts[i].size()))
                throw EDbError("PostgreSQL: a text parameter holds U+0000");
        }
        values[i] = texts[i].c_str();
    }
    PGresult* r =
        PQexecPrepared(m_conn, it->second.c_str(), static_cast<int>(params.size()), values.data(), nullptr, nullptr, 0);
    auto st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        Fail(r, "statement");
    return r;
}

std::vector<DbRow> TPgConnection::Query(const std::string& sql, const DbParams& params)
{
    TResult r(Run(sql, params));
    const int rows = PQntuples(r.get());
    const int cols = PQnfields(r.get());
    std::vector<Oid> types(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c)
        types[static_cast<std::size_t>(c)] = PQftype(r.get(), c);
    std::vector<DbRow> out;
    out.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        DbRow row;
        row.reserve(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            if (PQgetisnull(r.get(), i, c)) {
                row.emplace_back(std::monostate{});
                continue;
            }
            const char* text = PQgetvalue(r.get(), i, c);
            const int len = PQgetlength(r.get(), i, c);
            switch (types[static_cast<std::size_t>(c)]) {
            case kInt8:
            case kInt2:
            case kInt4: {
                std::int64_t n = 0;
                std::from_chars(text, text + len, n);
                row.emplace_back(n);
                break;
            }
            case kFloat4:
            case kFloat8:
            case kNumeric: row.emplace_back(std::strtod(text, nullptr)); break;
            default: row.emplace_back(std::string(text, static_cast<std::size_t>(len)));
            }
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::int64_t TPgConnection::Execute(const std::string& sql, const DbParams& params)
{
    TResult r(Run(sql, params));
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoll(n) : 0;
}

void TPgConnection::BeginWrite() { ExecuteScript("BEGIN"); }
void TPgConnection::Commit() { ExecuteScript("COMMIT"); }

void TPgConnection::Rollback()
{
    if (PQtransactionStatus(m_conn) != PQTRANS_IDLE)
        ExecuteScript("ROLLBACK");
}

bool TPgConnection::Broken() const { return m_broken || PQstatus(m_conn) == CONNECTION_BAD; }

bool TPgConnection::Usable()
{
    if (Broken())
        return false;
    // Nothing is due from the server on an idle connection: anything readable
    // is the notice and the close of a server that went away (a restart).
    pollfd p{PQsocket(m_conn), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
}

bool TPgConnection::InTransaction() const
{
    auto st = PQtransactionStatus(m_conn);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

std::string TPgConnection::Version()
{
    int v = PQserverVersion(m_conn);
    return "PostgreSQL " + std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}
