// The screen's choice and regime lines against the server's official Y672 layouts:
// in every year, each line that takes a digit from a list on the screen fills the
// server's indicator field of the same name, and both offer the same digits with the
// same official texts.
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
                EXPECT_EQ(Digitos(*escolha), campo->Choices);
                // Each digit with the server's own official text.
                const auto textos = EcfChoiceTexts(ano, campo->Name);
                ASSERT_EQ(textos.size(), escolha->Escolhas.size());
                for (std::size_t i = 0; i < textos.size(); ++i)
                    EXPECT_EQ(escolha->Escolhas[i].Texto, textos[i].Text);
            }
            if (regime != nullptr) {
                EXPECT_EQ(campo->Name, regime->Campo);
                EXPECT_EQ(Digitos(*regime), campo->Choices);
                const auto textos = EcfChoiceTexts(ano, campo->Name);
                ASSERT_EQ(textos.size(), regime->Regimes.size());
                for (std::size_t i = 0; i < textos.size(); ++i)
                    EXPECT_EQ(regime->Regimes[i].Escolha.Texto, textos[i].Text);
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
