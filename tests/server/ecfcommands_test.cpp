// The tax-record commands end to end: the real ger17900-server on a fresh demo
// database, with exit codes, stdout and stderr compared whole; the upgrade of a
// version-1 database.

#include "server/dbconnection.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>

namespace {

struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

TRun Tool(const std::vector<std::string>& args)
{
    TRun r;
    r.Code = TServerProcess::RunTool(args, &r.Out, &r.Err);
    return r;
}

#define EXPECT_RUN(run, code, out, err)                                                                                \
    do {                                                                                                               \
        const TRun r_ = (run);                                                                                         \
        EXPECT_EQ(r_.Code, code) << r_.Err;                                                                            \
        EXPECT_EQ(r_.Out, out);                                                                                        \
        EXPECT_EQ(r_.Err, err);                                                                                        \
    } while (0)

const std::string kExample = GER_DOCS_DIR "/balancete-01-2015.csv";
// The record of docs/balancete-01-2015.csv and the demo's lines of company 01 for 2015.
const std::string kRecord2015 = "|Y672|150000,00|180000,00|70000,00|98000,99|45230,17|66950,35||68000,00|98000,50|"
                                "130500,50|61000,00|76000,00|320500,99|12000,00||1250000,00|||1|1|\n";
// What export-y672 says of it on stderr: the demo's stored profile, and the
// capital and profit accounts, which the lines take as typed values.
const std::string kNotes2015 =
    "perfil gravado de 2015: escrituração L, forma de tributação 5\n"
    "NOTA: conta 231010001 com saldo (anterior 150.000,00C, atual 180.000,00C) sem linha que a vincule\n"
    "NOTA: conta 233010001 com saldo (anterior 69.800,50C, atual 107.451,84C) sem linha que a vincule\n";

TServerOptions Unstarted()
{
    TServerOptions o;
    o.Start = false;
    return o;
}

class EcfCommandsTest : public testing::Test {
protected:
    TServerProcess m_demo{Unstarted()};
    const std::string m_db = m_demo.Db();

    std::vector<DbRow> Sql(const std::string& sql)
    {
        auto pool = OpenDbPool(m_db);
        auto conn = pool->Acquire();
        return conn->Query(sql, {});
    }
    std::int64_t Count(const std::string& sql) { return static_cast<std::int64_t>(DbAsDouble(Sql(sql).at(0).at(0))); }
    std::string File(const std::string& name, const std::string& text)
    {
        std::string path = m_demo.Dir() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

TEST_F(EcfCommandsTest, FromTheTrialBalanceToTheRecord)
{
    // Before the trial balance: no record of zeros with exit 0.
    const TRun early = Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"});
    EXPECT_EQ(early.Code, 3);
    EXPECT_NE(early.Err.find("ERRO: registro Y672: sem balancete de 2015: importe-o antes de gerar o registro\n"),
              std::string::npos)
        << early.Err;

    EXPECT_RUN(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", kExample}), 0,
               "balancete de 2015 da empresa 01 gravado: 11 contas\n", "");
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"}), 0, kRecord2015, kNotes2015);
    // A one-digit company is the header's two-digit one.
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "1", "--year", "2015"}), 0, kRecord2015, kNotes2015);
    EXPECT_RUN(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", kExample}), 0,
               "balancete de 2015 da empresa 01 gravado: 11 contas (substituiu o anterior, de 11 contas)\n", "");

    // Company 02 of 2019: no profile, no trial balance, and line 20 of the old layout.
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "02", "--year", "2019"}), 3,
               "|Y672|500000,00||||0,00|||||||||||2750000,00||\n",
               "perfil de 2019 não informado (escrituração e forma de tributação): as verificações que dependem dele "
               "não foram feitas\n"
               "AVISO: linha 20: o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora\n"
               "ERRO: registro Y672: sem balancete de 2019: importe-o antes de gerar o registro\n");

    // Books kept and presumed profit, given over the stored profile: the
    // balances 02 to 13 come from block P. An ERRO gives exit 3, and the
    // record is still printed.
    const TRun books = Tool(
        {"export-y672", "--db", m_db, "--company", "01", "--year", "2015", "--escrituracao", "C", "--forma-trib", "5"});
    EXPECT_EQ(books.Code, 3);
    EXPECT_EQ(books.Out, kRecord2015);
    std::istringstream lines(books.Err);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "perfil gravado de 2015 com as opções por cima: escrituração C, forma de tributação 5");
    EXPECT_EQ(second, "ERRO: linha 2 (VL_CAPITAL_ANT): com escrituração C e forma de tributação 5 este saldo vem do "
                      "bloco P; deixe o campo vazio (tipo Não utilizado)");
    int errors = 0;
    for (std::size_t at = 0; (at = books.Err.find("ERRO: linha ", at)) != std::string::npos; ++at)
        ++errors;
    EXPECT_EQ(errors, 11);  // fields 02 to 13 but the unused 08
}

