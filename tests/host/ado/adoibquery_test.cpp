#include "host/ado/adoibquery.h"

#include "host/config/hostlog.h"
#include "host/db/db.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

namespace {

std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    for (const auto& n : names)
        out += n + ";";
    return out;
}

TEST(SqlParamNamesTest, FindsParametersOutsideQuotesCommentsAndCasts)
{
    const std::pair<const char*, const char*> cases[] = {
        {"WHERE ((E.CDEMPRESA = :P_CDEMPRESA) OR (:P_TCDEMPRESA = 'T'))", "P_CDEMPRESA;P_TCDEMPRESA;"},
        {"WHERE A = ':P_X' AND B = :P_B", "P_B;"},
        {"WHERE 'it''s :P_X' = :P_Y", "P_Y;"},
        {"WHERE \"COL:X\" = :P_Z", "P_Z;"},
        {"WHERE x::int = :p", "p;"},
        {"-- :P_C\nWHERE :P_D = 1", "P_D;"},
        {"/* :P_E */ WHERE :P_F = 1", "P_F;"},
        {"WHERE :P_A = 1 OR :p_a = 2", "P_A;"},
        {"SELECT 1", ""},
        {"WHERE a = 'unterminated :P_Q", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Joined(SqlParamNames(text)), expected) << text;
}

TEST(TADOIBQueryTest, ChoosesTheDialectTextAndFallsBackToTheGenericOne)
{
    TADOIBQuery q("qry");
    q.SetSQL({"SELECT", "  :P_S"});
    q.SetSQL_ORACLE({"ORA :P_O"});
    q.SetSQL_MSSQL({});
    q.SetSQL_IB({"", "IB :P_I"});
    const std::pair<TDatabaseKind, const char*> cases[] = {
        {TDatabaseKind::dkOracle, "ORA :P_O"},           {TDatabaseKind::dkMSSQL, "SELECT\n  :P_S"},
        {TDatabaseKind::dkFirebird, "\nIB :P_I"},        {TDatabaseKind::dkSQLite, "SELECT\n  :P_S"},
        {TDatabaseKind::dkPostgreSQL, "SELECT\n  :P_S"},
    };
    for (const auto& [kind, text] : cases)
        EXPECT_EQ(q.TextFor(kind), text) << DatabaseKindName(kind);
    q.SetSQL_ORACLE({"", "  "});
    EXPECT_EQ(q.TextFor(TDatabaseKind::dkOracle), "SELECT\n  :P_S");

    // The parameters of every text, each once; a value survives a change of text.
    q.ParamByName("p_s").SetAsString("x");
    q.SetSQL({"SELECT :P_S, :P_I"});
    EXPECT_EQ(q.Params().size(), 2u);
    EXPECT_EQ(q.ParamByName("P_S").Value(), "x");
    EXPECT_THROW(q.ParamByName("P_O"), EDatabaseError);
}

class TADOIBQuerySQLiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TDatabaseConfig s;
        s.Kind = TDatabaseKind::dkSQLite;
        s.Database = m_file.File();
        m_db = std::make_unique<TdtmDBGeral>(s);
        m_db->Session() << "CREATE TABLE T (CODE CHAR(4), NAME VARCHAR(40), SEEN DATE, N INTEGER)";
        m_db->Session() << "INSERT INTO T VALUES ('B', 'Beta  ', NULL, 2), ('A', 'Alfa', '2019-01-01', 1),"
                           " ('C', NULL, NULL, NULL)";
        m_q = std::make_unique<TADOIBQuery>("qryT", m_db.get());
        m_q->SetSQL({"SELECT CODE, NAME, SEEN, N", "FROM T", "WHERE ((CODE = :P_CODE) OR ('T' = :P_ALL))",
                     "ORDER BY CODE", " "});
        m_q->AddStringField("qryTCODE", "CODE", 4).SetDisplayLabel("Código");
        m_q->AddStringField("qryTNAME", "NAME", 40);
    }
    void TearDown() override
    {
        m_q.reset();
        m_db.reset();
    }
    std::string Rows()
    {
        std::string out;
        TClientDataSet& ds = m_q->Query();
        for (ds.First(); !ds.Eof(); ds.Next())
            out += ds.FieldByName("CODE").AsString() + "=" + ds.FieldByName("NAME").AsString() + ";";
        return out;
    }
    void OpenWith(const std::string& code, const std::string& all)
    {
        m_q->Close();
        m_q->ParamByName("P_CODE").SetAsString(code);
        m_q->ParamByName("P_ALL").SetAsString(all);
        m_q->Open();
    }

    TTempDb m_file{"host file.db"};  // a blank in the path travels quoted; removed after the connection
    std::unique_ptr<TdtmDBGeral> m_db;
    std::unique_ptr<TADOIBQuery> m_q;
};

