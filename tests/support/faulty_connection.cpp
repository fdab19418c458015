/*
 * Decorates a real connection so that a chosen statement fails in a chosen way. The forwarded
 * statements pass through the Statement template, which asks the shared plan whether this one is
 * to fail, then runs the real call or throws. The plan's mutex guards its counter, because
 * connections on several threads may advance it. A connection's own m_lost flag goes one way: once
 * set, statements and rollbacks throw without reaching the real connection.
 */
#include "tests/support/faulty_connection.h"

#include <string>
#include <utility>

void TFaultPlan::FailAt(int n, TFault fault)
{
    std::lock_guard lock(m_mutex);
    m_count = 0;
    m_failAt = n;
    m_fault = fault;
    m_fired = false;
}

int TFaultPlan::Statements() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool TFaultPlan::Fired() const
{
    std::lock_guard lock(m_mutex);
    return m_fired;
}

bool TFaultPlan::Next(TFault& fault)
{
    std::lock_guard lock(m_mutex);
    // The count goes on after the fault, and equality makes it fire once: with n = 3, calls 1 and
    // 2 answer false, call 3 true and call 4 false again. The first count is 1, so 0 matches no
    // statement.
    if (++m_count != m_failAt)
        return false;
    m_fired = true;
    fault = m_fault;
    return true;
}

TFaultyConnection::TFaultyConnection(std::unique_ptr<IDbConnection> real, std::shared_ptr<TFaultPlan> plan)
    : m_real(std::move(real)), m_plan(std::move(plan))
{}

void TFaultyConnection::EndTransaction()
{
    try {
        m_real->Rollback();
    } catch (const EDbError&) {
        // Ended all the same: the real connection is dropped with the decorator.
        m_lost = true;
    }
}

void TFaultyConnection::Lose(const char* what)
{
    m_lost = true;
    // The real link still works, so the open transaction has to be rolled back here to imitate
    // what the server does.
    EndTransaction();
    throw EDbBroken(std::string("injected: the link to the database broke (") + what + ")");
}

template <class F>
auto TFaultyConnection::Statement(const char* what, F&& run)
{
    // Tested before the plan is asked, so statements on a lost connection do not advance the
    // shared count.
    if (m_lost)
        throw EDbBroken(std::string("injected: the link to the database is lost (") + what + ")");
    TFault fault = TFault::Error;
    if (!m_plan->Next(fault))
        return run();
    if (fault == TFault::Error)
        throw EDbError(std::string("injected: the database refused the statement (") + what + ")");
    if (fault == TFault::Deadlock) {
        EndTransaction();
        throw EDbRetry(std::string("injected: deadlock detected (") + what + ")");
    }
    // The result is dropped. If the statement itself throws, that exception reaches the caller and
    // the connection is not marked lost.
    if (fault == TFault::LostReply)
        run();
    // Lose never returns, so this path needs no value even when the deduced return type is not
    // void.
    Lose(what);
}

void TFaultyConnection::ExecuteScript(std::string_view sql)
{
    Statement("script", [&] { m_real->ExecuteScript(sql); });
}

std::vector<DbRow> TFaultyConnection::Query(const std::string& sql, const DbParams& params)
{
    return Statement("query", [&] { return m_real->Query(sql, params); });
}

std::vector<std::vector<DbRow>> TFaultyConnection::QueryEach(const std::vector<TStatement>& statements)
{
    return Statement("queries", [&] { return m_real->QueryEach(statements); });
}

std::int64_t TFaultyConnection::Execute(const std::string& sql, const DbParams& params)
{
    return Statement("execute", [&] { return m_real->Execute(sql, params); });
}

void TFaultyConnection::Send(const std::string& sql, const DbParams& params)
{
    Statement("send", [&] { m_real->Send(sql, params); });
}

void TFaultyConnection::BeginWrite()
{
    Statement("begin", [&] { m_real->BeginWrite(); });
}

void TFaultyConnection::Commit()
{
    Statement("commit", [&] { m_real->Commit(); });
}

void TFaultyConnection::Rollback()
{
    if (m_lost)
        throw EDbBroken("injected: the link to the database is lost (rollback)");
    m_real->Rollback();
}

bool TFaultyConnection::InTransaction() const { return !m_lost && m_real->InTransaction(); }

std::unique_ptr<TDbPool> OpenFaultyPool(const std::string& db, std::shared_ptr<TFaultPlan> plan)
{
    // Each connection receives a copy of the shared pointer, which makes them count on one plan.
    return OpenDbPool(db, {}, false, [plan = std::move(plan)](std::unique_ptr<IDbConnection> real) {
        return std::make_unique<TFaultyConnection>(std::move(real), plan);
    });
}