TEST_F(EcfCommandsTest, TheCompanysStoredProfileIsReadUnlessTheOptionsOverrideIt)
{
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "02", "--year", "2019"}), 0,
               "empresa 02, 2019: nenhum perfil gravado\n", "");
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "2", "--year", "2019", "--forma-trib", "1"}), 0,
               "empresa 02, 2019: escrituração (não informada), forma de tributação 1\n", "");
    // Real profit has no Y672: the stored profile says so without an option.
    const TRun real = Tool({"export-y672", "--db", m_db, "--company", "02", "--year", "2019"});
    EXPECT_EQ(real.Code, 3);
    EXPECT_EQ(real.Err.substr(0, real.Err.find('\n')), "perfil gravado de 2019: forma de tributação 1");
    EXPECT_NE(real.Err.find("ERRO: registro Y672: forma de tributação 1 (Lucro Real): o registro Y672 é do lucro "
                            "presumido ou arbitrado e não entra nesta ECF\n"),
              std::string::npos);
    // The option overrides it for one run and stores nothing.
    const TRun presumed = Tool({"export-y672", "--db", m_db, "--company", "02", "--year", "2019", "--forma-trib", "5"});
    EXPECT_EQ(presumed.Err.substr(0, presumed.Err.find('\n')),
              "perfil gravado de 2019 com as opções por cima: forma de tributação 5");
    EXPECT_EQ(presumed.Err.find("Lucro Real"), std::string::npos);
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "02", "--year", "2019", "--escrituracao", "L"}), 0,
               "empresa 02, 2019: escrituração L, forma de tributação 1\n", "");
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "02", "--year", "2019", "--escrituracao", "-",
                     "--forma-trib", "-"}),
               0, "empresa 02, 2019: nenhum perfil gravado\n", "");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM PERFILECF WHERE CDEMPRESA = '02'"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOGY672EMPR WHERE NMMETODO = 'setPerfilEcf'"), 3);
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "02", "--year", "2019", "--forma-trib", "0"}), 2, "",
               "ger17900-server: --forma-trib must be a digit from 1 to 9 or - (see perfil-ecf --help)\n");
    EXPECT_RUN(Tool({"perfil-ecf", "--db", m_db, "--company", "07", "--year", "2019", "--forma-trib", "5"}), 2, "",
               "ger17900-server: Empresa 07 não cadastrada.\n");
    // A profile another program stored outside the domain is refused by name.
    Sql("INSERT INTO PERFILECF (CDEMPRESA, NRANO, IDTIPESCPRE, NRFORMATRIB) VALUES ('02', 2019, 'X', 5)");
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "02", "--year", "2019"}), 2, "",
               "ger17900-server: O perfil gravado da empresa 02 para 2019 é inválido (escrituração X); grave-o de "
               "novo com L ou C e uma forma de tributação de 1 a 9.\n");
}

TEST_F(EcfCommandsTest, AStoredValuePastNineteenDigitsIsRefusedNotWrapped)
{
    // Written by another program: 1e17 in line 3 of company 01, 2015.
    Sql("UPDATE Y672EMPR SET VRREGY672EMPR = 1e17 WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2015-12-31' AND "
        "CDREGY672 = 3");
    EXPECT_RUN(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", kExample}), 0,
               "balancete de 2015 da empresa 01 gravado: 11 contas\n", "");
    const TRun r = Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"});
    EXPECT_EQ(r.Code, 3);
    EXPECT_EQ(r.Out.substr(0, 24), "|Y672|150000,00||70000,0");
    EXPECT_EQ(r.Out.find('-'), std::string::npos) << r.Out;
    EXPECT_NE(r.Err.find("ERRO: linha 3 (VL_CAPITAL): valor com dígitos demais (1e+17); o campo aceita até 19 "
                         "dígitos\n"),
              std::string::npos)
        << r.Err;
    // A trial balance's stored amount that is no whole number of centavos is refused by its account.
    Sql("UPDATE BALANCETE SET VRSALDOATUAL = 1e300 WHERE CDCONTCTBL = '111010001'");
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"}), 2, "",
               "ger17900-server: Balancete de 2015 da empresa 01, conta 111010001: valor com dígitos demais.\n");
}

