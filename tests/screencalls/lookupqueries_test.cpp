#include "screencalls/lookupqueries.h"

#include "tests/support/firebird_db.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <optional>

namespace {

// The same lookups on every back end; Firebird runs the InterBase text of qryEmpresa,
// which returns a company once per CONTOPECTBL row (at least once).
class TLookupQueriesTest : public ::testing::TestWithParam<TDatabaseKind> {
protected:
    void SetUp() override
    {
        TDatabaseConfig s;
        s.Kind = GetParam();
        switch (s.Kind) {
        case TDatabaseKind::dkSQLite: {
            s.Database = m_file.emplace("host.db").File();
            break;
        }
        case TDatabaseKind::dkPostgreSQL: {
            TPgCluster& pg = TPgCluster::Shared();
            if (!pg.Available())
                GTEST_SKIP() << "PostgreSQL not available: " << pg.Reason();
            // The fixture may give the database another name; its URI ends with it.
            const std::string uri = pg.CreateDatabase("lookups");
            s.Database = uri.substr(uri.rfind('/') + 1);
            s.Host = "127.0.0.1";
            s.Port = pg.Port();
            s.User = "postgres";
            break;
        }
        case TDatabaseKind::dkFirebird: {
            TFirebirdDb& fb = TFirebirdDb::Shared();
            if (!fb.Available())
                GTEST_SKIP() << "Firebird not available: " << fb.Reason();
            s.Database = fb.CreateDatabase("lookups");
            s.User = "SYSDBA";
            break;
        }
        default: FAIL() << "no such back end here";
        }
        m_db = std::make_unique<TdtmDBGeral>(s);
        m_writer = std::make_unique<TdtmDBGeral>(s);
        for (const char* ddl : {"CREATE TABLE EMPRESA (CDEMPRESA CHAR(2), NMEMPRESA VARCHAR(40))",
                                "CREATE TABLE CONTOPECTBL (CDEMPRESA CHAR(2), DTINICRELA DATE, DTFINARELA DATE)",
                                "CREATE TABLE CONTCTBL (CDCONTCTBL VARCHAR(20), NMCONTCTBL VARCHAR(40))"})
            Write(ddl);
        for (const char* dml : {"INSERT INTO EMPRESA VALUES ('02', 'Indústria Mineira')",
                                "INSERT INTO EMPRESA VALUES ('01', 'Comercial Paulista')",
                                "INSERT INTO EMPRESA VALUES ('03', 'Transportadora')",
                                "INSERT INTO CONTOPECTBL VALUES ('01', DATE '2014-01-01', DATE '2018-12-31')",
                                "INSERT INTO CONTOPECTBL VALUES ('01', DATE '2019-01-01', NULL)",
                                "INSERT INTO CONTOPECTBL VALUES ('02', NULL, NULL)",
                                "INSERT INTO CONTCTBL VALUES ('1.1.1.01.0002', 'Bancos')",
                                "INSERT INTO CONTCTBL VALUES ('1.1.1.01.0001', 'Caixa')",
                                "INSERT INTO CONTCTBL VALUES ('2.1.1.01.0001', 'Fornecedores')"})
            Write(dml);
        m_qryEmpresa = std::make_unique<TADOIBQuery>("qryEmpresa", m_db.get());
        DefineQryEmpresa(*m_qryEmpresa);
        m_qryContCtbl = std::make_unique<TADOIBQuery>("qryContCtbl", m_db.get());
        DefineQryContCtbl(*m_qryContCtbl);
    }
    void TearDown() override
    {
        m_qryEmpresa.reset();
        m_qryContCtbl.reset();
        m_db.reset();
        m_writer.reset();
    }
    // Through a second connection, committed, as another user of the database would.
    void Write(const std::string& sql)
    {
        soci::session& s = m_writer->Session();
        if (GetParam() == TDatabaseKind::dkSQLite)
            sql.rfind("INSERT INTO CONTOPECTBL", 0) == 0 ? (s << SqliteDates(sql)) : (s << sql);
        else
            s << sql;
        m_writer->EndRead();
    }
    // SQLite has no DATE literal; the text form is what it stores.
    static std::string SqliteDates(std::string sql)
    {
        for (std::size_t p; (p = sql.find("DATE '")) != std::string::npos;)
            sql.erase(p, 5);
        return sql;
    }
    static std::string Rows(TADOIBQuery& q)
    {
        std::string out;
        TClientDataSet& ds = q.Query();
        for (ds.First(); !ds.Eof(); ds.Next())
            out += ds.Field(0).AsString() + "=" + ds.Field(1).AsString() + ";";
        return out;
    }
    bool Dialect() const { return GetParam() == TDatabaseKind::dkFirebird; }