TEST_F(TADOIBQuerySQLiteTest, OpensOnTheDefinedFieldsOnlyReadOnlyAndTrimmed)
{
    OpenWith("", "T");
    ASSERT_TRUE(m_q->Active());
    EXPECT_EQ(Rows(), "A=Alfa;B=Beta;C=;");
    TClientDataSet& ds = m_q->Query();
    EXPECT_EQ(ds.FieldCount(), 2);
    EXPECT_TRUE(ds.ReadOnly());
    EXPECT_EQ(ds.FieldByName("CODE").DisplayLabel(), "Código");
    ds.Last();
    EXPECT_TRUE(IsNullValue(ds.FieldByName("NAME").Value()));

    OpenWith("B", "");
    EXPECT_EQ(Rows(), "B=Beta;");
    EXPECT_EQ(m_q->FieldByName("NAME").AsString(), "Beta");

    OpenWith("01' OR '1'='1", "");
    EXPECT_TRUE(m_q->Active());
    EXPECT_TRUE(m_q->IsEmpty());
}

// A number in a string field reads as its text: an integer whole, a real in at most 15
// significant digits.
TEST_F(TADOIBQuerySQLiteTest, NumbersReadAsTheirText)
{
    m_db->Session() << "INSERT INTO T VALUES ('D', 'Delta', NULL, 2.5), ('E', 'Épsilon', NULL, 9007199254740993)";
    m_q->SetSQL({"SELECT CODE, N AS NAME FROM T WHERE CODE = :P_CODE OR 'T' = :P_ALL ORDER BY CODE"});
    OpenWith("", "T");
    EXPECT_EQ(Rows(), "A=1;B=2;C=;D=2.5;E=9007199254740993;");
}

// The parameters of a text are named without letter case, so every spelling of one
// takes its value.
TEST_F(TADOIBQuerySQLiteTest, EverySpellingOfAParameterTakesItsValue)
{
    m_q->SetSQL({"SELECT CODE, NAME FROM T WHERE CODE = :P_CODE OR CODE = :p_code || 'x' OR 'T' = :P_ALL"});
    OpenWith("B", "");
    EXPECT_EQ(Rows(), "B=Beta;");
    m_db->Session() << "INSERT INTO T VALUES ('Bx', 'Beta x', NULL, 8)";
    OpenWith("B", "");
    EXPECT_EQ(Rows(), "B=Beta;Bx=Beta x;");
}

TEST_F(TADOIBQuerySQLiteTest, ReopeningReadsTheDatabaseAgain)
{
    OpenWith("D", "");
    EXPECT_TRUE(m_q->IsEmpty());
    m_db->Session() << "INSERT INTO T VALUES ('D', 'Delta', NULL, 4)";
    OpenWith("D", "");
    EXPECT_EQ(Rows(), "D=Delta;");
    m_db->Session() << "UPDATE T SET NAME = 'Delta 2' WHERE CODE = 'D'";
    m_q->Open();
    EXPECT_EQ(Rows(), "D=Delta 2;");
}

TEST_F(TADOIBQuerySQLiteTest, FailuresRaiseAndLeaveTheQueryClosed)
{
    OpenWith("A", "");
    ASSERT_TRUE(m_q->Active());

    struct Case {
        const char* name;
        std::vector<std::string> sql;
        const char* messagePart;
    };
    const Case cases[] = {
        {"parameter without value",
         {"SELECT CODE, NAME FROM T WHERE CODE = :P_CODE OR CODE = :P_NEW"},
         "'P_NEW' não tem valor"},
        {"syntax error", {"SELEC CODE, NAME FROM T WHERE CODE = :P_CODE"}, "qryT: erro ao abrir a consulta"},
        {"error at the first fetch",
         {"SELECT CODE, NAME FROM T WHERE abs(-9223372036854775807 - 1) > :P_CODE"},
         "integer overflow"},
        {"error at a later fetch",
         {"SELECT CODE, NAME FROM T WHERE CASE WHEN CODE = 'C' THEN abs(-9223372036854775807 - 1) "
          "ELSE 1 END > :P_CODE ORDER BY CODE"},
         "integer overflow"},
        {"defined column missing",
         {"SELECT CODE FROM T WHERE CODE <> :P_CODE"},
         "a coluna 'NAME' não está no resultado"},
        {"defined column missing, no rows",
         {"SELECT CODE FROM T WHERE CODE = :P_CODE"},
         "a coluna 'NAME' não está no resultado"},
    };
    for (const Case& c : cases) {
        m_q->SetSQL(c.sql);
        m_q->ParamByName("P_CODE").SetAsString("0");
        try {
            m_q->Open();
            ADD_FAILURE() << c.name << ": opened with " << m_q->Query().RecordCount() << " rows";
        } catch (const EDatabaseError& e) {
            const std::string text = std::string(e.what()) + " | " + e.Detail();
            EXPECT_NE(text.find(c.messagePart), std::string::npos) << c.name << ": " << text;
        }
        EXPECT_FALSE(m_q->Active()) << c.name;
    }
    EXPECT_THROW(m_q->ParamByName("P_MISSING"), EDatabaseError);
}