TEST_F(EcfCommandsTest, CopyYearAfterAnotherProgramNumberedPastTheCounters)
{
    // Another program wrote lines and accounts numbered past the counters.
    const std::int64_t line = Count("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = 'Y672EMPR'");
    const std::int64_t account = Count("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = 'CONTY672EMPR'");
    for (int i = 1; i <= 40; ++i) {
        Sql("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
            "VRREGY672EMPR) VALUES (" +
            std::to_string(line + i) + ", NULL, " + std::to_string(i) + ", 'x', '04', '2016-12-31', 'C', 0)");
        Sql("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES (" +
            std::to_string(account + i) + ", " + std::to_string(line + i) + ", '111010001')");
    }
    const TRun copy = Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2016"});
    EXPECT_EQ(copy.Code, 0) << copy.Err;
    EXPECT_NE(copy.Out.find("copiadas 10 linhas e 10 contas de 2015 para 2016"), std::string::npos) << copy.Out;
    // Run again with --replace: the numbers the first copy left are no obstacle either.
    const TRun again =
        Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2016", "--replace"});
    EXPECT_EQ(again.Code, 0) << again.Err;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = '04'"), 40);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'"), 10);
    EXPECT_EQ(Count("SELECT MIN(NRSEQUENCIAL) FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'") >
                  line + 40,
              true);
}

