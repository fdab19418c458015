#pragma once
// Test fixture: storage faults on demand. A decorator around a real connection
// that counts the statements run through it (each call of Query, QueryEach, Execute,
// Send, ExecuteScript, BeginWrite and Commit is one; Rollback is not) and fails the
// Nth one, and a plan that every connection of a pool shares, so the count runs
// across the pool's connections in the order the statements run (from any
// thread).
//
//   auto plan = std::make_shared<TFaultPlan>();
//   plan->FailAt(3, TFault::LostLink);
//   auto pool = OpenFaultyPool("sqlite:/tmp/x.db", plan);   // real connections inside
//
// A lost link (LostLink, LostReply) ends the real connection's transaction, as the
// database does when the link goes, and leaves the decorator Broken(): every later
// statement, and a rollback, throws EDbBroken, and the pool drops it. A deadlock ends
// the transaction too, and the connection goes on.

#include "server/dbconnection.h"

#include <memory>
#include <mutex>

enum class TFault {
    /// EDbError, the statement not run (the database refused it).
    Error,
    /// EDbBroken, the statement not run: the link broke before it reached the database.
    LostLink,
    /// EDbBroken after the statement ran: its answer was lost on the way back (a commit
    /// is then stored, though the caller cannot know it).
    LostReply,
    /// EDbRetry, the statement not run: the database ended the transaction to break a
    /// deadlock (PostgreSQL); the connection stays usable.
    Deadlock,
};

/// Which statement fails and how, and how many have run.
class TFaultPlan {
public:
    /// Statement `n` (1 for the first counted from now on) fails with `fault`; 0: none.
    void FailAt(int n, TFault fault);
    /// Statements run since the last FailAt (or since the plan was made).
    int Statements() const;
    /// Whether the failure planned has happened.
    bool Fired() const;
    /// Counts one statement; answers the fault it is to fail with, if it is the one.
    bool Next(TFault& fault);

private:
    mutable std::mutex m_mutex;
    int m_count = 0;
    int m_failAt = 0;
    TFault m_fault = TFault::Error;
    bool m_fired = false;
};

class TFaultyConnection final : public IDbConnection {
public:
    TFaultyConnection(std::unique_ptr<IDbConnection> real, std::shared_ptr<TFaultPlan> plan);

    TDbKind Kind() const override { return m_real->Kind(); }
    void ExecuteScript(std::string_view sql) override;
    std::vector<DbRow> Query(const std::string& sql, const DbParams& params) override;
    std::vector<std::vector<DbRow>> QueryEach(const std::vector<TStatement>& statements) override;
    std::int64_t Execute(const std::string& sql, const DbParams& params) override;
    void Send(const std::string& sql, const DbParams& params) override;
    void BeginWrite() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override;
    std::string Version() override { return m_real->Version(); }
    bool Broken() const override { return m_lost || m_real->Broken(); }
    bool Usable() override { return !m_lost && m_real->Usable(); }

private:
    /// Runs one statement, failing it when the plan says so.
    template <class F>
    auto Statement(const char* what, F&& run);
    /// The database ends the transaction, whatever the caller does next.
    void EndTransaction();
    /// The link is gone: the database ends the transaction.
    [[noreturn]] void Lose(const char* what);

    std::unique_ptr<IDbConnection> m_real;
    std::shared_ptr<TFaultPlan> m_plan;
    bool m_lost = false;
};

/// A pool over the database of a --db argument whose connections are real ones
/// inside a TFaultyConnection on `plan`.
std::unique_ptr<TDbPool> OpenFaultyPool(const std::string& db, std::shared_ptr<TFaultPlan> plan);
