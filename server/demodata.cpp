#include "server/demodata.h"

#include "server/layout.h"
#include "server/schema.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The position of a name in Accounts, counted from 1, becomes the last four digits of its code.
// Inserting or moving a name therefore renumbers those after it, and the codes written out in
// CreateDemoData's line table would then point to other accounts.
struct TGroup {
    const char* Prefix;  // the first five digits: 1.1.1.01 -> "11101"
    std::vector<const char*> Accounts;
};

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. The order of the groups matters: when fewer accounts are asked for than the chart
// holds, the ones at the end are left out.
const std::vector<TGroup>& Chart()
{
    static const std::vector<TGroup> chart = {
        {"11101", {"Caixa Geral", "Caixa Filial", "Fundo Fixo de Caixa"}},
        {"11102",
         {"Banco do Brasil S.A.", "Caixa Econômica Federal", "Banco Itaú Unibanco", "Banco Bradesco", "Banco Santander",
          "Banco Sicoob", "Banco Inter"}},
        {"11103", {"CDB Banco do Brasil", "Fundo DI Itaú", "Poupança Caixa", "LCI Bradesco", "Tesouro Selic"}},
        {"11201",
         {"Clientes Nacionais", "Clientes Estrangeiros", "Duplicatas a Receber", "Cartões de Crédito a Receber",
          "Cheques a Receber", "(-) Perdas Estimadas com Clientes"}},
        {"11202",
         {"Adiantamentos a Fornecedores", "Adiantamentos a Empregados", "Adiantamento de Férias",
          "Empréstimos a Terceiros"}},
        {"11203",
         {"ICMS a Recuperar", "IPI a Recuperar", "PIS a Recuperar", "COFINS a Recuperar", "IRRF a Compensar",
          "CSLL a Compensar", "INSS a Recuperar"}},
        {"11301",
         {"Mercadorias para Revenda", "Matérias-Primas", "Materiais de Embalagem", "Produtos em Elaboração",
          "Produtos Acabados", "Materiais de Consumo", "Estoque em Poder de Terceiros", "Importações em Andamento"}},
        {"11401", {"Seguros a Apropriar", "Assinaturas a Apropriar", "Aluguéis Antecipados"}},
        {"12101", {"Depósitos Judiciais", "Empréstimos a Sócios", "Títulos a Receber a Longo Prazo"}},
        {"12201",
         {"Participações em Controladas", "Participações em Coligadas", "Obras de Arte", "Imóveis para Renda"}},
        {"12301",
         {"Terrenos", "Edificações", "Máquinas e Equipamentos", "Móveis e Utensílios", "Veículos",
          "Computadores e Periféricos", "Instalações", "Ferramentas", "Benfeitorias em Imóveis de Terceiros",
          "Imobilizado em Andamento"}},
        {"12302",
         {"(-) Depreciação de Edificações", "(-) Depreciação de Máquinas", "(-) Depreciação de Móveis",
          "(-) Depreciação de Veículos", "(-) Depreciação de Computadores", "(-) Depreciação de Instalações"}},
        {"12401",
         {"Marcas e Patentes", "Softwares", "Direitos de Uso", "Fundo de Comércio", "(-) Amortização Acumulada"}},
        {"21101", {"Fornecedores Nacionais", "Fornecedores Estrangeiros", "Fretes a Pagar"}},
        {"21102",
         {"Empréstimos Bancários", "Financiamento de Veículos", "Capital de Giro", "Conta Garantida", "BNDES Finame"}},
        {"21201",
         {"Salários a Pagar", "Férias a Pagar", "13º Salário a Pagar", "Pró-Labore a Pagar", "Rescisões a Pagar",
          "Pensão Alimentícia a Pagar"}},
        {"21202",
         {"INSS a Recolher", "FGTS a Recolher", "Contribuição Sindical a Recolher", "INSS sobre Férias",
          "FGTS sobre Férias"}},
        {"21301",
         {"ICMS a Recolher", "IPI a Recolher", "ISS a Recolher", "PIS a Recolher", "COFINS a Recolher",
          "IRPJ a Recolher", "CSLL a Recolher", "IRRF a Recolher", "Simples Nacional a Recolher",
          "Parcelamentos Tributários"}},
        {"21401",
         {"Aluguéis a Pagar", "Energia Elétrica a Pagar", "Água e Esgoto a Pagar", "Telefone e Internet a Pagar",
          "Adiantamentos de Clientes", "Dividendos a Pagar", "Lucros a Distribuir"}},
        {"22101",
         {"Empréstimos de Longo Prazo", "Financiamentos de Longo Prazo", "Mútuo com Sócios",
          "Parcelamentos de Longo Prazo"}},
        {"23101", {"Capital Subscrito", "(-) Capital a Integralizar"}},
        {"23201", {"Reserva Legal", "Reserva de Lucros", "Reserva de Capital", "Ajustes de Avaliação Patrimonial"}},
        {"23301", {"Lucros Acumulados", "(-) Prejuízos Acumulados", "Resultado do Exercício"}},
        {"31101",
         {"Venda de Mercadorias", "Venda de Produtos", "Prestação de Serviços", "Receita de Exportação",
          "Receita de Locação"}},
        {"31201",
         {"(-) Devoluções de Vendas", "(-) Descontos Incondicionais", "(-) ICMS sobre Vendas",
          "(-) PIS sobre Faturamento", "(-) COFINS sobre Faturamento", "(-) ISS sobre Serviços"}},
        {"32101",
         {"Receitas Financeiras", "Juros Ativos", "Descontos Obtidos", "Rendimentos de Aplicações",
          "Ganho na Venda de Imobilizado", "Recuperação de Despesas", "Variação Cambial Ativa"}},
        {"41101",
         {"Custo das Mercadorias Vendidas", "Custo dos Produtos Vendidos", "Custo dos Serviços Prestados",
          "Matéria-Prima Consumida", "Mão de Obra Direta", "Fretes sobre Compras"}},
        {"42101",
         {"Salários e Ordenados", "Horas Extras", "Férias", "13º Salário", "INSS Patronal", "FGTS", "Vale-Transporte",
          "Vale-Refeição", "Assistência Médica", "Pró-Labore", "Treinamentos"}},
        {"42201",
         {"Aluguéis",
          "Condomínio",
          "Energia Elétrica",
          "Água e Esgoto",
          "Telefone e Internet",
          "Material de Escritório",
          "Material de Limpeza",
          "Honorários Contábeis",
          "Honorários Advocatícios",
          "Serviços de Terceiros",
          "Manutenção e Reparos",
          "Seguros",
          "Viagens e Estadias",
          "Correios",
          "Depreciação",
          "Amortização",
          "Combustíveis",
          "Propaganda e Publicidade",
          "Brindes",
          "Despesas de Cartório"}},
        {"42301", {"IPTU", "IPVA", "Taxas Municipais", "Contribuição Sindical Patronal", "Multas Fiscais"}},
        {"42401",
         {"Juros Passivos", "Tarifas Bancárias", "IOF", "Descontos Concedidos", "Variação Cambial Passiva",
          "Juros sobre Empréstimos"}},
        {"42501", {"Perda na Venda de Imobilizado", "Doações", "Perdas com Clientes", "Despesas Indedutíveis"}},
    };
    return chart;
}

