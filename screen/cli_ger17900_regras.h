#pragma once
// The rules of the screen GER17900 that more than one handler group reads: the year
// rules, and small helpers of the handlers (not part of the screen's interface).

#include "host/db/field.h"
#include "host/nor/consiste.h"
#include "host/nor/nor_msg.h"
#include "host/vcl/controls.h"
#include "host/vcl/sysutils.h"

#include <cmath>
#include <limits>
#include <span>
#include <string_view>

namespace ger17900 {

// ---- the screen's year rules ----------------------------------------------------------
// The screen's own rules by reference year (the official Y672 layouts are the
// server's, server/ecflayout.cpp; the choice and regime lines below and the digits
// they offer agree with that table, which a test compares). The year is the whole number of the header's reference
// edit, or, for the post-load adjustment, the year of dtData, the date the lines were loaded for.

/// The smallest reference year the header accepts (message ANO_MIN_2014).
inline constexpr int kAnoMinimo = 2014;
/// From this year on (a year above 2018) the layout has no line above kLinhaLimite,
/// and line kLinhaLimite is the closing stock's valuation method: the lines loaded
/// for such a year are brought to it (AjustaLinhasAposCarga).
inline constexpr int kPrimeiroAnoLayoutNovo = 2019;
/// The last line code of the later layout.
inline constexpr long long kLinhaLimite = 18;
/// The description of line kLinhaLimite in the later layout.
inline constexpr std::string_view kDescricaoLinhaLimite = "Método de Avaliação do Estoque Final";

/// The lines loaded for year are brought to the later layout.
constexpr bool LayoutNovo(int ano) { return ano >= kPrimeiroAnoLayoutNovo; }

/// One entry of a choice line's list: the bare digit stored and shown in the cell,
/// and what the drop-down says of it ("3 – …"), from the domain of the official
/// layout's field.
struct TEscolha {
    std::string_view Valor;
    std::string_view Texto;
};

/// IND_AVAL_ESTOQ, the closing stock's valuation method, from ECF layout 4
/// (calendar year 2017) on; the layouts of 2014 to 2016 take the first three.
inline constexpr TEscolha kMetodosAvaliacaoEstoque[] = {
    {"1", "1 \u2013 Custo Médio Ponderado"},
    {"2", "2 \u2013 PEPS (Primeiro a Entrar, Primeiro a Sair)"},
    {"3", "3 \u2013 Arbitramento \u2013 70% do Maior Preço de Venda"},
    {"4", "4 \u2013 Custo Específico"},
    {"5", "5 \u2013 Valor Realizável Líquido"},
    {"6", "6 \u2013 Inventário Periódico"},
    {"7", "7 \u2013 Outros"},
    {"8", "8 \u2013 Não há"},
};

/// A choice-number line: in the years from AnoDe to AnoAte, the line of code Codigo
/// takes its value (the official field Campo) from the list Escolhas, picked in the
/// value column's drop-down or by its digit, never typed; its value shows as a whole
/// number.
struct TLinhaDeEscolha {
    int AnoDe;
    int AnoAte;
    long long Codigo;
    std::string_view Campo;
    std::span<const TEscolha> Escolhas;
};

inline constexpr std::span<const TEscolha> kTresMetodos{kMetodosAvaliacaoEstoque, 3};
inline constexpr std::span<const TEscolha> kOitoMetodos{kMetodosAvaliacaoEstoque};

/// The screen's choice lines by year. In 2014 and 2015 line 20 is the revenue
/// regime (kLinhasDeRegime) and the method is line 21; from 2016 to 2018 the
/// method is line 20 (eight choices from 2017, layout 4); from 2019 on, line 18.
inline constexpr TLinhaDeEscolha kLinhasDeEscolha[] = {
    {std::numeric_limits<int>::min(), 2015, 21, "IND_AVAL_ESTOQ", kTresMetodos},
    {2016, 2016, 20, "IND_AVAL_ESTOQ", kTresMetodos},
    {2017, kPrimeiroAnoLayoutNovo - 1, 20, "IND_AVAL_ESTOQ", kOitoMetodos},
    {kPrimeiroAnoLayoutNovo, std::numeric_limits<int>::max(), kLinhaLimite, "IND_AVAL_ESTOQ", kOitoMetodos},
};

/// The choice-number rule of line codigo in year ano; nullptr when the line is
/// not one.
constexpr const TLinhaDeEscolha* LinhaDeEscolha(int ano, long long codigo)
{
    for (const TLinhaDeEscolha& linha : kLinhasDeEscolha)
        if (ano >= linha.AnoDe && ano <= linha.AnoAte && codigo == linha.Codigo)
            return &linha;
    return nullptr;
}

/// One regime of a regime line: the type that states it (IDTIPO), and the digit and
/// text of the official field.
struct TRegime {
    std::string_view Tipo;
    TEscolha Escolha;
};

inline constexpr TRegime kRegimesDeApuracao[] = {
    {"L", {"1", "1 \u2013 Regime de Caixa"}},
    {"O", {"2", "2 \u2013 Regime de Competência"}},
};

/// A regime line: in the years from AnoDe to AnoAte, line Codigo states the revenue
/// regime (the official field Campo) by its type, one of Regimes or "N"; its value
/// cell stays closed.
struct TLinhaDeRegime {
    int AnoDe;
    int AnoAte;
    long long Codigo;
    std::string_view Campo;
    std::span<const TRegime> Regimes;
};

inline constexpr TLinhaDeRegime kLinhasDeRegime[] = {
    {std::numeric_limits<int>::min(), 2015, 20, "IND_REG_APUR", kRegimesDeApuracao},
};

/// The regime rule of line codigo in year ano; nullptr when the line is not one.
constexpr const TLinhaDeRegime* LinhaDeRegime(int ano, long long codigo)
{
    for (const TLinhaDeRegime& linha : kLinhasDeRegime)
        if (ano >= linha.AnoDe && ano <= linha.AnoAte && codigo == linha.Codigo)
            return &linha;
    return nullptr;
}

/// The types the Tipo column's list offers on every line that is not a regime line
/// (their names are the msgPadrao entries of these codes); a regime line offers "N"
/// and its regimes' types.
inline constexpr std::string_view kTiposDaLista[] = {"N", "C", "V", "A"};

// ---- helpers of the handlers ----------------------------------------------------------

/// The line code CDREGY672 as a whole number (null reads 0); a code too large to be
/// a whole number of the layout reads as the code after kLinhaLimite: above the
/// later layout, and no choice-number line.
inline long long CodigoLinha(const TField& code)
{
    const double value = code.AsFloat();
    if (!std::isfinite(value) || std::fabs(value) > 1e15)
        return value < 0 ? -1 : kLinhaLimite + 1;
    return std::llround(value);
}

/// Refuses the running action: the focus to control, the message of key shown,
/// then the silent abort.
[[noreturn]] inline void Recusa(TWinControl& control, const TMessages& messages, std::string_view key)
{
    control.SetFocus();
    MensErro(messages.Msg(key), true);
    Abort();
}

/// The same with the focus on the grid column of field.
[[noreturn]] inline void Recusa(TField& field, const TMessages& messages, std::string_view key)
{
    field.FocusControl();
    MensErro(messages.Msg(key), true);
    Abort();
}

}  // namespace ger17900
