// Trial balances: the amounts of the Brazilian form, the file's checks and
// refusals, and the import's storage (replace in one transaction, nothing
// stored from a faulty file) on a real SQLite file.

#include "server/dbconnection.h"
#include "server/demodata.h"
#include "server/ecfamount.h"
#include "server/ecfrpc.h"
#include "server/rdmoutrasinf.h"
#include "server/schema.h"
#include "server/trialbalance.h"
#include "tests/support/temp_db.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Each text goes through ParseBrAmount, which gives whole cents or nothing; the checks after the
// loop cover the way back from cents to text.
TEST(EcfAmountTest, BrazilianAmounts)
{
    struct TCase {
        const char* Text;
        // "1.234,56" is 123456 here, and nullopt means that the text must be refused. Accepted
        // texts have exactly two digits after the comma, and dots either nowhere or before each
        // group of three digits, so "12.34,56" and "1.2345,00" fail. Leading zeros do no harm when
        // the groups are right: "0.001,00" is 100 cents. Signs and side letters are refused at
        // this level.
        std::optional<std::int64_t> Cents;
    } cases[] = {
        {"0,00", 0},
        {"1.234,56", 123456},
        {"1234,56", 123456},
        {"12.345.678,90", 1234567890},
        {"999.999.999.999.999,99", 99999999999999999},
        {"0.001,00", 100},
        {"1.000.000.000.000.000,00", std::nullopt},  // 16 digits before the comma
        {"", std::nullopt},
        {",00", std::nullopt},
        {"1,5", std::nullopt},
        {"1,234", std::nullopt},
        {"1234", std::nullopt},
        {"1.234", std::nullopt},
        {"12.34,56", std::nullopt},
        {"1.2345,00", std::nullopt},
        {"1,234.56", std::nullopt},
        {"1234.56", std::nullopt},
        {"-1,00", std::nullopt},
        {"+1,00", std::nullopt},
        {"1 234,56", std::nullopt},
        {".123,00", std::nullopt},
        {"1.,00", std::nullopt},
        {"1,00D", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseBrAmount(c.Text), c.Cents);
    }
    // FormatBrAmount puts dots between the thousands, FormatRecordAmount does not; both write the
    // minus sign first. Amounts below one real are filled up with zeros, so 5 cents become "0,05".
    EXPECT_EQ(FormatBrAmount(-123456789), "-1.234.567,89");
    EXPECT_EQ(FormatRecordAmount(-123456789), "-1234567,89");
    EXPECT_EQ(FormatRecordAmount(5), "0,05");
    // Zero counts as three digits, those of "0,00".
    EXPECT_EQ(AmountDigits(0), 3);
    // The cast has to come before the multiplication: the product is about 10^20, while a 64-bit
    // integer ends near 9.2 * 10^18. The case shows that totals larger than any single accepted
    // amount can still be written in full.
    EXPECT_EQ(FormatRecordAmount(static_cast<TCents>(99999999999999999) * 1000), "999999999999999990,00");
}

// Only canonical Base64 may pass. A refusal is nullopt, which differs from the empty string that
// an empty input decodes to.
TEST(EcfAmountTest, StrictBase64)
{
    EXPECT_EQ(DecodeBase64(""), std::string());
    EXPECT_EQ(DecodeBase64("TWFu"), std::string("Man"));
    EXPECT_EQ(DecodeBase64("TWE="), std::string("Ma"));
    EXPECT_EQ(DecodeBase64("TQ=="), std::string("M"));
    // The result is raw bytes, not text: 0xE9 alone is not valid UTF-8 and must still come out
    // unchanged.
    EXPECT_EQ(DecodeBase64("6Q=="), std::string("\xE9"));
    // The cases are a length that is no multiple of four, data after padding, leftover bits that
    // are not zero, characters outside the alphabet (a line break among them), padding at the
    // start, and a group after a padded one. For the leftover bits, compare "TQ==" with "TR==": Q
    // is 010000 and R is 010001, and only the first two bits belong to the byte "M".
    for (const char* bad : {"TWF", "TW=u", "TQ=a", "TR==", "TWE*", "TW\nFu", "=QQQ", "TQ==TWFu"})
        EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
}

