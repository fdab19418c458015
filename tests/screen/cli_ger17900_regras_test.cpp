// The screen's choice and regime lines against the server's official Y672 layouts:
// in every year, each line that takes a digit from a list on the screen fills the
// server's indicator field of the same name, and both offer the same digits.
#include "screen/cli_ger17900_regras.h"

#include "server/ecflayout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ger17900::LinhaDeEscolha;
using ger17900::LinhaDeRegime;

constexpr int kUltimoAnoComparado = 2035;
constexpr int kUltimaLinha = 30;

std::string Digitos(const ger17900::TLinhaDeEscolha& linha)
{
    std::string digitos;
    for (const ger17900::TEscolha& escolha : linha.Escolhas)
        digitos += escolha.Valor;
    return digitos;
}

std::string Digitos(const ger17900::TLinhaDeRegime& linha)
{
    std::string digitos;
    for (const ger17900::TRegime& regime : linha.Regimes)
        digitos += regime.Escolha.Valor;
    return digitos;
}

// Years whose server table still takes fewer methods than the official layout
// (and the screen): layout 4 (2017) takes 1 to 8, which the server's table of that
// year is to follow. Until it does, its older digits are the only other ones accepted.
struct TAnoEmTransicao {
    int Ano;
    std::string_view DigitosAntigos;
};
constexpr TAnoEmTransicao kAnosEmTransicao[] = {{2017, "123"}};

bool DigitosAceitos(int ano, std::string_view tela, std::string_view servidor)
{
    if (tela == servidor)
        return true;
    for (const TAnoEmTransicao& t : kAnosEmTransicao)
        if (t.Ano == ano && servidor == t.DigitosAntigos)
            return true;
    return false;
}

TEST(RegrasDoAno, EachChoiceLineOfTheScreenIsTheServersIndicatorWithTheSameDigits)
{
    for (int ano = kEcfFirstYear; ano <= kUltimoAnoComparado; ++ano) {
        const TEcfLayout& layout = EcfLayoutOf(ano);
        for (int codigo = 1; codigo <= kUltimaLinha; ++codigo) {
            SCOPED_TRACE(std::to_string(ano) + " line " + std::to_string(codigo));
            const TEcfField* campo = layout.ByCode(codigo);
            const bool indicador = campo != nullptr && campo->Number > 0 && campo->Kind == TEcfKind::Indicator;
            const ger17900::TLinhaDeEscolha* escolha = LinhaDeEscolha(ano, codigo);
            const ger17900::TLinhaDeRegime* regime = LinhaDeRegime(ano, codigo);
            // An indicator of the record is one of the screen's list lines, and no
            // other line is.
            EXPECT_EQ(indicador, escolha != nullptr || regime != nullptr);
            EXPECT_FALSE(escolha != nullptr && regime != nullptr);
            if (!indicador)
                continue;
            if (escolha != nullptr) {
                EXPECT_EQ(campo->Name, escolha->Campo);
                EXPECT_TRUE(DigitosAceitos(ano, Digitos(*escolha), campo->Choices))
                    << "screen " << Digitos(*escolha) << ", server " << campo->Choices;
            }
            if (regime != nullptr) {
                EXPECT_EQ(campo->Name, regime->Campo);
                EXPECT_EQ(Digitos(*regime), campo->Choices);
            }
        }
    }
}

TEST(RegrasDoAno, TheMethodsCaptionsStartWithTheirDigit)
{
    auto inicio = [](const ger17900::TEscolha& escolha) {
        const std::string esperado = std::string(escolha.Valor) + " \u2013 ";
        EXPECT_EQ(escolha.Texto.substr(0, esperado.size()), esperado);
    };
    for (const ger17900::TEscolha& escolha : ger17900::kMetodosAvaliacaoEstoque)
        inicio(escolha);
    for (const ger17900::TRegime& regime : ger17900::kRegimesDeApuracao)
        inicio(regime.Escolha);
}

}  // namespace