// Joins a five-digit prefix and a four-digit number into a nine-digit code: "11101" and 1 give
// "111010001". The remainder keeps the number to four digits, but 10000 would wrap to "0000", so
// callers stay within 1 to 9999 to keep codes distinct.
std::string LeafCode(const std::string& prefix, int leaf)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", leaf % 10000);
    return prefix + buf;
}

// A line to be stored, before it has a number. In the table below, rows of type V carry a Value, C
// and A rows carry Accounts, and N and L rows carry neither. Year and Code together select the
// layout entry that supplies the description.
struct TStoredLine {
    const char* Company;
    int Year;
    int Code;
    const char* Type;
    double Value;
    std::vector<const char*> Accounts;
};

}  // namespace

// The number of named accounts. Passing exactly this to CreateDemoData gives the whole chart and
// no fillers.
int DemoChartSize()
{
    int n = 0;
    for (const auto& g : Chart())
        n += static_cast<int>(g.Accounts.size());
    return n;
}

bool HoldsCompanies(IDbConnection& conn)
{
    try {
        return !conn.Query("SELECT CDEMPRESA FROM EMPRESA", {}).empty();
    } catch (const EDbError&) {
        // No table yet; PostgreSQL leaves an open transaction aborted.
        if (conn.InTransaction())
            conn.Rollback();
        return false;
    }
}

