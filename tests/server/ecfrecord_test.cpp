// Record Y672 from lines and a trial balance: the layout of each calendar
// year, the values of C and A lines, and every finding.

#include "server/ecflayout.h"
#include "server/ecfrecord.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TY672Line V(int code, double value) { return {code, "V", value, {}}; }
// Builds a line without a typed amount: N for unused, C for an account balance, A for account
// entries, L or O for the cash or accrual regime. Only C and A make use of accounts.
TY672Line Typed(int code, const char* type, std::vector<std::string> accounts = {})
{
    return {code, type, 0, std::move(accounts)};
}

/// Lines 2 to 17 of type V worth code x 100, but 8 and 16 not used.
std::vector<TY672Line> Amounts()
{
    std::vector<TY672Line> lines;
    // The two unused lines check that an empty field keeps its place, as in 700,00||900,00.
    for (int code = 2; code <= 17; ++code)
        lines.push_back(code == 8 || code == 16 ? Typed(code, "N") : V(code, code * 100.0));
    return lines;
}
// The record text of Amounts(). It ends in a bar, so a case only appends the fields of its tail.
const std::string kAmounts =
    "|Y672|200,00|300,00|400,00|500,00|600,00|700,00||900,00|1000,00|1100,00|1200,00|1300,00|1400,00|1500,00||1700,00|";

// Takes the lines by value, so the base list of the caller stays as it was.
std::vector<TY672Line> With(std::vector<TY672Line> lines, std::vector<TY672Line> more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Turns each finding into its printed form, level first, which makes a failed comparison readable.
std::vector<std::string> FindingLines(const TY672Record& r)
{
    std::vector<std::string> out;
    for (const auto& f : r.Findings)
        out.push_back(f.Line());
    return out;
}

// Stands for a year without an imported trial balance; it is passed with the flag false.
const std::map<std::string, TBalanceRow> kNoBalance;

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
        // Stops the test here if the name is unknown, since the next line reads through the
        // pointer.
        ASSERT_NE(layout.ByName("IND_AVAL_ESTOQ"), nullptr);
        EXPECT_EQ(layout.ByName("IND_AVAL_ESTOQ")->Code, c.MethodCode);
        const TEcfField* folha = layout.ByName("VL_FOLHA");
        EXPECT_EQ(folha ? folha->Number : -1, c.FolhaNumber);
        // Record order: field numbers ascend from 02 without a gap.
        int expected = 2;
        // Entries with number 0 are known lines without a field and are skipped. The counter moves
        // only on written fields, so a gap or a swapped pair breaks the comparison.
        for (const TEcfField& f : layout.Fields) {
            if (f.Number > 0) {
                EXPECT_EQ(f.Number, expected++) << f.Name;
            }
        }
    }
    // 2014 is the first year with a layout. Earlier years throw, while years past the newest
    // layout reuse it.
    EXPECT_THROW(EcfLayoutOf(2013), std::out_of_range);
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
         {Typed(18, "N"), Typed(19, "N"), V(20, 8)},
         kAmounts + "8|",
         {}},
        {"2019: method on line 18", 2019, {V(18, 8)}, kAmounts + "8|", {}},
        {"2019: lines of the old layout still stored",
         2019,
         {V(18, 4), Typed(19, "N"), V(20, 2)},
         kAmounts + "4|",
         {"AVISO: linha 20: o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"}},
        {"2027: the newest layout", 2027, {V(18, 5)}, kAmounts + "5|", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // No line here draws on accounts, so the empty balance and the false flag add no findings.
        const TY672Record r = ComposeY672(c.Year, With(Amounts(), c.Tail), kNoBalance, false);
        EXPECT_EQ(r.Text, c.Record);
        EXPECT_EQ(FindingLines(r), c.Findings);
    }
}

TEST(EcfRecordTest, NoLinesGiveAnEmptyFieldEverywhere)
{
    // Each of the 20 fields is empty but closed by its bar, hence 20 bars after the record name.
    // The count follows the fields of the year.
    EXPECT_EQ(ComposeY672(2015, {}, kNoBalance, false).Text, "|Y672|" + std::string(20, '|'));
    EXPECT_EQ(ComposeY672(2016, {}, kNoBalance, false).Text, "|Y672|" + std::string(19, '|'));
    EXPECT_EQ(ComposeY672(2018, {}, kNoBalance, false).Text, "|Y672|" + std::string(17, '|'));
    EXPECT_EQ(ComposeY672(2019, {}, kNoBalance, false).Text, "|Y672|" + std::string(17, '|'));
}