TEST_F(EcfCommandsTest, UsageErrorsExitTwoAndNameTheFault)
{
    const std::string good = File("good.csv", "conta;saldo_anterior;debitos;creditos;saldo_atual\n"
                                              "111010001;0,00;1,00;0,00;1,00D\n");
    struct TCase {
        std::vector<std::string> Args;
        std::string Err;
    } cases[] = {
        {{"export-y672", "--db", m_db, "--company", "07", "--year", "2015"},
         "ger17900-server: Empresa 07 não cadastrada.\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "2013"},
         "ger17900-server: Ano mínimo para referência é 2014.\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "2020"},
         "ger17900-server: Não há linhas gravadas da empresa 01 para 2020.\n"},
        {{"export-y672", "--db", m_db, "--year", "2015"},
         "ger17900-server: export-y672 needs --company (see export-y672 --help)\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "15"},
         "ger17900-server: --year needs a four-digit year, not 15 (see export-y672 --help)\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "2015", "--forma-trib", "0"},
         "ger17900-server: --forma-trib must be a digit from 1 to 9 (see export-y672 --help)\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "2015", "--escrituracao", "X"},
         "ger17900-server: --escrituracao must be L (Livro Caixa) or C (contábil) (see export-y672 --help)\n"},
        {{"export-y672", "--db", m_db, "--company", "01", "--year", "2015", "--replace"},
         "ger17900-server: unknown option --replace (see export-y672 --help)\n"},
        {{"import-balancete", "--db", m_db, "--company", "01", "--year", "2015"},
         "ger17900-server: import-balancete needs one FILE (see import-balancete --help)\n"},
        {{"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", m_demo.Dir() + "/none.csv"},
         "ger17900-server: cannot read " + m_demo.Dir() + "/none.csv (see import-balancete --help)\n"},
        {{"import-balancete", "--db", m_db, "--company", "07", "--year", "2015", good},
         "ger17900-server: Empresa 07 não cadastrada.\n"},
        {{"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2015"},
         "ger17900-server: Os anos de origem e de destino devem ser diferentes.\n"},
        {{"copy-year", "--db", m_db, "--company", "01", "--from", "2013", "--to", "2015"},
         "ger17900-server: Ano mínimo para referência é 2014.\n"},
        {{"copy-year", "--db", m_db, "--company", "03", "--from", "2018", "--to", "2019"},
         "ger17900-server: Não há linhas gravadas da empresa 03 para 2018: nada a copiar.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Err);
        EXPECT_RUN(Tool(c.Args), 2, "", c.Err);
    }
    for (const char* command : {"import-balancete", "export-y672", "copy-year"}) {
        const TRun help = Tool({command, "--help"});
        EXPECT_EQ(help.Code, 0);
        EXPECT_EQ(help.Out.rfind(std::string("usage: ger17900-server ") + command, 0), 0u) << help.Out;
    }
    const TRun usage = Tool({"--help"});
    EXPECT_NE(usage.Out.find("  export-y672 --db DB --company CC --year YYYY"), std::string::npos) << usage.Out;
}

TEST_F(EcfCommandsTest, AFaultyTrialBalanceIsRefusedByLineAndStoresNothing)
{
    ASSERT_EQ(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", kExample}).Code, 0);
    const std::string bad = File("bad.csv", "conta;saldo_anterior;debitos;creditos;saldo_atual\n"
                                            "1.1.1.01.0001;12.500,00D;380.000,00;377.250,00;15.250,00D\n"
                                            "1.1.1.01.0099;0,00;0,00;0,00;0,00\n"
                                            "1.1.1.02.0001;40.000,00D;910.400,35;902.000,00;48.400,00D\n"
                                            "1.1.1.02.0002;8.300,00;120.000,00;125.000,00;3.300,00D\n");
    EXPECT_RUN(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", bad}), 2, "",
               "ger17900-server: Balancete recusado, nada foi gravado: 3 linhas com erro.\n"
               "linha 3: conta \"1.1.1.01.0099\" não está no plano de contas\n"
               "linha 4: saldo anterior + débitos - créditos = 48.400,35D, mas o saldo atual é 48.400,00D\n"
               "linha 5: saldo anterior \"8.300,00\" inválido (ex.: 1.000,00D ou 300,00C)\n");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM BALANCETE WHERE CDEMPRESA = '01' AND NRANO = 2015"), 11);
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"}), 0, kRecord2015, kNotes2015);
}

TEST_F(EcfCommandsTest, CopyYearCopiesTypesAndAccountsThroughTheNumbering)
{
    const std::int64_t audit = Count("SELECT COUNT(*) FROM LOGY672EMPR");
    const std::string copied2016 =
        "linha 4: copiada (C, 1 conta)\n"
        "linha 5: copiada (C, 2 contas)\n"
        "linha 7: copiada (C, 3 contas)\n"
        "linha 8: copiada (N, 0 contas)\n"
        "linha 9: copiada (C, 1 conta)\n"
        "linha 11: copiada (C, 2 contas)\n"
        "linha 13: copiada (C, 1 conta)\n"
        "linha 16: copiada (N, 0 contas)\n"
        "linha 18: copiada (N, 0 contas)\n"
        "linha 19: copiada (N, 0 contas)\n"
        "fora: linha 2 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 2)\n"
        "fora: linha 3 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 3)\n"
        "fora: linha 6 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 6)\n"
        "fora: linha 10 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 10)\n"
        "fora: linha 12 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 12)\n"
        "fora: linha 14 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 14)\n"
        "fora: linha 15 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 15)\n"
        "fora: linha 17 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 17)\n"
        "fora: linha 20 de 2015: o leiaute de 2016 não tem linha para ela\n"
        "fora: linha 21 de 2015: tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 20)\n";
    EXPECT_RUN(Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2016"}), 0,
               copied2016 + "copiadas 10 linhas e 10 contas de 2015 para 2016\n", "");
    const std::string lines2016 = "FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'";
    EXPECT_EQ(Count("SELECT COUNT(*) " + lines2016), 10);
    EXPECT_EQ(Count("SELECT COUNT(*) " + lines2016 + " AND VRREGY672EMPR <> 0"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CONTY672EMPR WHERE NRSEQY672EMPR IN (SELECT NRSEQUENCIAL " + lines2016 + ")"),
              10);
    // The numbers are the numbering's own: the copy moved the counters past the ones it took.
    EXPECT_LE(Count("SELECT MAX(NRSEQUENCIAL) FROM Y672EMPR"),
              Count("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = 'Y672EMPR'"));
    EXPECT_LE(Count("SELECT MAX(NRSEQUENCIAL) FROM CONTY672EMPR"),
              Count("SELECT NRULTIMO FROM SEQY672 WHERE NMSEQUENCIA = 'CONTY672EMPR'"));
    // ...and each is taken: none of them is still listed as free for a first save.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SEQY672LIVRE L JOIN Y672EMPR Y ON Y.NRSEQUENCIAL = L.NRSEQUENCIAL "
                    "WHERE L.NMSEQUENCIA = 'Y672EMPR'"),
              0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM SEQY672LIVRE L JOIN CONTY672EMPR C ON C.NRSEQUENCIAL = L.NRSEQUENCIAL "
                    "WHERE L.NMSEQUENCIA = 'CONTY672EMPR'"),
              0);
    // The descriptions are the target year's.
    EXPECT_EQ(DbAsText(Sql("SELECT DSREGY672 " + lines2016 + " AND CDREGY672 = 19").at(0).at(0)),
              "Alíquota Reduzida de que Trata a Lei nº 11.774/2008");

    EXPECT_RUN(Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2016"}), 2, "",
               "ger17900-server: O ano 2016 da empresa 01 já tem 10 linhas gravadas; a cópia só as substitui quando a "
               "substituição é pedida. Use --replace para substituí-las.\n");
    EXPECT_RUN(
        Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2015", "--to", "2016", "--replace"}), 0,
        copied2016 + "copiadas 10 linhas e 10 contas de 2015 para 2016; 10 linhas gravadas de 2016 substituídas\n", "");
    EXPECT_EQ(Count("SELECT COUNT(*) " + lines2016), 10);

    // Each copy wrote one audit row holding its changes in the deltas' form.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOGY672EMPR"), audit + 2);
    auto last = boost::json::parse(
                    DbAsText(Sql("SELECT DSDELTA FROM LOGY672EMPR ORDER BY NRSEQUENCIAL DESC LIMIT 1").at(0).at(0)))
                    .as_object();
    EXPECT_EQ(last.at("replace"), boost::json::value(true));
    int deletes = 0, inserts = 0;
    for (auto& change : last.at("lines").at("changes").as_array())
        (change.at("op") == "delete" ? deletes : inserts)++;
    EXPECT_EQ(deletes, 10);
    EXPECT_EQ(inserts, 10);
    EXPECT_EQ(last.at("accounts").at("changes").as_array().size(), 20u);

    // 2018 to 2019: the stock method moves from line 20 to line 18; the
    // payroll of 2018's line 18 has no line in 2019.
    {
        auto pool = OpenDbPool(m_db);
        auto conn = pool->Acquire();
        conn->Execute("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, "
                      "IDTIPO, VRREGY672EMPR) VALUES (900001, 21, 20, 'Método de Avaliação de Estoques', '01', "
                      "'2018-12-31', 'N', 0), (900002, 17, 18, 'Folha', '01', '2018-12-31', 'N', 0)",
                      {});
    }
    EXPECT_RUN(Tool({"copy-year", "--db", m_db, "--company", "01", "--from", "2018", "--to", "2019"}), 0,
               "linha 7: copiada (C, 1 conta)\n"
               "linha 18: copiada da linha 20 de 2018 (N, 0 contas)\n"
               "fora: linha 2 de 2018: tipo Valor: o valor digitado não é copiado; informe-o em 2019 (linha 2)\n"
               "fora: linha 18 de 2018: o leiaute de 2019 não tem linha para ela\n"
               "copiadas 2 linhas e 1 conta de 2018 para 2019\n",
               "");
    EXPECT_EQ(DbAsText(Sql("SELECT DSREGY672 FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2019-12-31' "
                           "AND CDREGY672 = 18")
                           .at(0)
                           .at(0)),
              "Método de Avaliação do Estoque Final");
}

