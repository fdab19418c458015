#include "server/pgconnection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <utility>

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
    // Without a password the keyword is left out and the arrays close up, so libpq looks in
    // PGPASSWORD or the password file. The null entry ends the list.
    if (password.empty()) {
        keys[1] = "client_encoding";
        values[1] = "UTF8";
        keys[2] = nullptr;
        values[2] = nullptr;
    }
    // expand_dbname = 1: the first value is read as a URI or key=value text.
    m_conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        // The message belongs to the connection object, so it is copied before PQfinish frees it.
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
    // A statement's own message: in a pipeline the connection's is the last one's.
    const char* text = r ? PQresultErrorMessage(r.get()) : "";
    std::string msg = "PostgreSQL: " + what + ": " + (*text ? text : PQerrorMessage(m_conn));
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

namespace {

/// libpq takes C strings: a text holding U+0000 would be cut there.
void CheckParams(const DbParams& params)
{
    for (const DbValue& v : params)
        if (auto* s = std::get_if<std::string>(&v); s && std::memchr(s->data(), 0, s->size()))
            throw EDbError("PostgreSQL: a text parameter holds U+0000");
}

/// A statement's parameters as the texts libpq takes (null for SQL null).
class TParamTexts {
public:
    explicit TParamTexts(const DbParams& params) : m_texts(params.size()), m_values(params.size(), nullptr)
    {
        for (std::size_t i = 0; i < params.size(); ++i) {
            const DbValue& v = params[i];
            if (std::holds_alternative<std::monostate>(v))
                continue;
            if (auto* n = std::get_if<std::int64_t>(&v)) {
                m_texts[i] = std::to_string(*n);
            } else if (auto* d = std::get_if<double>(&v)) {
                char buf[32];
                auto res = std::to_chars(buf, buf + sizeof buf, *d);
                m_texts[i].assign(buf, res.ptr);
            } else {
                m_values[i] = std::get<std::string>(v).c_str();
                continue;
            }
            m_values[i] = m_texts[i].c_str();
        }
    }
    TParamTexts(const TParamTexts&) = delete;
    TParamTexts& operator=(const TParamTexts&) = delete;
    int Count() const { return static_cast<int>(m_values.size()); }
    const char* const* Values() const { return m_values.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<const char*> m_values;
};

bool Succeeded(const PGresult* r)
{
    const auto st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

}  // namespace

void TPgConnection::ExecuteScript(std::string_view sql)
{
    if (!m_held.empty())
        RunHeld({});
    std::string text(sql);
    TResult r(PQexec(m_conn, text.c_str()));
    if (!Succeeded(r.get()))
        Fail(r.release(), "script");
}

const std::string& TPgConnection::Prepared(const std::string& sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        std::string name = "s" + std::to_string(m_statements.size() + 1);
        TResult prep(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr));
        if (PQresultStatus(prep.get()) != PGRES_COMMAND_OK)
            Fail(prep.release(), "prepare");
        it = m_statements.emplace(sql, name).first;
    }
    return it->second;
}

pg_result* TPgConnection::Run(const std::string& sql, const DbParams& params, bool plain)
{
    CheckParams(params);
    if (!m_held.empty())
        return RunHeld({THeld{sql, params, plain}}).front();
    PGresult* r = nullptr;
    if (plain) {
        r = PQexec(m_conn, sql.c_str());
    } else {
        const std::string& name = Prepared(sql);
        const TParamTexts texts(params);
        r = PQexecPrepared(m_conn, name.c_str(), texts.Count(), texts.Values(), nullptr, nullptr, 0);
    }
    if (!Succeeded(r))
        Fail(r, "statement");
    return r;
}