void CreateDemoData(IDbConnection& conn, int accounts)
{
    CreateHostTables(conn);
    if (!conn.Query("SELECT CDEMPRESA FROM EMPRESA", {}).empty())
        throw EDbError("the database already holds companies; demo data goes into a fresh one");

    std::int64_t nextLine = 0, nextAccount = 0;
    conn.BeginWrite();
    try {
        nextLine = ReserveNumbers(conn, kSeqLines, 1);
        nextAccount = ReserveNumbers(conn, kSeqAccounts, 1);
        const char* companies[][2] = {
            {"01", "Comercial Paulista de Alimentos Ltda"}, {"02", "Indústria Mineira de Móveis S.A."},
            {"03", "Transportadora Gaúcha Ltda"},           {"04", "Construtora Nordeste Engenharia Ltda"},
            {"05", "Serviços Contábeis Carioca ME"},
        };
        for (auto& c : companies)
            conn.Execute("INSERT INTO EMPRESA (CDEMPRESA, NMEMPRESA) VALUES ($1, $2)",
                         {std::string(c[0]), std::string(c[1])});
        const char* periods[][3] = {
            {"01", "2014-01-01", "2018-12-31"}, {"01", "2019-01-01", nullptr}, {"02", "2015-01-01", nullptr},
            {"03", "2016-01-01", nullptr},      {"04", "2014-01-01", nullptr}, {"05", "2020-01-01", nullptr},
        };
        for (auto& p : periods)
            conn.Execute("INSERT INTO CONTOPECTBL (CDEMPRESA, DTINICRELA, DTFINARELA) VALUES ($1, $2, $3)",
                         {std::string(p[0]), std::string(p[1]), p[2] ? DbValue{std::string(p[2])} : DbValue{}});

        int added = 0;
        for (const auto& g : Chart()) {
            int leaf = 0;
            for (const char* name : g.Accounts) {
                if (added >= accounts)
                    break;
                conn.Execute("INSERT INTO CONTCTBL (CDCONTCTBL, NMCONTCTBL) VALUES ($1, $2)",
                             {LeafCode(g.Prefix, ++leaf), std::string(name)});
                ++added;
            }
        }
        // Fillers for large charts, under 4.2.9.01 to 4.2.9.99 (other operating expenses).
        for (int i = 0; added < accounts; ++i, ++added) {
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "429%02d", 1 + i / 9999);
            conn.Execute("INSERT INTO CONTCTBL (CDCONTCTBL, NMCONTCTBL) VALUES ($1, $2)",
                         {LeafCode(prefix, 1 + i % 9999), "Despesa Operacional " + std::to_string(i + 1)});
        }

        const std::vector<TStoredLine> lines = {
            {"01", 2015, 2, "V", 150000.00, {}},
            {"01", 2015, 3, "V", 180000.00, {}},
            {"01", 2015, 4, "C", 0, {"113010001"}},
            {"01", 2015, 5, "C", 0, {"113010001", "113010006"}},
            {"01", 2015, 6, "V", 45230.17, {}},
            {"01", 2015, 7, "C", 0, {"111010001", "111020001", "111020002"}},
            {"01", 2015, 8, "N", 0, {}},
            {"01", 2015, 9, "C", 0, {"111030001"}},
            {"01", 2015, 10, "V", 98000.50, {}},
            {"01", 2015, 11, "C", 0, {"112010001", "112010003"}},
            {"01", 2015, 12, "V", 61000.00, {}},
            {"01", 2015, 13, "C", 0, {"211010001"}},
            {"01", 2015, 14, "V", 320500.99, {}},
            {"01", 2015, 15, "V", 12000.00, {}},
            {"01", 2015, 16, "N", 0, {}},
            {"01", 2015, 17, "V", 1250000.00, {}},
            {"01", 2015, 18, "N", 0, {}},
            {"01", 2015, 19, "N", 0, {}},
            {"01", 2015, 20, "L", 0, {}},
            {"01", 2015, 21, "V", 1.00, {}},
            {"01", 2018, 2, "V", 200000.00, {}},
            {"01", 2018, 7, "C", 0, {"111010001"}},
            {"02", 2019, 2, "V", 500000.00, {}},
            {"02", 2019, 6, "C", 0, {"111020003", "111020004"}},
            {"02", 2019, 17, "V", 2750000.00, {}},
            {"02", 2019, 18, "N", 0, {}},
            {"02", 2019, 19, "N", 0, {}},
            {"02", 2019, 20, "V", 2.00, {}},
        };
        for (const auto& l : lines) {
            // The line carries the layout's description of its year, or the
            // old one where the year's layout no longer has the code.
            const TLayoutLine* layout = nullptr;
            for (const auto& y : Y672Layout())
                if (y.Code == l.Code && y.FirstYear <= l.Year && (y.LastYear == 0 || y.LastYear >= l.Year))
                    layout = &y;
            for (const auto& y : Y672Layout())
                if (!layout && y.Code == l.Code)
                    layout = &y;
            const std::int64_t nr = nextLine++;
            conn.Execute(
                "INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, "
                "IDTIPO, VRREGY672EMPR) VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
                {nr, std::int64_t{layout->Number}, std::int64_t{l.Code}, std::string(layout->Description),
                 std::string(l.Company), std::to_string(l.Year) + "-12-31", std::string(l.Type), l.Value});
            for (const char* account : l.Accounts)
                conn.Execute("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES ($1, $2, $3)",
                             {nextAccount++, nr, std::string(account)});
        }
        // Company 01's tax profile (record 0010 of its ECF): presumed profit
        // kept in a cash book, the years of its lines and the ones after.
        for (int year = 2015; year <= 2019; ++year)
            conn.Execute("INSERT INTO PERFILECF (CDEMPRESA, NRANO, IDTIPESCPRE, NRFORMATRIB) VALUES ($1, $2, $3, $4)",
                         {std::string("01"), std::int64_t{year}, std::string("L"), std::int64_t{5}});
        conn.Commit();
    } catch (...) {
        conn.Rollback();
        throw;
    }
    // Move the sequences past the numbers used above.
    if (conn.Kind() == TDbKind::Sqlite) {
        conn.BeginWrite();
        conn.Execute("UPDATE SEQY672 SET NRULTIMO = $2 WHERE NMSEQUENCIA = $1", {std::string(kSeqLines), nextLine - 1});
        conn.Execute("UPDATE SEQY672 SET NRULTIMO = $2 WHERE NMSEQUENCIA = $1",
                     {std::string(kSeqAccounts), nextAccount - 1});
        conn.Commit();
    } else {
        conn.Query("SELECT setval('SQY672EMPR', $1)", {nextLine - 1});
        conn.Query("SELECT setval('SQCONTY672EMPR', $1)", {nextAccount - 1});
    }
}
