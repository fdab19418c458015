#include "server/ecflayout.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using K = TEcfKind;
using N = TEcfNature;
using B = TEcfBalance;
using M = TEcfMovement;
using X = TEcfMeasure;

// Fields 02 to 17, the same in every layout: the "do Ano Anterior" amounts are
// the opening balances, the others the closing ones; purchases count the
// debits of the year and revenues its credits.
constexpr TEcfField kAmounts[] = {
    {2, "VL_CAPITAL_ANT", 2, K::Amount, N::Credit, B::Opening, M::Net, "", X::Position},
    {3, "VL_CAPITAL", 3, K::Amount, N::Credit, B::Closing, M::Net, "", X::Position},
    {4, "VL_ESTOQUE_ANT", 4, K::Amount, N::Debit, B::Opening, M::Net, "", X::Position},
    {5, "VL_ESTOQUES", 5, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
    {6, "VL_CAIXA_ANT", 6, K::Amount, N::Debit, B::Opening, M::Net, "", X::Position},
    {7, "VL_CAIXA", 7, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
    {8, "VL_APLIC_FIN_ANT", 8, K::Amount, N::Debit, B::Opening, M::Net, "", X::Position},
    {9, "VL_APLIC_FIN", 9, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
    {10, "VL_CTA_REC_ANT", 10, K::Amount, N::Debit, B::Opening, M::Net, "", X::Position},
    {11, "VL_CTA_REC", 11, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
    {12, "VL_CTA_PAG_ANT", 12, K::Amount, N::Credit, B::Opening, M::Net, "", X::Position},
    {13, "VL_CTA_PAG", 13, K::Amount, N::Credit, B::Closing, M::Net, "", X::Position},
    {14, "VL_COMPRA_MERC", 14, K::Amount, N::Debit, B::Closing, M::Debits, "", X::Movement},
    {15, "VL_COMPRA_ATIVO", 15, K::Amount, N::Debit, B::Closing, M::Debits, "", X::Movement},
    {16, "VL_RECEITAS", 16, K::Amount, N::Credit, B::Closing, M::Credits, "", X::Movement},
    {17, "TOT_ATIVO", 17, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
};

// Layouts 1 and 2 (calendar years 2014, 2015).
constexpr TEcfField k2014[] = {
    {18, "VL_FOLHA", 18, K::Amount, N::Debit, B::Closing, M::Net, ""},
    {19, "VL_ALIQ_RED", 19, K::Rate, N::None, B::Closing, M::Net, ""},
    {20, "IND_REG_APUR", 20, K::Indicator, N::None, B::Closing, M::Net, "12"},
    {21, "IND_AVAL_ESTOQ", 21, K::Indicator, N::None, B::Closing, M::Net, "123"},
};

// Layout 3 (2016): the regime indicator is gone.
constexpr TEcfField k2016[] = {
    {18, "VL_FOLHA", 18, K::Amount, N::Debit, B::Closing, M::Net, ""},
    {19, "VL_ALIQ_RED", 19, K::Rate, N::None, B::Closing, M::Net, ""},
    {20, "IND_AVAL_ESTOQ", 20, K::Indicator, N::None, B::Closing, M::Net, "123"},
};

// Layout 4 (2017): the same fields; the stock method has eight choices.
constexpr TEcfField k2017[] = {
    {18, "VL_FOLHA", 18, K::Amount, N::Debit, B::Closing, M::Net, ""},
    {19, "VL_ALIQ_RED", 19, K::Rate, N::None, B::Closing, M::Net, ""},
    {20, "IND_AVAL_ESTOQ", 20, K::Indicator, N::None, B::Closing, M::Net, "12345678"},
};

// Layout 5 (2018): payroll and reduced rate are gone. The screen still shows its lines 18 to 20 that year and keeps
// the method on line 20.
constexpr TEcfField k2018[] = {
    {18, "IND_AVAL_ESTOQ", 20, K::Indicator, N::None, B::Closing, M::Net, "12345678"},
    {0, "VL_FOLHA", 18, K::Amount, N::Debit, B::Closing, M::Net, "", X::Position},
    {0, "VL_ALIQ_RED", 19, K::Rate, N::None, B::Closing, M::Net, ""},
};

// Layout 6 on (2019 and later): the screen moves the method to line 18.
constexpr TEcfField k2019[] = {
    {18, "IND_AVAL_ESTOQ", 18, K::Indicator, N::None, B::Closing, M::Net, "12345678"},
};

std::vector<TEcfField> Join(std::span<const TEcfField> tail)
{
    std::vector<TEcfField> all(std::begin(kAmounts), std::end(kAmounts));
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

const std::vector<TEcfLayout>& Layouts()
{
    static const std::vector<std::vector<TEcfField>> fields = {Join(k2014), Join(k2016), Join(k2017), Join(k2018),
                                                               Join(k2019)};
    static const std::vector<TEcfLayout> layouts = {
        {2014, 2015, fields[0]}, {2016, 2016, fields[1]}, {2017, 2017, fields[2]},
        {2018, 2018, fields[3]}, {2019, 0, fields[4]},
    };
    return layouts;
}

// The indicators' official texts. The stock method's first three read the
// same in every layout; values 4 to 8 exist from layout 4 (2017) on.
constexpr TEcfChoice kStockMethods[] = {
    {'1', "1 – Custo Médio Ponderado"},
    {'2', "2 – PEPS (Primeiro a Entrar, Primeiro a Sair)"},
    {'3', "3 – Arbitramento – 70% do Maior Preço de Venda"},
    {'4', "4 – Custo Específico"},
    {'5', "5 – Valor Realizável Líquido"},
    {'6', "6 – Inventário Periódico"},
    {'7', "7 – Outros"},
    {'8', "8 – Não há"},
};

constexpr TEcfChoice kRegimes[] = {
    {'1', "1 – Regime de Caixa"},
    {'2', "2 – Regime de Competência"},
};

}  // namespace

std::span<const TEcfChoice> EcfChoiceTexts(int year, std::string_view fieldName)
{
    const TEcfField* field = EcfLayoutOf(year).ByName(fieldName);
    if (field == nullptr || field->Kind != TEcfKind::Indicator)
        return {};
    const std::span<const TEcfChoice> all = fieldName == "IND_REG_APUR" ? std::span<const TEcfChoice>(kRegimes)
                                                                        : std::span<const TEcfChoice>(kStockMethods);
    // Every value the field allows has its text, in order.
    return all.first(field->Choices.size());
}

const TEcfField* TEcfLayout::ByCode(int code) const
{
    for (const TEcfField& f : Fields)
        if (f.Code == code)
            return &f;
    return nullptr;
}

const TEcfField* TEcfLayout::ByName(std::string_view name) const
{
    for (const TEcfField& f : Fields)
        if (f.Name == name)
            return &f;
    return nullptr;
}

int TEcfLayout::FieldCount() const
{
    int n = 0;
    for (const TEcfField& f : Fields)
        n += f.Number > 0 ? 1 : 0;
    return n;
}

const TEcfLayout& EcfLayoutOf(int year)
{
    if (year < kEcfFirstYear)
        throw std::out_of_range("the Y672 record starts in calendar year " + std::to_string(kEcfFirstYear));
    for (const TEcfLayout& l : Layouts())
        if (year >= l.FirstYear && (l.LastYear == 0 || year <= l.LastYear))
            return l;
    return Layouts().back();
}