TEST_F(EcfCommandsTest, MigrateUpgradesAVersion1DatabaseAndKeepsItsData)
{
    const std::int64_t lines = Count("SELECT COUNT(*) FROM Y672EMPR");
    {
        // A database as version 1 left it: no trial balances, no tax profiles.
        auto pool = OpenDbPool(m_db);
        auto conn = pool->Acquire();
        conn->ExecuteScript("DROP TABLE BALANCETE; DROP TABLE PERFILECF; UPDATE GERVERSAO SET NRVERSAO = 1;");
    }
    const TRun early = Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"});
    EXPECT_EQ(early.Code, 1);
    EXPECT_EQ(early.Err, "ger17900-server: the database has schema version 1, this program needs 7: run "
                         "ger17900-server migrate --db ...\n");
    std::string output;
    EXPECT_NE(TServerProcess::RunTool({"serve", "--db", m_db, "--listen", "127.0.0.1:0"}, &output), 0);
    EXPECT_NE(output.find("schema version 1"), std::string::npos) << output;

    EXPECT_RUN(Tool({"migrate", "--db", m_db}), 0, "schema version 7 (was 1)\n", "");
    EXPECT_RUN(Tool({"migrate", "--db", m_db}), 0, "schema version 7 (was 7)\n", "");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Y672EMPR"), lines);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM PERFILECF"), 0);
    EXPECT_EQ(Tool({"import-balancete", "--db", m_db, "--company", "01", "--year", "2015", kExample}).Code, 0);
    EXPECT_RUN(Tool({"export-y672", "--db", m_db, "--company", "01", "--year", "2015"}), 0, kRecord2015,
               "perfil de 2015 não informado (escrituração e forma de tributação): as verificações que dependem dele "
               "não foram feitas\n" +
                   kNotes2015.substr(kNotes2015.find('\n') + 1));
}

}  // namespace
