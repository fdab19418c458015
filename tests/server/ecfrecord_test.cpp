// Record Y672 from lines and a trial balance: the layout of each calendar
// year and its indicators' domains, the values of C and A lines, centavos at
// their edges, and every finding (a table: case, lines, balances, profile, the
// year before -> level, line and text, and the record where it matters).

#include "server/ecfamount.h"
#include "server/ecflayout.h"
#include "server/ecfrecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

// The aggregate's order is code, type, value, accounts. A type V line brings its amount itself and
// links no accounts, so V(18, 5000) needs no trial balance and shows in a 2015 record as 5000,00.
TY672Line V(int code, double value) { return {code, "V", value, {}}; }
// The value stays 0 because these types get their field elsewhere: C and A from the linked
// accounts, L and O from the type itself (regime 1 and 2), and N leaves the field empty.
TY672Line Typed(int code, const char* type, std::vector<std::string> accounts = {})
{
    return {code, type, 0, std::move(accounts)};
}

/// Lines 2 to 17 of type V worth code x 100, but 8 and 16 not used.
std::vector<TY672Line> Amounts()
{
    std::vector<TY672Line> lines;
    // Code x 100 gives each used field a different amount, so a value that slips into a
    // neighbouring field shows in the text. The two N lines check that an empty field keeps its
    // place.
    for (int code = 2; code <= 17; ++code)
        lines.push_back(code == 8 || code == 16 ? Typed(code, "N") : V(code, code * 100.0));
    return lines;
}
const std::string kAmounts =
    "|Y672|200,00|300,00|400,00|500,00|600,00|700,00||900,00|1000,00|1100,00|1200,00|1300,00|1400,00|1500,00||1700,00|";

// Both lists come in by value, so the first can be extended in place while the case's own Tail
// stays as the table has it.
std::vector<TY672Line> With(std::vector<TY672Line> lines, std::vector<TY672Line> more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Findings become text in the order the record holds them, so comparing two vectors checks level,
// line, wording and order at once, and also that no further finding turned up.
std::vector<std::string> FindingLines(const TY672Record& r)
{
    std::vector<std::string> out;
    for (const auto& f : r.Findings)
        out.push_back(f.Line());
    return out;
}

// Passed together with false as the fourth argument of ComposeY672, it stands for a year without a
// trial balance.
const std::map<std::string, TBalanceRow> kNoBalance;

// The table takes both sides of each change: 20 fields up to 2015, 19 in 2016 and 2017, 17 from
// 2018, with the method's line moving from 21 to 20 to 18. 2024 and 2099 must get what 2019 gets.
TEST(EcfLayoutTest, EachCalendarYearHasItsFieldsAndLaterYearsTheNewest)
{
    struct TCase {
        int Year;
        int Fields;       // after REG
        int MethodCode;   // the line that fills IND_AVAL_ESTOQ
        int FolhaNumber;  // field number of VL_FOLHA, 0 when it has none
    } cases[] = {
        {2014, 20, 21, 18}, {2015, 20, 21, 18}, {2016, 19, 20, 18}, {2017, 19, 20, 18},
        {2018, 17, 20, 0},  {2019, 17, 18, -1}, {2024, 17, 18, -1}, {2099, 17, 18, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Year);
        const TEcfLayout& layout = EcfLayoutOf(c.Year);
        EXPECT_EQ(layout.FieldCount(), c.Fields);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(layout.ByName("IND_AVAL_ESTOQ"), nullptr);
        EXPECT_EQ(layout.ByName("IND_AVAL_ESTOQ")->Code, c.MethodCode);
        // Two kinds of absence are told apart. In 2018 the layout still knows VL_FOLHA but numbers
        // it 0, so it has no place in the record; from 2019 the name is not found at all and the
        // null is turned into -1.
        const TEcfField* folha = layout.ByName("VL_FOLHA");
        EXPECT_EQ(folha ? folha->Number : -1, c.FolhaNumber);
        // Record order: field numbers ascend from 02 without a gap.
        int expected = 2;
        // Entries numbered 0 are skipped because they take no place in the record: in 2018
        // VL_FOLHA must not use up a number, or the following field would seem to leave a gap.
        for (const TEcfField& f : layout.Fields) {
            if (f.Number > 0) {
                EXPECT_EQ(f.Number, expected++) << f.Name;
            }
        }
    }
    // 2014 is the first year with a layout. An earlier year throws instead of borrowing a
    // neighbour's layout, unlike a later year, which takes the newest one.
    EXPECT_THROW(EcfLayoutOf(2013), std::out_of_range);
}

// Each domain is checked in two forms that have to agree: the string of digits in the layout's
// field and the list of texts. The edges are the regime, gone in 2016, and the method, which grows
// from three choices to eight in 2017.
TEST(EcfLayoutTest, TheIndicatorsOfEachYearWithTheirOfficialTexts)
{
    const std::vector<std::string> three = {"1 – Custo Médio Ponderado",
                                            "2 – PEPS (Primeiro a Entrar, Primeiro a Sair)",
                                            "3 – Arbitramento – 70% do Maior Preço de Venda"};
    // The first three methods keep their value and text when the list grows, so the long list is
    // built from the short one.
    std::vector<std::string> eight = three;
    for (const char* t : {"4 – Custo Específico", "5 – Valor Realizável Líquido", "6 – Inventário Periódico",
                          "7 – Outros", "8 – Não há"})
        eight.push_back(t);
    const std::vector<std::string> regimes = {"1 – Regime de Caixa", "2 – Regime de Competência"};
    struct TCase {
        int Year;
        const char* Field;
        // One character per accepted value: "123" accepts 1, 2 and 3. Empty means that the field
        // has no list or that the year has no such field.
        std::string Choices;
        std::vector<std::string> Texts;
    } cases[] = {
        {2014, "IND_REG_APUR", "12", regimes},
        {2015, "IND_REG_APUR", "12", regimes},
        {2016, "IND_REG_APUR", "", {}},
        {2014, "IND_AVAL_ESTOQ", "123", three},
        {2015, "IND_AVAL_ESTOQ", "123", three},
        {2016, "IND_AVAL_ESTOQ", "123", three},
        {2017, "IND_AVAL_ESTOQ", "12345678", eight},
        {2018, "IND_AVAL_ESTOQ", "12345678", eight},
        {2019, "IND_AVAL_ESTOQ", "12345678", eight},
        {2025, "IND_AVAL_ESTOQ", "12345678", eight},
        {2019, "VL_CAPITAL", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Year) + " " + c.Field);
        // A null field counts as an empty choice string, so a field the year does not have passes
        // the same comparison as VL_CAPITAL, an amount without a list.
        const TEcfField* f = EcfLayoutOf(c.Year).ByName(c.Field);
        EXPECT_EQ(f ? std::string(f->Choices) : std::string(), c.Choices);
        std::vector<std::string> texts;
        // The values are joined in list order, so the entries 1, 2 and 3 must give back "123".
        // That holds their order, number and digits against the field's own string.
        std::string values;
        for (const TEcfChoice& choice : EcfChoiceTexts(c.Year, c.Field)) {
            texts.emplace_back(choice.Text);
            values += choice.Value;
        }
        EXPECT_EQ(texts, c.Texts);
        EXPECT_EQ(values, c.Choices);
    }
}