    std::optional<TTempDb> m_file;  // SQLite's; declared first: removed after the connections
    std::unique_ptr<TdtmDBGeral> m_db, m_writer;
    std::unique_ptr<TADOIBQuery> m_qryEmpresa, m_qryContCtbl;
};

TEST_P(TLookupQueriesTest, FlagTReturnsEveryRowOrderedByCodeWhateverTheCode)
{
    const std::string companies =
        Dialect() ? "01=Comercial Paulista;01=Comercial Paulista;02=Indústria Mineira;03=Transportadora;"
                  : "01=Comercial Paulista;02=Indústria Mineira;03=Transportadora;";
    const std::string accounts = "1.1.1.01.0001=Caixa;1.1.1.01.0002=Bancos;2.1.1.01.0001=Fornecedores;";
    for (const char* code : {"", "02", "99", "01' OR '1'='1"}) {
        abreQryEmpresa(*m_qryEmpresa, code, "T");
        EXPECT_EQ(Rows(*m_qryEmpresa), companies) << "code " << code;
        AbreQryContCtbl(*m_qryContCtbl, code, "T");
        EXPECT_EQ(Rows(*m_qryContCtbl), accounts) << "code " << code;
    }
    EXPECT_EQ(m_qryEmpresa->Query().FieldCount(), 2);
    EXPECT_EQ(m_qryEmpresa->Query().FieldByName("CDEMPRESA").DisplayLabel(), "Código");
}

TEST_P(TLookupQueriesTest, ACodeFindsItsRowAndNothingElse)
{
    struct Case {
        const char* code;
        const char* generic;
        const char* dialect;
    };
    const Case companies[] = {
        {"01", "01=Comercial Paulista;", "01=Comercial Paulista;01=Comercial Paulista;"},
        {"02", "02=Indústria Mineira;", "02=Indústria Mineira;"},
        {"03", "03=Transportadora;", "03=Transportadora;"},  // no CONTOPECTBL row: still once
        {"04", "", ""},
        {"", "", ""},
        {"01' OR '1'='1", "", ""},
        {"01'--", "", ""},
    };
    for (const Case& c : companies) {
        abreQryEmpresa(*m_qryEmpresa, c.code, "");
        EXPECT_TRUE(m_qryEmpresa->Active()) << c.code;
        EXPECT_EQ(Rows(*m_qryEmpresa), Dialect() ? c.dialect : c.generic) << "code " << c.code;
        EXPECT_EQ(m_qryEmpresa->IsEmpty(), std::string(c.generic).empty()) << c.code;
    }
    AbreQryContCtbl(*m_qryContCtbl, "1.1.1.01.0002", "");
    EXPECT_EQ(Rows(*m_qryContCtbl), "1.1.1.01.0002=Bancos;");
    EXPECT_EQ(m_qryContCtbl->FieldByName("NMCONTCTBL").AsString(), "Bancos");
    AbreQryContCtbl(*m_qryContCtbl, "1.1.1.01.0002' OR 'T'='T", "");
    EXPECT_TRUE(m_qryContCtbl->IsEmpty());
}

TEST_P(TLookupQueriesTest, ASecondIdenticalCallReadsTheDatabaseAgain)
{
    abreQryEmpresa(*m_qryEmpresa, "09", "");
    EXPECT_TRUE(m_qryEmpresa->IsEmpty());
    Write("INSERT INTO EMPRESA VALUES ('09', 'Nova')");
    abreQryEmpresa(*m_qryEmpresa, "09", "");
    EXPECT_EQ(Rows(*m_qryEmpresa), "09=Nova;");

    AbreQryContCtbl(*m_qryContCtbl, "", "T");
    Write("DELETE FROM CONTCTBL WHERE CDCONTCTBL = '1.1.1.01.0001'");
    AbreQryContCtbl(*m_qryContCtbl, "", "T");
    EXPECT_EQ(Rows(*m_qryContCtbl), "1.1.1.01.0002=Bancos;2.1.1.01.0001=Fornecedores;");
}

TEST_P(TLookupQueriesTest, ADatabaseErrorRaisesInsteadOfAnEmptyResult)
{
    abreQryEmpresa(*m_qryEmpresa, "01", "");
    Write("DROP TABLE CONTCTBL");
    EXPECT_THROW(AbreQryContCtbl(*m_qryContCtbl, "1.1.1.01.0001", ""), EDatabaseError);
    EXPECT_FALSE(m_qryContCtbl->Active());
    // The connection is still usable afterwards.
    abreQryEmpresa(*m_qryEmpresa, "02", "");
    EXPECT_EQ(Rows(*m_qryEmpresa), "02=Indústria Mineira;");
}

INSTANTIATE_TEST_SUITE_P(Backends, TLookupQueriesTest,
                         ::testing::Values(TDatabaseKind::dkSQLite, TDatabaseKind::dkPostgreSQL,
                                           TDatabaseKind::dkFirebird),
                         [](const auto& info) { return std::string(DatabaseKindName(info.param)); });

}  // namespace