// The database is somebody's own: one row that does not fit its fields never takes
// the others out. A text too long is cut to its field (whole characters), stray
// bytes are read as Latin-1, a key too long leaves its row out; each row so read is
// named in the host's log.
TEST_F(TADOIBQuerySQLiteTest, ARowThatDoesNotFitIsReadFittedAndTheOthersStillComeBack)
{
    m_q->Close();
    m_q->FieldByName("CODE").SetKey(true);
    // 41 characters, two of them of two bytes: cut after the 40th, a whole character.
    const std::string longName = "Ação" + std::string(36, 'x') + "é";
    m_db->Session() << "INSERT INTO T VALUES ('D', '" + longName + "', NULL, 4)";
    m_db->Session() << "INSERT INTO T VALUES ('E', CAST(X'53e36f20c3a3' AS TEXT), NULL, 5)";
    m_db->Session() << "INSERT INTO T VALUES ('FFFFF', 'Longo', NULL, 6), ('G', 'Gama', NULL, 7)";
    std::vector<std::string> log;
    SetHostLogSink([&log](std::string_view line) { log.emplace_back(line.substr(line.find(' ', 11) + 1)); });
    OpenWith("", "T");
    SetHostLogSink({});
    EXPECT_EQ(Rows(), "A=Alfa;B=Beta;C=;D=" + longName.substr(0, longName.size() - 2) + ";E=São ã;G=Gama;");
    EXPECT_EQ(log,
              (std::vector<std::string>{
                  "qryT: linha 4 (CODE 'D'): NAME com 41 caracteres, cortado em 40",
                  "qryT: linha 5 (CODE 'E'): NAME fora de UTF-8, lido como Latin-1",
                  "qryT: linha 6 (CODE 'FFFFF'): CODE com 5 caracteres, maior que o campo (4): linha deixada de fora",
              }));

    // A code that does not fit matches nothing; the others still do.
    OpenWith("FFFFF", "");
    EXPECT_TRUE(m_q->IsEmpty());
    OpenWith("E", "");
    EXPECT_EQ(Rows(), "E=São ã;");
}

TEST(TdtmDBGeralTest, AnUnreachableDatabaseRaisesWithoutThePassword)
{
    struct Case {
        TDatabaseKind kind;
        const char* database;
        int port;
        const char* messagePart;
    };
    const Case cases[] = {
        {TDatabaseKind::dkPostgreSQL, "ger", 1, "postgresql ger em 127.0.0.1:1"},  // nothing listens on port 1
        {TDatabaseKind::dkMSSQL, "GER_NO_SUCH_DSN", 0, "mssql GER_NO_SUCH_DSN"},
        {TDatabaseKind::dkOracle, "ger", 0, "acesso a oracle"},
        {TDatabaseKind::dkSQLite, "/nonexistent-dir/host.db", 0, "sqlite /nonexistent-dir/host.db"},
        {TDatabaseKind::dkFirebird, "/tmp/with blank.fdb", 0, "não pode conter brancos"},
    };
    for (const Case& c : cases) {
        TDatabaseConfig s;
        s.Kind = c.kind;
        s.Database = c.database;
        s.Host = c.port ? "127.0.0.1" : "";
        s.Port = c.port;
        s.User = "ger";
        s.Password = "pw-not-shown";
        TdtmDBGeral db(s);
        try {
            db.Open();
            ADD_FAILURE() << c.database << ": opened";
        } catch (const EDatabaseError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(c.messagePart), std::string::npos) << msg;
            EXPECT_EQ(msg.find("pw-not-shown"), std::string::npos) << msg;
        }
        EXPECT_FALSE(db.Connected()) << c.database;
    }
}

}  // namespace
