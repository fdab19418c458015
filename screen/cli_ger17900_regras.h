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
#include <string_view>

namespace ger17900 {

// ---- the screen's year rules ----------------------------------------------------------
// The screen's own rules by reference year (the official Y672 layouts are the
// server's). The year is the whole number of the header's reference edit, or, for
// the post-load adjustment, the year of dtData, the date the lines were loaded for.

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

/// A choice-number line: in the years from AnoDe to AnoAte, the line of code Codigo
/// takes its value from the list "1" to the text of Escolhas, picked in the value
/// column's drop-down, never typed; its value shows as a whole number.
struct TLinhaDeEscolha {
    int AnoDe;
    int AnoAte;
    long long Codigo;
    int Escolhas;
};

inline constexpr TLinhaDeEscolha kLinhasDeEscolha[] = {
    {std::numeric_limits<int>::min(), 2017, 20, 3},
    {2018, kPrimeiroAnoLayoutNovo - 1, 20, 8},
    {kPrimeiroAnoLayoutNovo, std::numeric_limits<int>::max(), kLinhaLimite, 8},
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