bool TPgConnection::Queue(const std::string& sql, const DbParams& params, bool plain)
{
    if (plain)
        return PQsendQueryParams(m_conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    const std::string& name = Prepared(sql);
    const TParamTexts texts(params);
    return PQsendQueryPrepared(m_conn, name.c_str(), texts.Count(), texts.Values(), nullptr, nullptr, 0) == 1;
}

std::vector<pg_result*> TPgConnection::RunHeld(const std::vector<THeld>& answering)
{
    const std::vector<THeld> held = std::exchange(m_held, {});
    // Prepared before the pipeline begins: once per connection and text.
    for (const std::vector<THeld>* list : {&held, &answering})
        for (const THeld& h : *list)
            if (!h.Plain)
                Prepared(h.Sql);
    // What cannot be sent or read back whole leaves the session in an unknown state.
    auto lost = [this](const char* what) {
        m_broken = true;
        throw EDbBroken(std::string("PostgreSQL: pipeline: ") + what + ": " + PQerrorMessage(m_conn));
    };
    if (PQenterPipelineMode(m_conn) != 1)
        lost("cannot begin");
    for (const std::vector<THeld>* list : {&held, &answering})
        for (const THeld& h : *list)
            if (!Queue(h.Sql, h.Params, h.Plain))
                lost("cannot send");
    if (PQpipelineSync(m_conn) != 1)
        lost("cannot send");
    // Each statement's result, then a null; after the first failure the database skips
    // the rest (PGRES_PIPELINE_ABORTED) up to the sync.
    TResult failure;
    std::vector<TResult> answers;
    for (std::size_t i = 0; i < held.size() + answering.size(); ++i) {
        TResult r(PQgetResult(m_conn));
        if (!r || TResult(PQgetResult(m_conn)))
            lost("no reply");
        if (Succeeded(r.get())) {
            if (i >= held.size())
                answers.push_back(std::move(r));
        } else if (PQresultStatus(r.get()) != PGRES_PIPELINE_ABORTED && !failure) {
            failure = std::move(r);
        }
    }
    TResult sync(PQgetResult(m_conn));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || PQexitPipelineMode(m_conn) != 1)
        lost("no reply");
    if (failure)
        Fail(failure.release(), "statement");
    std::vector<pg_result*> out;
    for (TResult& a : answers)
        out.push_back(a.release());
    return out;
}

std::vector<DbRow> TPgConnection::Query(const std::string& sql, const DbParams& params)
{
    return Rows(Run(sql, params));
}

std::vector<std::vector<DbRow>> TPgConnection::QueryEach(const std::vector<TStatement>& statements)
{
    std::vector<THeld> answering;
    answering.reserve(statements.size());
    for (const TStatement& st : statements) {
        CheckParams(st.Params);
        answering.push_back({st.Sql, st.Params, false});
    }
    std::vector<std::vector<DbRow>> out;
    // Taken into the results' owners first: none is left unfreed if one fails to read.
    std::vector<TResult> results;
    for (pg_result* r : RunHeld(answering))
        results.emplace_back(r);
    for (TResult& r : results)
        out.push_back(Rows(r.release()));
    return out;
}

std::vector<DbRow> TPgConnection::Rows(pg_result* result)
{
    TResult r(result);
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
    // The count comes as text and is empty for commands that affect no rows by nature, such as
    // CREATE TABLE; those give 0.
    const char* n = PQcmdTuples(r.get());
    return n && *n ? std::atoll(n) : 0;
}

void TPgConnection::Send(const std::string& sql, const DbParams& params)
{
    // Held only inside a write transaction, whose commit (or next answer) sends it.
    if (!InTransaction()) {
        Execute(sql, params);
        return;
    }
    CheckParams(params);
    m_held.push_back({sql, params, false});
}

void TPgConnection::BeginWrite() { m_held.push_back({"BEGIN", {}, true}); }

void TPgConnection::Commit() { TResult done(Run("COMMIT", {}, true)); }

void TPgConnection::Rollback()
{
    m_held.clear();  // none of them was sent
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
    // A timeout of 0 makes poll answer at once. Only 0, nothing to read and no error, counts as
    // usable; a failed poll gives -1 and so false.
    return poll(&p, 1, 0) == 0;
}

bool TPgConnection::InTransaction() const
{
    if (!m_held.empty())
        return true;  // a BEGIN held, at least
    auto st = PQtransactionStatus(m_conn);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR;
}

std::string TPgConnection::Version()
{
    int v = PQserverVersion(m_conn);
    // The server packs its version into one number: 160004 gives 16 and 4, shown as "PostgreSQL
    // 16.4".
    return "PostgreSQL " + std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}