// Accounts: 111 a debit balance that grew, 112 a credit balance, 211 a credit
// (liability) account.
const std::map<std::string, TBalanceRow> kBalance = {
    {"111", {"111", 100000, 50000, 20000, 130000}},
    {"112", {"112", -30000, 10000, 5000, -25000}},
    {"211", {"211", -500000, 200000, 300000, -600000}},
};

/// The field of `code` in the 2015 record of a single line.
std::string FieldOf(const TY672Record& r, int code)
{
    std::vector<std::string> fields;
    // Cuts the text at each bar. This relies on the last field being closed by a bar as well.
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
        // Compared as a whole list, so the empty lists also state that the other fields, all
        // without a line, raise nothing. The warning about the stock method appears only where the
        // stock comes out above zero.
        std::vector<std::string> Findings;
    } cases[] = {
        // Type C: the closing balance, or the opening one for "do Ano Anterior".
        {Typed(7, "C", {"111"}), "1300,00", {}},
        {Typed(6, "C", {"111"}), "1000,00", {}},
        {Typed(7, "C", {"111", "112"}), "1050,00", {}},
        {Typed(13, "C", {"211"}), "6000,00", {}},
        {Typed(12, "C", {"211"}), "5000,00", {}},
        {Typed(2, "C", {"211"}), "5000,00", {}},
        {Typed(3, "C", {"211"}), "6000,00", {}},
        {Typed(17, "C", {"111", "112"}), "1050,00", {}},
        {Typed(5, "C", {"211"}),
         "-6000,00",
         {"ERRO: linha 5 (VL_ESTOQUES): valor negativo (-6.000,00); a ECF não aceita valores negativos"}},
        // Type A: debits for purchases, credits for revenues, else the net
        // movement in the line's nature.
        {Typed(14, "A", {"111", "211"}), "2500,00", {}},
        {Typed(15, "A", {"112"}), "100,00", {}},
        {Typed(16, "A", {"111", "211"}), "3200,00", {}},
        {Typed(9, "A", {"111"}), "300,00", {}},
        {Typed(13, "A", {"211"}), "1000,00", {}},
        {Typed(3, "A", {"112"}),
         "-50,00",
         {"ERRO: linha 3 (VL_CAPITAL): valor negativo (-50,00); a ECF não aceita valores negativos"}},
        // An account without a balance counts as 0; no account gives 0,00.
        {Typed(5, "C", {"111", "999"}),
         "1300,00",
         {"AVISO: linha 5 (VL_ESTOQUES): conta 999 sem saldo no balancete de 2015; conta como 0",
          "AVISO: linha 21 (IND_AVAL_ESTOQ): método de avaliação do estoque final não informado, mas há estoque "
          "(VL_ESTOQUES = 1.300,00)"}},
        {Typed(5, "A", {}),
         "0,00",
         {"AVISO: linha 5 (VL_ESTOQUES): linha do tipo Lançamentos Contábeis sem contas vinculadas; o campo fica "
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
    ASSERT_EQ(r.Values.size(), 2u);
    EXPECT_EQ(r.Values[0].Code, 7);
    EXPECT_EQ(r.Values[0].Type, "C");
    // 130000 - 25000 = 105000 cents; account 999 has no balance and adds 0.
    EXPECT_EQ(static_cast<long long>(r.Values[0].Value), 105000);
    ASSERT_EQ(r.Values[0].Accounts.size(), 3u);
    EXPECT_EQ(static_cast<long long>(r.Values[0].Accounts[1].Value), -25000);
    EXPECT_TRUE(r.Values[0].Accounts[1].HasBalance);
    // An account without a balance stays in the list with its flag off, so a reader can tell it
    // from one whose balance is really zero.
    EXPECT_FALSE(r.Values[0].Accounts[2].HasBalance);
    EXPECT_EQ(static_cast<long long>(r.Values[1].Value), 600000);
    // The share is turned to the nature of the line: the credit balance of -600000 counts as
    // +600000 on a liability line.
    EXPECT_EQ(static_cast<long long>(r.Values[1].Accounts[0].Value), 600000);
}

TEST(EcfRecordTest, EveryFinding)
{
    std::map<std::string, TBalanceRow> huge;
    std::vector<std::string> hugeAccounts;
    // Takes 101 accounts because 100 of them sum to 9999999999999999900 cents, which still has 19
    // digits. One more gives 10099999999999999899, which has 20 and is also beyond a signed 64-bit
    // integer, so the sum needs a wider type.
    for (int i = 0; i < 101; ++i) {
        const std::string code = "9" + std::to_string(1000 + i);
        const std::int64_t max = 99999999999999999;  // 999.999.999.999.999,99
        huge.emplace(code, TBalanceRow{code, 0, max, 0, max});
        hugeAccounts.push_back(code);
    }
    const TY672Options noOptions;
    const TY672Options cash5{'L', 5}, cash7{'L', 7}, books5{'C', 5}, forma6{0, 6};
    struct TCase {
        const char* Name;
        int Year;
        std::vector<TY672Line> Lines;
        TY672Options Options;
        std::vector<std::string> Findings;
        // Comes last with a default, so that a case names a balance only when it needs the huge or
        // the empty one. A pointer avoids copying the maps.
        const std::map<std::string, TBalanceRow>* Balance = &kBalance;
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
         {"ERRO: linha 17 (TOT_ATIVO): valor com mais de 19 dígitos (100.999.999.999.999.998,99)"},
         &huge},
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
        {"books and forma 5: balances 02 to 13 come from block P",
         2019,
         {V(2, 1), V(13, 2), V(14, 3), V(18, 1)},
         books5,
         {"ERRO: linha 2 (VL_CAPITAL_ANT): com escrituração C e forma de tributação 5 este saldo vem do bloco P; "
          "deixe o campo vazio (tipo Não utilizado)",
          "ERRO: linha 13 (VL_CTA_PAG): com escrituração C e forma de tributação 5 este saldo vem do bloco P; deixe o "
          "campo vazio (tipo Não utilizado)"}},
        {"cash book: capital required",
         2019,
         {V(2, 1), V(18, 1)},
         cash5,
         {"ERRO: linha 3 (VL_CAPITAL): capital registrado não informado; obrigatório com escrituração L (Livro "
          "Caixa)"}},
        {"forma 6: an empty record",
         2019,
         {Typed(3, "N")},
         forma6,
         {"ERRO: linha 3 (VL_CAPITAL): capital registrado não informado; obrigatório com forma de tributação 6",
          "ERRO: registro Y672: todos os campos estão vazios; o registro é obrigatório com forma de tributação 6"}},
        {"a value without a field, also of a computed line",
         2019,
         {V(3, 1), Typed(19, "C", {"111"}), V(20, 2)},
         noOptions,
         {"AVISO: linha 19: o registro Y672 de 2019 não tem campo para esta linha; o tipo Saldo de Conta Contábil fica "
          "de fora",
          "AVISO: linha 20: o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"}},
        {"accounts: none linked, one without a balance, no trial balance at all",
         2019,
         {V(3, 1), Typed(7, "C"), Typed(9, "A", {"111", "888"})},
         noOptions,
         {"AVISO: linha 7 (VL_CAIXA): linha do tipo Saldo de Conta Contábil sem contas vinculadas; o campo fica 0,00",
          "AVISO: linha 9 (VL_APLIC_FIN): conta 111 sem saldo no balancete de 2019 (nenhum balancete do ano "
          "importado); conta como 0",
          "AVISO: linha 9 (VL_APLIC_FIN): conta 888 sem saldo no balancete de 2019 (nenhum balancete do ano "
          "importado); conta como 0"},
         &kNoBalance},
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
        // The flag follows from the map. When it is false, the warning about an account without a
        // balance adds that no trial balance was imported for the year.
        const TY672Record r = ComposeY672(c.Year, c.Lines, *c.Balance, !c.Balance->empty(), c.Options);
        EXPECT_EQ(FindingLines(r), c.Findings);
        bool erro = false;
        for (const auto& f : c.Findings)
            erro = erro || f.rfind("ERRO:", 0) == 0;
        EXPECT_EQ(r.HasError(), erro);
    }
}

}  // namespace