// The chart that the parser tests read against. Its codes have no dots, while the files may write
// them with dots: "1.1.1.01.0001" has to find 111010001.
const TBalanceChart kChart{{{"111010001", "Caixa"}, {"111020001", "Banco Alfa"}, {"211010001", "Fornecedores"}}};
// Parses a text against kChart without a database.
TBalanceFile Read(const std::string& text) { return ReadTrialBalance(text, kChart); }

const std::string kHeader = "conta;saldo_anterior;debitos;creditos;saldo_atual\n";

// The same two accounts are written in many file forms, and the forms without a deliberate fault
// must give identical rows. A new form needs only a new table entry with these balances.
TEST(TrialBalanceTest, TheFormsThatAccountingSystemsExport)
{
    struct TCase {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"plain", kHeader + "1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D\n211010001;300,00C;0,00;0,00;300,00C\n"},
        {"CR LF, BOM, header in capitals, blank lines, no final newline",
         "\xEF\xBB\xBF"
         "CONTA; Saldo_Anterior ;DEBITOS;CREDITOS;SALDO_ATUAL\r\n\r\n"
         "1.1.1.01.0001;1.000,00 D;500,00;200,00;1.300,00 d\r\n211010001;300,00c;0,00;0,00;300,00C"},
        {"quoted fields and a closing semicolon",
         kHeader + "\"1.1.1.01.0001\";\"1.000,00D\";\"500,00\";\"200,00\";\"1.300,00D\";\n"
                   "211010001;300,00C;0,00;0,00;300,00C;\n"},
        {"accented column names, in Latin-1", "conta;saldo_anterior;d\xE9"
                                              "bitos;cr\xE9"
                                              "ditos;saldo_atual\n1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D\n"
                                              "211010001;300,00C;0,00;0,00;300,00C\n"},
        {"accented column names, in UTF-8",
         "conta;saldo_anterior;DÉBITOS;créditos;saldo_atual\n1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D\n"
         "211010001;300,00C;0,00;0,00;300,00C\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBalanceFile f = Read(c.Text);
        EXPECT_EQ(f.Faults, std::vector<TBalanceFault>{});
        // A row holds the account, opening balance, debits, credits and closing balance in cents,
        // with credit balances negative. So 1.000,00D is 100000 and 300,00C is -30000, and the
        // first row adds up as 100000 + 50000 - 20000 = 130000.
        EXPECT_EQ(f.Rows, (std::vector<TBalanceRow>{{"111010001", 100000, 50000, 20000, 130000},
                                                    {"211010001", -30000, 0, 0, -30000}}));
    }
    // The forms of other accounting systems, each read as the same balances.
    const TCase others[] = {
        {"columns in another order, by other names, with a description",
         "Saldo Final;Créditos;Débitos;Saldo Inicial;Descrição;Código\n"
         "1.300,00D;200,00;500,00;1.000,00D;Caixa;1.1.1.01.0001\n300,00C;0,00;0,00;300,00C;Fornecedores;211010001\n"},
        {"D/C in columns of their own",
         "conta;saldo anterior;D/C;débito;crédito;saldo atual;D/C\n"
         "1.1.1.01.0001;1.000,00;D;500,00;200,00;1.300,00;D\n211010001;300,00;C;0,00;0,00;300,00;C\n"},
        {"signs instead of sides, tab-separated",
         "conta\tsaldo_anterior\tdebitos\tcreditos\tsaldo_atual\n"
         "1.1.1.01.0001\t1.000,00\t500,00\t200,00\t1.300,00\n211010001\t-300,00\t0,00\t0,00\t(300,00)\n"},
        {"comma-separated, amounts quoted", "conta,saldo_anterior,debitos,creditos,saldo_atual\n"
                                            "1.1.1.01.0001,\"1.000,00D\",\"500,00\",\"200,00\",\"1.300,"
                                            "00D\"\n211010001,\"300,00C\",\"0,0x\",\"0,00\",\"300,00C\"\n"},
        {"group and totals lines, checked and left out",
         "tipo;conta;descricao;saldo_anterior;debitos;creditos;saldo_atual\n"
         "S;1;ATIVO;1.000,00D;500,00;200,00;1.300,00D\n"
         "A;1.1.1.01.0001;Caixa;1.000,00D;500,00;200,00;1.300,00D\n"
         "S;2;PASSIVO;300,00C;0,00;0,00;300,00C\n"
         "A;211010001;Fornecedores;300,00C;0,00;0,00;300,00C\n"
         ";;Total geral;700,00D;500,00;200,00;1.000,00D\n"},
        {"group lines found by the chart, UTF-16",
         std::string("\xFF\xFE") +
             [] {
                 // The code 1.1 is not in kChart, but 111010001 begins with its digits. The line
                 // is therefore taken as a group line, checked against its accounts and left out
                 // of the rows, not refused as an unknown account.
                 const std::string plain =
                     "conta;saldo_anterior;debitos;creditos;saldo_atual\r\n1.1;1.000,00D;500,00;200,00;"
                     "1.300,00D\r\n1.1.1.01.0001;1.000,00D;500,00;200,00;1.300,00D\r\n"
                     "211010001;300,00C;0,00;0,00;300,00C\r\n";
                 // The text is pure ASCII, so a zero byte after each character makes it UTF-16
                 // little-endian, matching the FF FE mark put in front. Characters beyond ASCII
                 // could not be widened this way.
                 std::string wide;
                 for (char c : plain)
                     wide += std::string{c, '\0'};
                 return wide;
             }()},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.Name);
        TBalanceFile f = Read(c.Text);
        // The case is picked by the start of its name. Under another name it would reach the
        // checks below, which expect no faults.
        if (std::string(c.Name).starts_with("comma")) {
            // One malformed amount still refuses the file, naming its line.
            EXPECT_EQ(f.Faults, (std::vector<TBalanceFault>{{3, "débitos \"0,0x\" inválidos (ex.: 1.234,56)"}}));
            continue;
        }
        EXPECT_EQ(f.Faults, std::vector<TBalanceFault>{});
        EXPECT_EQ(f.Rows, (std::vector<TBalanceRow>{{"111010001", 100000, 50000, 20000, 130000},
                                                    {"211010001", -30000, 0, 0, -30000}}));
    }
    // Index 4 is the case with group and totals lines, so a case inserted before it would shift
    // this number.
    const TBalanceFile groups = Read(others[4].Text);
    EXPECT_EQ(groups.SyntheticChecked, 2);
    // The totals line nets debit against credit balances: 1.000,00D and 300,00C give 700,00D for
    // the opening, 1.300,00D and 300,00C give 1.000,00D for the closing.
    EXPECT_EQ(groups.TotalsChecked, 1);
    EXPECT_TRUE(groups.Notices.empty());
    // A description unlike the chart's is reported, not refused.
    const TBalanceFile renamed =
        Read("conta;nome;saldo_anterior;debitos;creditos;saldo_atual\n"
             "111010001;Caixa Geral;0,00;0,00;0,00;0,00\n111020001;BANCO ALFA;0,00;0,00;0,00;0,00\n");
    EXPECT_TRUE(renamed.Ok());
    EXPECT_EQ(renamed.Notices, (std::vector<TBalanceFault>{
                                   {2, "conta \"111010001\": o arquivo a descreve como \"Caixa Geral\", o plano de "
                                       "contas como \"Caixa\""}}));

    // A zero balance may go without its suffix.
    TBalanceFile zero = Read(kHeader + "111020001;0,00;10,00;10,00;0,00\n");
    EXPECT_TRUE(zero.Ok());
    EXPECT_EQ(zero.Rows.at(0), (TBalanceRow{"111020001", 0, 1000, 1000, 0}));
}

