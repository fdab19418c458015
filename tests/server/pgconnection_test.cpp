// The PostgreSQL connection on a real cluster: what a write transaction holds back
// (its BEGIN and the statements sent with Send) goes with the next statement that
// answers, or with the commit, in order; the first of them that fails is thrown by that
// call, as the kind of failure it is, and nothing after it is run; a rollback drops
// what was never sent. Reads asked for together answer each in its order.

#include "server/dbconnection.h"
#include "tests/support/pg_cluster.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class PgConnectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        TPgCluster& pg = TPgCluster::Shared();
        if (!pg.Available())
            GTEST_SKIP() << pg.Reason();
        m_pool = OpenDbPool(pg.CreateDatabase("pgconnection"));
        m_pool->Acquire()->ExecuteScript("CREATE TABLE T (N INTEGER PRIMARY KEY); INSERT INTO T VALUES (1)");
    }

    std::string Stored()
    {
        std::string text;
        for (const DbRow& r : m_pool->Acquire()->Query("SELECT N FROM T ORDER BY N", {}))
            text += std::to_string(static_cast<long long>(DbAsDouble(r[0]))) + ";";
        return text;
    }

    static void Insert(IDbConnection& c, std::int64_t n) { c.Send("INSERT INTO T (N) VALUES ($1)", {n}); }

    std::unique_ptr<TDbPool> m_pool;
};

TEST_F(PgConnectionTest, HeldStatementsRunInOrderInTheTransactionBeforeTheOneThatAnswers)
{
    auto c = m_pool->Acquire();
    c->BeginWrite();
    Insert(*c, 2);
    c->Send("UPDATE T SET N = N * 10 WHERE N = $1", {std::int64_t{2}});
    Insert(*c, 3);
    // Sent with the query, after the three before it.
    EXPECT_EQ(c->Query("SELECT COUNT(*) FROM T WHERE N IN (3, 20)", {}).at(0).at(0), DbValue{std::int64_t{2}});
    Insert(*c, 4);
    c->Rollback();  // the held insert was never sent; the others are undone
    EXPECT_FALSE(c->InTransaction());
    EXPECT_EQ(Stored(), "1;");

    c->BeginWrite();
    Insert(*c, 5);
    c->Commit();  // BEGIN, the insert and COMMIT in one round trip
    EXPECT_FALSE(c->InTransaction());
    EXPECT_EQ(Stored(), "1;5;");
}

TEST_F(PgConnectionTest, TheFirstHeldFailureIsThrownByTheNextCallAndNothingAfterItRuns)
{
    struct TCase {
        const char* name;
        bool atCommit;
    };
    for (const TCase& t : {TCase{"by a query", false}, TCase{"by the commit", true}}) {
        SCOPED_TRACE(t.name);
        auto c = m_pool->Acquire();
        c->BeginWrite();
        Insert(*c, 6);
        Insert(*c, 1);  // the primary key refuses it
        Insert(*c, 7);
        if (t.atCommit)
            EXPECT_THROW(c->Commit(), EDbConstraint);
        else
            EXPECT_THROW(c->Execute("UPDATE T SET N = 8 WHERE N = 7", {}), EDbConstraint);
        // The transaction is in error until rolled back; then the connection serves again.
        EXPECT_TRUE(c->InTransaction());
        EXPECT_THROW(c->Query("SELECT N FROM T", {}), EDbError);
        c->Rollback();
        EXPECT_FALSE(c->InTransaction());
        EXPECT_EQ(Stored(), "1;");
        EXPECT_EQ(c->Query("SELECT COUNT(*) FROM T", {}).at(0).at(0), DbValue{std::int64_t{1}});
    }
}

TEST_F(PgConnectionTest, ASendOutsideATransactionRunsAtOnceAndATextWithANulIsRefusedBeforeItIsHeld)
{
    {
        auto c = m_pool->Acquire();
        Insert(*c, 9);
    }
    EXPECT_EQ(Stored(), "1;9;");

    auto c = m_pool->Acquire();
    c->BeginWrite();
    EXPECT_THROW(c->Send("UPDATE T SET N = 2 WHERE $1 = 'a'", {std::string("a\0b", 3)}), EDbError);
    Insert(*c, 10);
    c->Commit();
    EXPECT_EQ(Stored(), "1;9;10;");
}

TEST_F(PgConnectionTest, ReadsAskedForTogetherAnswerEachInOrderAfterWhatIsHeld)
{
    auto c = m_pool->Acquire();
    const std::vector<IDbConnection::TStatement> reads = {
        {"SELECT COUNT(*) FROM T", {}},
        {"SELECT N FROM T WHERE N >= $1 ORDER BY N", {std::int64_t{1}}},
    };
    auto answers = c->QueryEach(reads);  // outside a transaction
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(answers[0].at(0).at(0), DbValue{std::int64_t{1}});
    EXPECT_EQ(answers[1].size(), 1U);

    c->BeginWrite();
    Insert(*c, 2);  // held: sent before the reads, which see it
    answers = c->QueryEach(reads);
    EXPECT_EQ(answers[0].at(0).at(0), DbValue{std::int64_t{2}});
    EXPECT_EQ(answers[1].size(), 2U);
    EXPECT_THROW(c->QueryEach({{"SELECT N FROM NOWHERE", {}}, reads[0]}), EDbError);
    EXPECT_TRUE(c->InTransaction());
    c->Rollback();
    EXPECT_EQ(Stored(), "1;");
}

}  // namespace