TEST(EcfRecordTest, RecordOfEachLayout)
{
    struct TCase {
        const char* Name;
        int Year;
        std::vector<TY672Line> Tail;
        std::string Record;
        std::vector<std::string> Findings;
    } cases[] = {
        {"2014: payroll, rate, regime by cash book, method of three",
         2014,
         {V(18, 5000), V(19, 2.5), Typed(20, "L"), V(21, 2)},
         kAmounts + "5000,00|2,50|1|2|",
         {}},
        {"2015: regime by accrual",
         2015,
         {V(18, 5000), V(19, 2.5), Typed(20, "O"), V(21, 3)},
         kAmounts + "5000,00|2,50|2|3|",
         {}},
        {"2015: regime typed as 1, no method while there is stock",
         2015,
         {Typed(18, "N"), Typed(19, "N"), V(20, 1), Typed(21, "N")},
         kAmounts + "||1||",
         {"AVISO: linha 21 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 500,00)"}},
        {"2016: no regime, method on line 20",
         2016,
         {V(18, 5000), V(19, 2.5), V(20, 3)},
         kAmounts + "5000,00|2,50|3|",
         {}},
        {"2017", 2017, {Typed(18, "N"), V(19, 2.5), V(20, 1)}, kAmounts + "|2,50|1|", {}},
        {"2017: layout 4 has the eight methods",
         2017,
         {Typed(18, "N"), Typed(19, "N"), V(20, 5)},
         kAmounts + "||5|",
         {}},
        {"2018: method of eight on line 20, lines 18 and 19 left out",
         2018,
         {V(18, 5000), V(19, 2.5), V(20, 7)},
         kAmounts + "7|",
         {"AVISO: linha 18 (VL_FOLHA): o registro Y672 de 2018 não tem campo para esta linha; o valor (5.000,00) fica "
          "de fora",
          "AVISO: linha 19 (VL_ALIQ_RED): o registro Y672 de 2018 não tem campo para esta linha; o valor (2,50) fica "
          "de "
          "fora"}},
        {"2018: unused lines 18 and 19 say nothing",
         2018,
         {Typed(18, "N"), Typed(19, "N"), V(20, 6)},
         kAmounts + "6|",
         {}},
        {"2019: method on line 18", 2019, {V(18, 7)}, kAmounts + "7|", {}},
        {"2019: lines of the old layout still stored",
         2019,
         {V(18, 4), Typed(19, "N"), V(20, 2)},
         kAmounts + "4|",
         {"AVISO: linha 20: o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"}},
        {"2027: the newest layout", 2027, {V(18, 5)}, kAmounts + "5|", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The lines here are of types V, N, L and O, which need no trial balance, so giving none
        // must not add a finding.
        const TY672Record r = ComposeY672(c.Year, With(Amounts(), c.Tail), kNoBalance, false);
        EXPECT_EQ(r.Text, c.Record);
        EXPECT_EQ(FindingLines(r), c.Findings);
    }
}

// An empty record keeps its full width: one closing bar per field, hence 20 bars in 2015, 19 in
// 2016 and 17 from 2018. Dropping empty fields would shift the ones behind them.
TEST(EcfRecordTest, NoLinesGiveAnEmptyFieldEverywhere)
{
    EXPECT_EQ(ComposeY672(2015, {}, kNoBalance, false).Text, "|Y672|" + std::string(20, '|'));
    EXPECT_EQ(ComposeY672(2016, {}, kNoBalance, false).Text, "|Y672|" + std::string(19, '|'));
    EXPECT_EQ(ComposeY672(2018, {}, kNoBalance, false).Text, "|Y672|" + std::string(17, '|'));
    EXPECT_EQ(ComposeY672(2019, {}, kNoBalance, false).Text, "|Y672|" + std::string(17, '|'));
}

// Accounts: 111 a debit balance that grew, 112 a credit balance (an
// overdraft), 211 a credit (liability) account, 399 what makes the trial
// balance close (debits = credits, opening balances summing to zero).
const std::map<std::string, TBalanceRow> kBalance = {
    {"111", {"111", 100000, 50000, 20000, 130000}},
    {"112", {"112", -30000, 10000, 5000, -25000}},
    {"211", {"211", -500000, 200000, 300000, -600000}},
    {"399", {"399", 430000, 65000, 0, 495000}},
};

/// The field of `code` in the 2015 record of a single line.
std::string FieldOf(const TY672Record& r, int code)
{
    // Splits the text at its bars into the fields from 02 on. The last field ends with a bar too,
    // so the final step sets start to the text's size and the loop ends. Empty fields become empty
    // strings and keep their index.
    std::vector<std::string> fields;
    std::size_t start = 6;  // after "|Y672|"
    while (start < r.Text.size()) {
        const auto bar = r.Text.find('|', start);
        fields.push_back(r.Text.substr(start, bar - start));
        start = bar + 1;
    }
    return fields.at(static_cast<std::size_t>(code - 2));
}

TEST(EcfRecordTest, ValuesOfBalanceAndEntryLines)
{
    struct TCase {
        TY672Line Line;
        std::string Field;
        std::vector<std::string> Findings;
    } cases[] = {
        // Type C: the closing balance, or the opening one for "do Ano Anterior".
        {Typed(7, "C", {"111"}), "1300,00", {}},
        {Typed(6, "C", {"111"}), "1000,00", {}},
        {Typed(7, "C", {"111", "112"}),
         "1050,00",
         {"AVISO: linha 7 (VL_CAIXA): conta 112 com saldo credor (250,00C) numa linha de natureza devedora; ela "
          "reduz o total: confira se pertence à linha"}},
        {Typed(13, "C", {"211"}), "6000,00", {}},
        {Typed(12, "C", {"211"}), "5000,00", {}},
        {Typed(2, "C", {"211"}), "5000,00", {}},
        {Typed(3, "C", {"211"}), "6000,00", {}},
        {Typed(17, "C", {"111", "112"}),
         "1050,00",
         {"AVISO: linha 17 (TOT_ATIVO): conta 112 com saldo credor (250,00C) numa linha de natureza devedora; ela "
          "reduz o total: confira se pertence à linha"}},
        {Typed(5, "C", {"211"}),
         "-6000,00",
         {"AVISO: linha 5 (VL_ESTOQUES): conta 211 com saldo credor (6.000,00C) numa linha de natureza devedora; ela "
          "reduz o total: confira se pertence à linha",
          "ERRO: linha 5 (VL_ESTOQUES): valor negativo (-6.000,00); a ECF não aceita valores negativos"}},
        // Type A: debits for purchases, credits for revenues, else the net
        // movement in the line's nature.
        {Typed(14, "A", {"111", "211"}), "2500,00", {}},
        {Typed(15, "A", {"112"}), "100,00", {}},
        {Typed(16, "A", {"111", "211"}), "3200,00", {}},
        {Typed(9, "A", {"111"}),
         "300,00",
         {"AVISO: linha 9 (VL_APLIC_FIN): o campo é um saldo (em 31/12), mas o tipo Lançamentos Contábeis soma o "
          "movimento do ano; escolha Saldo de Conta Contábil"}},
        {Typed(13, "A", {"211"}),
         "1000,00",
         {"AVISO: linha 13 (VL_CTA_PAG): o campo é um saldo (em 31/12), mas o tipo Lançamentos Contábeis soma o "
          "movimento do ano; escolha Saldo de Conta Contábil"}},
        {Typed(3, "A", {"112"}),
         "-50,00",
         {"AVISO: linha 3 (VL_CAPITAL): o campo é um saldo (em 31/12), mas o tipo Lançamentos Contábeis soma o "
          "movimento do ano; escolha Saldo de Conta Contábil",
          "ERRO: linha 3 (VL_CAPITAL): valor negativo (-50,00); a ECF não aceita valores negativos"}},
        // An account without a balance counts as 0; no account gives 0,00.
        {Typed(5, "C", {"111", "999"}),
         "1300,00",
         {"AVISO: linha 5 (VL_ESTOQUES): conta 999 sem saldo no balancete de 2015; conta como 0",
          "AVISO: linha 21 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 1.300,00)"}},
        {Typed(5, "A", {}),
         "0,00",
         {"AVISO: linha 5 (VL_ESTOQUES): o campo é um saldo (em 31/12), mas o tipo Lançamentos Contábeis soma o "
          "movimento do ano; escolha Saldo de Conta Contábil",
          "AVISO: linha 5 (VL_ESTOQUES): linha do tipo Lançamentos Contábeis sem contas vinculadas; o campo fica "
          "0,00"}},
        // Typed and unused lines; the regime from the cash/accrual types.
        {V(10, 1234.5), "1234,50", {}},
        {V(10, 0.07), "0,07", {}},
        {Typed(10, "N"), "", {}},
        {Typed(20, "L"), "1", {}},
        {Typed(20, "O"), "2", {}},
        {V(20, 2), "2", {}},
        {V(21, 3), "3", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line.Type + " line " + std::to_string(c.Line.Code));
        const TY672Record r = ComposeY672(2015, {c.Line}, kBalance, true);
        EXPECT_EQ(FieldOf(r, c.Line.Code), c.Field);
        EXPECT_EQ(FindingLines(r), c.Findings);
    }
}

TEST(EcfRecordTest, ComputedValuesListEachAccountsShareInTheLinesNature)
{
    const TY672Record r = ComposeY672(
        2019, {Typed(7, "C", {"111", "112", "999"}), Typed(13, "C", {"211"}), V(2, 10), Typed(5, "N")}, kBalance, true);
    // ASSERT, because the indexing below would run past a shorter list.
    ASSERT_EQ(r.Values.size(), 2u);
    EXPECT_EQ(r.Values[0].Code, 7);
    EXPECT_EQ(r.Values[0].Type, "C");
    EXPECT_EQ(static_cast<long long>(r.Values[0].Value), 105000);
    ASSERT_EQ(r.Values[0].Accounts.size(), 3u);
    // The overdrawn account keeps its minus sign inside the debit-natured line, so the shares add
    // up to the total: 130000 - 25000 + 0 = 105000.
    EXPECT_EQ(static_cast<long long>(r.Values[0].Accounts[1].Value), -25000);
    EXPECT_TRUE(r.Values[0].Accounts[1].HasBalance);
    // Account 999 stays in the list, marked as having no balance, so it can be told from an
    // account whose balance really is zero.
    EXPECT_FALSE(r.Values[0].Accounts[2].HasBalance);
    EXPECT_EQ(static_cast<long long>(r.Values[1].Value), 600000);
    EXPECT_EQ(static_cast<long long>(r.Values[1].Accounts[0].Value), 600000);
}

TEST(EcfRecordTest, EveryFinding)
{
    // 101 accounts of 99999999999999999 centavos sum to 10099999999999999899, which is
    // 100.999.999.999.999.998,99 and has 20 digits. The sum is also past a signed 64-bit integer
    // (about 9.22 x 10^18), so the case shows that it does not wrap before its digits are counted.
    std::map<std::string, TBalanceRow> huge;
    std::vector<std::string> hugeAccounts;
    for (int i = 0; i < 101; ++i) {
        const std::string code = "9" + std::to_string(1000 + i);
        const std::int64_t max = 99999999999999999;  // 999.999.999.999.999,99
        huge.emplace(code, TBalanceRow{code, 0, max, 0, max});
        hugeAccounts.push_back(code);
        const std::string counterpart = "8" + std::to_string(1000 + i);  // the trial balance closes
        // Credits and closing balance mirror the account above. Without the counterpart the case
        // would also get the findings about a trial balance that does not close.
        huge.emplace(counterpart, TBalanceRow{counterpart, 0, 0, max, -max});
    }
    // A revenue account closed into the result at year end: no balance left,
    // the year's credits 13.230,01.
    const std::map<std::string, TBalanceRow> closedRevenue = {
        {"311", {"311", 0, 1323001, 1323001, 0}},
    };
    // A trial balance that does not close.
    const std::map<std::string, TBalanceRow> unbalanced = {
        {"111", {"111", 100000, 50000, 20000, 130000}},
    };
    TY672Previous capital2015;
    capital2015.Year = 2015;
    capital2015.Closing = {{"VL_CAPITAL", 150000}, {"VL_CAIXA", 1300}};
    TY672Previous stock2018;
    stock2018.Year = 2018;
    // Used with a 2019 that has no stock line: last year's stock accounts are then looked up in
    // this year's trial balance, where 111 closes at 130000, the 1.300,00D of the finding.
    stock2018.StockAccounts = {"111"};
    TY672Previous balance2015;
    balance2015.Year = 2015;
    balance2015.HasBalance = true;
    // Starts as a copy of the 2016 rows and then gets their opening balances as its closing ones,
    // as two years in a row should have, except for 111. Its debits and credits stay as copied,
    // since the comparison across years looks at closing against opening.
    balance2015.Balance = kBalance;
    balance2015.Balance["111"].Closing = 120000;  // 1.200,00D where 2016 opens with 1.000,00D
    balance2015.Balance["399"].Closing = 430000;
    balance2015.Balance["112"].Closing = -30000;
    balance2015.Balance["211"].Closing = -500000;
    TY672Previous sameBalance = balance2015;
    // Removes the one difference: 111 now closes at the 100000 with which 2016 opens, so this pair
    // must give no finding.
    sameBalance.Balance["111"].Closing = 100000;

    const TY672Options noOptions;
    // First the bookkeeping letter, then the forma de tributação, as the messages name them; 0
    // leaves the bookkeeping open. They can change a finding's level: typed stock without its
    // method is an AVISO with no profile and an ERRO with cash5 or cash7.
    const TY672Options cash5{'L', 5}, cash7{'L', 7}, books5{'C', 5}, books7{'C', 7}, forma6{0, 6};
    struct TCase {
        const char* Name;
        int Year;
        std::vector<TY672Line> Lines;
        TY672Options Options;
        std::vector<std::string> Findings;
        // The default closes, so a case that names no balance gets no finding about the trial
        // balance itself.
        const std::map<std::string, TBalanceRow>* Balance = &kBalance;
        // Null is turned into an empty TY672Previous at the call, which holds nothing to compare
        // and so adds no finding.
        const TY672Previous* Previous = nullptr;
        std::string Record = {};  // checked when given
    } cases[] = {
        {"negative typed amount",
         2019,
         {V(3, 100), V(5, -10)},
         noOptions,
         {"ERRO: linha 5 (VL_ESTOQUES): valor negativo (-10,00); a ECF não aceita valores negativos"}},
        {"amount over 19 digits",
         2019,
         {V(3, 100), Typed(17, "C", hugeAccounts)},
         noOptions,
         {"ERRO: linha 17 (TOT_ATIVO): valor com dígitos demais (100.999.999.999.999.998,99); o campo aceita até 19 "
          "dígitos"},
         &huge},
        {"a stored 1e17 is refused, never wrapped",
         2019,
         {V(3, 1e17), V(5, 1)},
         noOptions,
         {"ERRO: linha 3 (VL_CAPITAL): valor com dígitos demais (1e+17); o campo aceita até 19 dígitos",
          "AVISO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 1,00)"},
         &kBalance,
         nullptr,
         "|Y672||||1,00||||||||||||||"},
        {"a stored value that no line holds (three decimals, past the lines' limit) is refused, not rounded",
         2019,
         {V(3, 10.005), V(4, 1e14), V(5, 1)},
         noOptions,
         {"ERRO: linha 3 (VL_CAPITAL): valor que uma linha não guarda (10.005); uma linha guarda até "
          "9.999.999.999.999,99, com duas casas decimais",
          "ERRO: linha 4 (VL_ESTOQUE_ANT): valor que uma linha não guarda (1e+14); uma linha guarda até "
          "9.999.999.999.999,99, com duas casas decimais",
          "AVISO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 1,00)"},
         &kBalance,
         nullptr,
         "|Y672||||1,00||||||||||||||"},
        {"indicator outside the list of 2019",
         2019,
         {V(18, 9)},
         noOptions,
         {"ERRO: linha 18 (IND_AVAL_ESTOQ): indicador 9 fora da lista de 2019 (1 a 8)"}},
        {"indicator 4 is not one of 2016's three",
         2016,
         {V(20, 4)},
         noOptions,
         {"ERRO: linha 20 (IND_AVAL_ESTOQ): indicador 4 fora da lista de 2016 (1, 2 ou 3)"}},
        {"2017 (layout 4) takes method 8", 2017, {V(20, 8)}, noOptions, {}},
        {"regime of 2014 is 1 or 2",
         2014,
         {V(20, 3)},
         noOptions,
         {"ERRO: linha 20 (IND_REG_APUR): indicador 3 fora da lista de 2014 (1 ou 2)"}},
        {"an indicator is a whole number",
         2018,
         {V(20, 2.5)},
         noOptions,
         {"ERRO: linha 20 (IND_AVAL_ESTOQ): indicador 2,50 fora da lista de 2018 (1 a 8)"}},
        {"stock without its method: ERRO with forma 5 and cash book",
         2019,
         {V(3, 100), V(5, 10)},
         cash5,
         {"ERRO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 10,00); obrigatório com escrituração L e forma de tributação 5"}},
        {"stock without its method: ERRO with forma 7 and cash book",
         2016,
         {V(3, 100), V(5, 10)},
         cash7,
         {"ERRO: linha 20 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 10,00); obrigatório com escrituração L e forma de tributação 7"}},
        {"stock without its method: AVISO otherwise",
         2014,
         {V(3, 100), V(5, 10)},
         noOptions,
         {"AVISO: linha 21 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 10,00)"}},
        {"no stock, no method needed", 2019, {V(3, 100), Typed(5, "N")}, cash5, {}},
        {"full bookkeeping: the stock lines' accounts hold stock in the trial balance",
         2019,
         {Typed(5, "N", {"111"}), V(17, 5000)},
         books5,
         {"ERRO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas o balancete tem "
          "estoque (111 1.300,00D); obrigatório com escrituração C e forma de tributação 5"}},
        {"full bookkeeping: the stock accounts of the year before",
         2019,
         {V(17, 5000)},
         books7,
         {"AVISO: linha 3 (VL_CAPITAL): capital registrado não informado; esperado com forma de tributação 7",
          "ERRO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas o balancete tem "
          "estoque (111 1.300,00D); obrigatório com escrituração C e forma de tributação 7"},
         &kBalance,
         &stock2018},
        {"full bookkeeping: no stock account known",
         2019,
         {V(17, 5000)},
         books5,
         {"AVISO: linha 18 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado; obrigatório com "
          "escrituração C e forma de tributação 5 quando o balanço (bloco P) tem estoque, que daqui não se vê: "
          "nenhuma conta de estoque vinculada às linhas de estoque deste ano ou do anterior, ou nenhum balancete"}},
        {"full bookkeeping: the stock account is empty", 2019, {Typed(5, "N", {"112"}), V(17, 5000)}, books5, {}},
        {"method 8 (Não há) with stock",
         2019,
         {V(3, 100), V(5, 10), V(18, 8)},
         noOptions,
         {"AVISO: linha 18 (IND_AVAL_ESTOQ): método 8 (Não há), mas há estoque (VL_ESTOQUES = 10,00); confira o "
          "método ou o estoque"}},
        {"books and forma 5: balances 02 to 13 come from block P",
         2019,
         {V(2, 1), V(13, 2), V(14, 3), V(18, 1)},
         books5,
         {"ERRO: linha 2 (VL_CAPITAL_ANT): com escrituração C e forma de tributação 5 este saldo vem do bloco P; "
          "deixe o campo vazio (tipo Não utilizado)",
          "ERRO: linha 13 (VL_CTA_PAG): com escrituração C e forma de tributação 5 este saldo vem do bloco P; deixe o "
          "campo vazio (tipo Não utilizado)"}},
        {"cash book: capital not given is the layout's warning",
         2019,
         {V(2, 1), V(18, 1)},
         cash5,
         {"AVISO: linha 3 (VL_CAPITAL): capital registrado não informado; esperado com escrituração L (Livro "
          "Caixa)"}},
        {"forma 6: an empty record",
         2019,
         {Typed(3, "N")},
         forma6,
         {"AVISO: linha 3 (VL_CAPITAL): capital registrado não informado; esperado com forma de tributação 6",
          "ERRO: registro Y672: todos os campos estão vazios; o registro é obrigatório com forma de tributação 6"}},
        {"forma 1: no Y672 in real profit",
         2019,
         {V(3, 1)},
         TY672Options{0, 1},
         {"ERRO: registro Y672: forma de tributação 1 (Lucro Real): o registro Y672 é do lucro presumido ou "
          "arbitrado e não entra nesta ECF"}},
        {"forma 2",
         2019,
         {V(3, 1)},
         TY672Options{0, 2},
         {"ERRO: registro Y672: forma de tributação 2 (Lucro Real/Arbitrado): o registro Y672 é do lucro presumido "
          "ou arbitrado e não entra nesta ECF"}},
        {"forma 8",
         2019,
         {V(3, 1)},
         TY672Options{0, 8},
         {"ERRO: registro Y672: forma de tributação 8 (Imune do IRPJ): o registro Y672 é do lucro presumido ou "
          "arbitrado e não entra nesta ECF"}},
        {"forma 9",
         2019,
         {V(3, 1)},
         TY672Options{'C', 9},
         {"ERRO: registro Y672: forma de tributação 9 (Isento do IRPJ): o registro Y672 é do lucro presumido ou "
          "arbitrado e não entra nesta ECF"}},
        {"forma 3 and 4 are partly presumed profit", 2019, {V(3, 1)}, TY672Options{0, 4}, {}},
        {"a value without a field, also of a computed line",
         2019,
         {V(3, 1), Typed(19, "C", {"111"}), V(20, 2)},
         noOptions,
         {"AVISO: linha 19: o registro Y672 de 2019 não tem campo para esta linha; o tipo Saldo de Conta Contábil fica "
          "de fora",
          "AVISO: linha 20: o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"}},
        {"no trial balance of the year: an ERRO, not a record of zeros",
         2019,
         {V(3, 1), Typed(7, "C"), Typed(9, "C", {"111", "888"})},
         noOptions,
         {"AVISO: linha 7 (VL_CAIXA): linha do tipo Saldo de Conta Contábil sem contas vinculadas; o campo fica 0,00",
          "ERRO: registro Y672: sem balancete de 2019: importe-o antes de gerar o registro"},
         &kNoBalance,
         nullptr,
         "|Y672||1,00||||0,00||0,00||||||||||"},
        {"an account without a balance in the year's trial balance",
         2019,
         {V(3, 1), Typed(9, "C", {"111", "888"})},
         noOptions,
         {"AVISO: linha 9 (VL_APLIC_FIN): conta 888 sem saldo no balancete de 2019; conta como 0"}},
        {"a closed result account on a movement field as type C",
         2019,
         {V(3, 1), Typed(16, "C", {"311"})},
         noOptions,
         {"AVISO: linha 16 (VL_RECEITAS): o campo é o movimento do ano, mas o tipo Saldo de Conta Contábil soma o "
          "saldo final (0,00 numa conta de resultado encerrada); escolha Lançamentos Contábeis"},
         &closedRevenue,
         nullptr,
         "|Y672||1,00|||||||||||||0,00|||"},
        {"the same account as type A gives the year's credits",
         2019,
         {V(3, 1), Typed(16, "A", {"311"})},
         noOptions,
         {},
         &closedRevenue,
         nullptr,
         "|Y672||1,00|||||||||||||13230,01|||"},
        {"an opening field as type A",
         2019,
         {V(3, 1), Typed(8, "A", {"111"})},
         noOptions,
         {"AVISO: linha 8 (VL_APLIC_FIN_ANT): o campo é um saldo (em 31/12 do ano anterior), mas o tipo Lançamentos "
          "Contábeis soma o movimento do ano; escolha Saldo de Conta Contábil"}},
        {"an overdraft netted inside cash and banks",
         2019,
         {V(3, 1), Typed(7, "C", {"111", "112"})},
         noOptions,
         {"AVISO: linha 7 (VL_CAIXA): conta 112 com saldo credor (250,00C) numa linha de natureza devedora; ela "
          "reduz o total: confira se pertence à linha"}},
        {"a debit balance inside a credit-natured line",
         2019,
         {V(3, 1), Typed(13, "C", {"211", "111"})},
         noOptions,
         {"AVISO: linha 13 (VL_CTA_PAG): conta 111 com saldo devedor (1.300,00D) numa linha de natureza credora; ela "
          "reduz o total: confira se pertence à linha"}},
        {"a trial balance that does not close",
         2019,
         {V(3, 1), Typed(7, "C", {"111"})},
         noOptions,
         {"ERRO: registro Y672: o balancete de 2019 não fecha: débitos 500,00 e créditos 200,00",
          "ERRO: registro Y672: o balancete de 2019 não fecha: saldos anteriores devedores 1.000,00 e credores 0,00"},
         &unbalanced},
        {"across years: the opening capital against last year's closing one",
         2016,
         {V(2, 1400), V(3, 1600), V(6, 13)},
         noOptions,
         {"AVISO: linha 2 (VL_CAPITAL_ANT): 1.400,00 difere do fechamento de 2015 (VL_CAPITAL = 1.500,00, das "
          "linhas gravadas de 2015)"},
         &kBalance,
         &capital2015},
        {"across years: equal openings say nothing",
         2016,
         {V(2, 1500), V(3, 1600), V(6, 13)},
         noOptions,
         {},
         &kBalance,
         &capital2015},
        {"across years: the trial balance opens where last year's closed",
         2016,
         {V(3, 1)},
         noOptions,
         {"AVISO: registro Y672: saldo anterior no balancete de 2016 diferente do saldo atual no de 2015 em 1 conta: "
          "111 (1.000,00D e 1.200,00D); um balancete só de dezembro ou um ano não encerrado?"},
         &kBalance,
         &balance2015},
        {"across years: a trial balance that continues the last one",
         2016,
         {V(3, 1)},
         noOptions,
         {},
         &kBalance,
         &sameBalance},
        {"cash-book type outside the regime, accounts on an indicator",
         2019,
         {V(3, 1), Typed(7, "L"), Typed(18, "C", {"111"})},
         noOptions,
         {"AVISO: linha 7 (VL_CAIXA): o tipo Livro Caixa só vale para o regime de apuração (IND_REG_APUR, 2014 e "
          "2015); o campo fica vazio",
          "AVISO: linha 18 (IND_AVAL_ESTOQ): um indicador não vem de contas contábeis; use o tipo Valor. O campo fica "
          "vazio"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // An empty map is passed on as having no trial balance. The kNoBalance case relies on this
        // for its ERRO, which comes up there because lines of type C have nothing to be computed
        // from.
        const TY672Record r = ComposeY672(c.Year, c.Lines, *c.Balance, !c.Balance->empty(), c.Options,
                                          c.Previous ? *c.Previous : TY672Previous{});
        EXPECT_EQ(FindingLines(r), c.Findings);
        // HasError() must agree with the texts: true once a finding starts with "ERRO:", false for
        // warnings alone or for none. Deriving the expectation from the list avoids a second
        // column that could contradict it.
        bool erro = false;
        for (const auto& f : c.Findings)
            erro = erro || f.rfind("ERRO:", 0) == 0;
        EXPECT_EQ(r.HasError(), erro);
        // Empty can mean "not checked" because a composed record is not empty: even without lines
        // it has |Y672| and its bars.
        if (!c.Record.empty()) {
            EXPECT_EQ(r.Text, c.Record);
        }
    }
}

TEST(EcfRecordTest, AccountsWithABalanceThatNoLineLinksAreListed)
{
    const TY672Record r = ComposeY672(2019, {V(3, 1), Typed(7, "C", {"111"}), Typed(13, "N", {"211"})}, kBalance, true);
    std::vector<std::string> listed;
    for (const TY672Unlinked& u : r.Unlinked)
        listed.push_back(UnlinkedLine(u));
    // 211 is linked to a line of type N only: nothing of it reaches the record.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "NOTA: conta 112 com saldo (anterior 300,00C, atual 250,00C) sem linha que a vincule",
                          "NOTA: conta 211 com saldo (anterior 5.000,00C, atual 6.000,00C) sem linha que a vincule",
                          "NOTA: conta 399 com saldo (anterior 4.300,00D, atual 4.950,00D) sem linha que a vincule",
                      }));
    // The list stands beside the findings: accounts that no line links do not turn the record into
    // an error.
    EXPECT_FALSE(r.HasError());
    // Without a trial balance there are no accounts to hold against the lines, so the list stays
    // empty.
    EXPECT_TRUE(ComposeY672(2019, {V(3, 1)}, kNoBalance, false).Unlinked.empty());
}

}  // namespace