TEST(TrialBalanceTest, FaultyFilesAreRefusedWholeNamingEachLine)
{
    struct TCase {
        const char* Name;
        std::string Text;
        // The complete list in file order, compared as a whole, so a missing, extra or reworded
        // fault fails the case. Several faults of one line share one entry, joined by semicolons.
        // A line with the wrong number of columns gets that fault alone, though its account
        // 111020002 is not in kChart either.
        std::vector<TBalanceFault> Faults;
    } cases[] = {
        {"empty",
         "",
         {{1, "arquivo vazio: falta o cabeçalho (ex.: \"conta;saldo_anterior;debitos;creditos;saldo_atual\")"}}},
        {"header only", kHeader, {{1, "o arquivo não tem nenhuma conta"}}},
        {"a column unknown",
         "conta;saldo;debitos;creditos;saldo_atual\n111010001;0,00;0,00;0,00;0,00\n",
         {{1, "coluna \"saldo\" desconhecida (ex.: \"conta;saldo_anterior;debitos;creditos;saldo_atual\")"}}},
        {"a column missing",
         "conta;saldo_anterior;debitos;saldo_atual\n111010001;0,00;0,00;0,00\n",
         {{1,
           "faltam no cabeçalho as colunas: créditos (ex.: \"conta;saldo_anterior;debitos;creditos;saldo_atual\")"}}},
        {"a column twice",
         "conta;saldo_anterior;debito;debitos;creditos;saldo_atual\n",
         {{1, "coluna \"debitos\" repetida (ex.: \"conta;saldo_anterior;debitos;creditos;saldo_atual\")"}}},
        {"a D/C column after no balance",
         "conta;D/C;saldo_anterior;debitos;creditos;saldo_atual\n",
         {{1, "a coluna \"D/C\" deve vir logo depois do saldo a que se refere (ex.: "
              "\"conta;saldo_anterior;debitos;creditos;saldo_atual\")"}}},
        {"header only, comma-separated",
         "conta,saldo_anterior,debitos,creditos,saldo_atual\n",
         {{1, "o arquivo não tem nenhuma conta"}}},
        {"an account twice, an account not in the chart, in a file of another form",
         "Conta\tDescrição\tSaldo Inicial\tDébito\tCrédito\tSaldo Final\n"
         "1.1.1.01.0001\tCaixa\t0,00\t0,00\t0,00\t0,00\n"
         "9.9\tGrupo\t0,00\t0,00\t0,00\t0,00\n"
         "111010001\tCaixa\t0,00\t0,00\t0,00\t0,00\n",
         {{3, "conta \"9.9\" não está no plano de contas"}, {4, "conta \"111010001\" repetida (já na linha 2)"}}},
        {"a synthetic line that is not the sum of its accounts",
         kHeader + "1.1;1.000,00D;500,00;200,00;1.300,00D\n111010001;1.000,00D;400,00;200,00;1.200,00D\n",
         {{2, "conta sintética \"1.1\": débitos 500,00, a soma das contas dá 400,00; saldo atual 1.300,00D, a soma "
              "das contas dá 1.200,00D"}}},
        {"a totals line that is not the sum of the accounts",
         kHeader + "111010001;1.000,00D;500,00;200,00;1.300,00D\nTOTAL;1.000,00D;500,00;300,00;1.200,00D\n",
         {{3, "linha de totais: créditos 300,00, a soma das contas dá 200,00; saldo atual 1.200,00D, a soma das "
              "contas dá 1.300,00D"}}},
        {"a side against its D/C column, an unknown side, a side missing where the file gives sides",
         "conta;saldo_anterior;dc;debitos;creditos;saldo_atual;dc\n"
         "111010001;1.000,00C;D;0,00;0,00;1.000,00;D\n"
         "111020001;0,00;;0,00;0,00;0,00;X\n"
         "211010001;5,00;;0,00;0,00;5,00;C\n",
         {{2, "saldo anterior \"1.000,00C\" inválido (ex.: 1.000,00D ou 300,00C)"},
          {3, "saldo atual \"0,00\" inválido (ex.: 1.000,00D ou 300,00C)"},
          {4, "saldo anterior \"5,00\" inválido (ex.: 1.000,00D ou 300,00C)"}}},
        {"each faulty line by its number, the good ones unnamed",
         kHeader + "111010001;1.000,00D;500,00;200,00;1.300,00D\n"
                   "\n"
                   "9.9.9.99.9999;0,00;0,00;0,00;0,00\n"
                   "111020001;0,00;1.00,00;0,00;0,00\n"
                   "1.1.1.01.0001;0,00;0,00;0,00;0,00\n"
                   "211010001;100,00;0,00;0,00;100,00C\n"
                   "111020002;0,00\n"
                   ";0,00;0,00;0,00;0,00\n",
         {{4, "conta \"9.9.9.99.9999\" não está no plano de contas"},
          {5, "débitos \"1.00,00\" inválidos (ex.: 1.234,56)"},
          {6, "conta \"1.1.1.01.0001\" repetida (já na linha 2)"},
          {7, "saldo anterior \"100,00\" inválido (ex.: 1.000,00D ou 300,00C)"},
          {8, "a linha tem 2 colunas; o cabeçalho tem 5"},
          {9, "conta não informada"}}},
        {"opening + debits - credits must give the closing balance to the cent",
         kHeader + "111010001;1.000,00D;500,00;200,00;1.300,01D\n211010001;300,00C;400,00;0,00;100,00C\n",
         {{2, "saldo anterior + débitos - créditos = 1.300,00D, mas o saldo atual é 1.300,01D"},
          {3, "saldo anterior + débitos - créditos = 100,00D, mas o saldo atual é 100,00C"}}},
        {"several faults of one line in one message",
         kHeader + "111010001;1.000;-5,00;x;1,0D\n",
         {{2, "saldo anterior \"1.000\" inválido (ex.: 1.000,00D ou 300,00C); débitos \"-5,00\" inválidos (ex.: "
              "1.234,56); créditos \"x\" inválidos (ex.: 1.234,56); saldo atual \"1,0D\" inválido (ex.: 1.000,00D ou "
              "300,00C)"}}},
        {"control characters are not echoed",
         kHeader + "11\x1b[2J;0,00;0,00;0,00;0,00\n",
         {{2, "conta \"11?[2J\" não está no plano de contas"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBalanceFile f = Read(c.Text);
        // The closing balance is recomputed with its side: 300,00C + 400,00 - 0,00 is -30000 +
        // 40000 = 10000 cents, or 100,00D, so a stated 100,00C is a fault although the figures
        // look equal.
        EXPECT_EQ(f.Faults, c.Faults);
        EXPECT_FALSE(f.Ok());
    }
}

// GoogleTest builds a new fixture for each test, so each one starts with its own database and sees
// no imports of another.
class TrialBalanceDbTest : public testing::Test {
protected:
    // Migrate runs first because the demo rows need its tables. The connection is a local and is
    // given up when SetUp ends.
    void SetUp() override
    {
        m_pool = OpenDbPool(m_db.Uri());
        auto conn = m_pool->Acquire();
        Migrate(*conn);
        CreateDemoData(*conn);
    }
    /// An import through the server's write path, waited for.
    TImportOutcome Import(const std::string& company, int year, const std::string& bytes)
    {
        // The module and the arguments outlive the import, because WaitFor returns only with its
        // outcome; the lambda can therefore capture them by reference.
        TRdmOutrasInf module(*m_pool);
        return WaitFor<TImportOutcome>(
            [&](auto done) { ImportTrialBalance(module, company, year, bytes, kAllFaults, std::move(done)); });
    }
    TTempDb m_db;  // declared first: removed after the pool has closed the file
    std::unique_ptr<TDbPool> m_pool;
};

// The steps build on each other: the counts and the comparisons further down depend on what the
// earlier imports left stored.
TEST_F(TrialBalanceDbTest, ANewImportReplacesTheOldOneAndAFaultyOneStoresNothing)
{
    auto conn = m_pool->Acquire();
    // The third account has nothing but zeros and is still stored, which the counts of 3 below
    // rely on.
    const std::string first = kHeader + "111010001;1.000,00D;500,00;200,00;1.300,00D\n"
                                        "211010001;300,00C;0,00;0,00;300,00C\n"
                                        "111020001;0,00;0,00;0,00;0,00\n";
    TImportOutcome a = Import("01", 2019, first);
    ASSERT_TRUE(a.Stored) << a.RefusalText();
    EXPECT_EQ(a.Accounts, 3);
    EXPECT_EQ(a.Replaced, 0);

    TImportOutcome b = Import("01", 2019, kHeader + "111010001;0,00;10,00;0,00;10,00D\n");
    ASSERT_TRUE(b.Stored);
    // Counts the rows that the first import had stored, not the accounts of the new file. The two
    // accounts that the new file lacks must be gone as well, hence the single row loaded next.
    EXPECT_EQ(b.Replaced, 3);
    // Also the reference for the later checks that company 01 and year 2019 stay as they are.
    const auto stored = LoadTrialBalance(*conn, "01", 2019);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.at("111010001"), (TBalanceRow{"111010001", 0, 1000, 0, 1000}));

    // A faulty file leaves the stored one as it was; other companies and years are apart.
    TImportOutcome c = Import("01", 2019, first + "999;0,00;0,00;0,00;0,00\n");
    // The file begins with the three good accounts of the first import, so storing the lines
    // before the faulty one would change the table and fail the comparison below. Header and three
    // accounts make the added line number 5.
    EXPECT_FALSE(c.Stored);
    EXPECT_EQ(c.RefusalText(),
              "Balancete recusado, nada foi gravado: 1 linha com erro.\nlinha 5: conta \"999\" não está no plano de "
              "contas");
    EXPECT_EQ(LoadTrialBalance(*conn, "01", 2019), stored);
    ASSERT_TRUE(Import("02", 2019, first).Stored);
    ASSERT_TRUE(Import("01", 2018, first).Stored);
    // Both imports brought three accounts, so a replacement that ignored company or year would
    // show here as a changed single row.
    EXPECT_EQ(LoadTrialBalance(*conn, "01", 2019), stored);
    EXPECT_EQ(LoadTrialBalance(*conn, "02", 2019).size(), 3u);
}

// A refusal for company or year comes back through RefusalText as a single sentence, without the
// heading and line numbers that faults in the file get.
TEST_F(TrialBalanceDbTest, CompanyAndYearAreCheckedFirst)
{
    auto conn = m_pool->Acquire();
    // The file has no fault of its own, so the refusals can come only from the company or the
    // year.
    const std::string file = kHeader + "111010001;0,00;10,00;0,00;10,00D\n";
    EXPECT_EQ(Import("07", 2019, file).RefusalText(), "Empresa 07 não cadastrada.");
    // Company 01 is accepted in the other tests, which leaves the year as the reason; 2013 is the
    // last year below the minimum.
    EXPECT_EQ(Import("01", 2013, file).RefusalText(), "Ano mínimo para referência é 2014.");
    EXPECT_TRUE(LoadTrialBalance(*conn, "01", 2013).empty());
}

TEST_F(TrialBalanceDbTest, Latin1FilesAreRead)
{
    auto conn = m_pool->Acquire();
    // "Conta" in Latin-1 would not be valid UTF-8: the file is read as Latin-1
    // and the account echoed in UTF-8.
    TImportOutcome out = Import("01", 2019, kHeader + "11\xC7\xC3O;0,00;0,00;0,00;0,00\n");
    // The bytes C7 and C3 are Ç and Ã in Latin-1. In UTF-8, C7 would need a following byte from 80
    // to BF, which C3 is not. The unknown account is there on purpose: its fault message is what
    // shows how the bytes were read.
    EXPECT_EQ(out.RefusalText(),
              "Balancete recusado, nada foi gravado: 1 linha com erro.\nlinha 2: conta \"11ÇÃO\" não está no plano de "
              "contas");
}

}  // namespace
