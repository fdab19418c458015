#include "server/layout.h"

namespace {

// Fields 2 to 17 are the same in every layout since 2014; 18 to 21 changed in
// 2016 and 2019 (the 2019 layout ends at 18).
constexpr TLayoutLine kLines[] = {
    {1, 2014, 0, 2, "Capital Registrado do Ano Anterior"},
    {2, 2014, 0, 3, "Capital Registrado"},
    {3, 2014, 0, 4, "Estoques do Ano Anterior"},
    {4, 2014, 0, 5, "Estoques"},
    {5, 2014, 0, 6, "Saldo de Caixa e Bancos do Ano Anterior"},
    {6, 2014, 0, 7, "Saldo de Caixa e Bancos"},
    {7, 2014, 0, 8, "Saldo de Aplicações Financeiras do Ano Anterior"},
    {8, 2014, 0, 9, "Saldo de Aplicações Financeiras"},
    {9, 2014, 0, 10, "Contas a Receber do Ano Anterior"},
    {10, 2014, 0, 11, "Contas a Receber"},
    {11, 2014, 0, 12, "Contas a Pagar do Ano Anterior"},
    {12, 2014, 0, 13, "Contas a Pagar"},
    {13, 2014, 0, 14, "Compras de Mercadorias no Ano-Calendário"},
    {14, 2014, 0, 15,
     "Compras de Elementos do Ativo no Ano-Calendário, Exceto os Classificáveis no Ativo Circulante e Ativo "
     "Não Circulante Realizável a Longo Prazo"},
    {15, 2014, 0, 16, "Receitas e Rendimentos Não Tributáveis ou Tributados Exclusivamente na Fonte"},
    {16, 2014, 0, 17, "Total do Ativo"},
    {17, 2014, 2018, 18, "Valor Total da Folha Sujeita à Alíquota Reduzida de que Trata a Lei nº 11.774/2008"},
    {18, 2019, 0, 18, "Método de Avaliação do Estoque Final"},
    {19, 2014, 2018, 19, "Alíquota Reduzida de que Trata a Lei nº 11.774/2008"},
    {20, 2014, 2015, 20, "Regime de Apuração das Receitas"},
    {21, 2016, 2018, 20, "Método de Avaliação de Estoques"},
    {22, 2014, 2015, 21, "Método de Avaliação de Estoques"},
};

}  // namespace

// The span points at static storage, so it stays valid while the program runs. Nothing sorts the
// rows here: their order in the table is the promised order.
std::span<const TLayoutLine> Y672Layout() { return kLines; }
