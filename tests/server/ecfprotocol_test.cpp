// The tax-record methods over real HTTP (getRegistroY672, importBalancete,
// copyYear, setPerfilEcf), written once and run on SQLite and on PostgreSQL:
// the record, the checks across years and of the trial balance, the stored
// profile, and copying after another program numbered past the counters.

#include "server/dbconnection.h"
#include "tests/server/testclient.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace json = boost::json;

namespace {

std::string Base64(const std::string& bytes)
{
    namespace b64 = boost::beast::detail::base64;
    std::string out(b64::encoded_size(bytes.size()), '\0');
    out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
    return out;
}

std::string Example()
{
    std::ifstream in(GER_DOCS_DIR "/balancete-01-2015.csv", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class EcfProtocolTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        TServerOptions options;
        if (GetParam() == "postgresql") {
            TPgCluster& pg = TPgCluster::Shared();
            if (!pg.Available())
                GTEST_SKIP() << pg.Reason();
            options.Db = pg.CreateDatabase("ecf");
            std::string output;
            ASSERT_EQ(TServerProcess::RunTool({"init-demo", "--db", options.Db}, &output), 0) << output;
        }
        m_server = std::make_unique<TServerProcess>(options);
        m_client = std::make_unique<TTestClient>(m_server->Port());
    }

    json::object Call(const std::string& method, json::array params)
    {
        return m_client->Call(method, std::move(params));
    }
    std::string Value(const std::string& method, json::array params)
    {
        return json::serialize(m_client->Value(method, std::move(params)));
    }
    int ErrorCode(const std::string& method, json::array params)
    {
        auto reply = Call(method, std::move(params));
        return reply.contains("error") ? reply.at("error").at("code").to_number<int>() : 0;
    }

    /// The messages of a record's findings, "LEVEL code: message".
    std::vector<std::string> Findings(const std::string& company, const std::string& date)
    {
        std::vector<std::string> out;
        auto reply = m_client->Value("getRegistroY672", {company, date});
        for (auto& f : reply.at("data").at("findings").as_array())
            out.push_back(json::value_to<std::string>(f.at("level")) + " " +
                          std::to_string(f.at("code").to_number<int>()) + ": " +
                          json::value_to<std::string>(f.at("message")));
        return out;
    }
    void Sql(const std::string& sql)
    {
        auto pool = OpenDbPool(m_server->Db());
        auto conn = pool->Acquire();
        conn->Execute(sql, {});
    }
    std::int64_t Count(const std::string& sql)
    {
        auto pool = OpenDbPool(m_server->Db());
        auto conn = pool->Acquire();
        return static_cast<std::int64_t>(DbAsDouble(conn->Query(sql, {}).at(0).at(0)));
    }

    std::unique_ptr<TServerProcess> m_server;
    std::unique_ptr<TTestClient> m_client;
};

TEST_P(EcfProtocolTest, TheRecordFromTheImportedTrialBalance)
{
    EXPECT_EQ(Value("importBalancete", {"01", 2015, Base64(Example())}),
              R"j({"ok":true,"data":{"accounts":11,"replaced":0}})j");
    auto reply = Call("getRegistroY672", {"01", "2015-06-30T00:00:00"});
    const json::object& result = reply.at("result").as_object();
    EXPECT_EQ(json::serialize(result.at("byRef")), R"j({"1":"2015-12-31T00:00:00"})j");
    const json::object& data = result.at("value").at("data").as_object();
    EXPECT_EQ(data.at("record"), json::value("|Y672|150000,00|180000,00|70000,00|98000,99|45230,17|66950,35||68000,00|"
                                             "98000,50|130500,50|61000,00|76000,00|320500,99|12000,00||1250000,00|||1|"
                                             "1|"));
    EXPECT_EQ(json::serialize(data.at("findings")), "[]");
    EXPECT_EQ(
        json::serialize(data.at("profile")),
        R"j({"escrituracao":"L","formaTrib":5,"source":"stored","message":"perfil gravado de 2015: escrituração L, forma de tributação 5"})j");
    EXPECT_EQ(
        json::serialize(data.at("unlinked").as_array().at(0)),
        R"j({"code":"231010001","opening":-150000,"closing":-180000,"message":"NOTA: conta 231010001 com saldo (anterior 150.000,00C, atual 180.000,00C) sem linha que a vincule"})j");
    EXPECT_EQ(data.at("unlinked").as_array().size(), 2u);
    // Amounts travel in their shortest form, as the rows of a packet do.
    const std::string text =
        m_client->Post(R"j({"jsonrpc":"2.0","method":"getRegistroY672","params":["01","2015-12-31T00:00:00"],"id":7})j")
            .Body;
    EXPECT_NE(text.find(R"j({"code":7,"type":"C","value":66950.35,"accounts":[{"code":"111010001","value":15250},)j"),
              std::string::npos)
        << text;
    EXPECT_EQ(
        data.at("values"),
        json::parse(
            R"j([{"code":4,"type":"C","value":70000,"accounts":[{"code":"113010001","value":70000}]},)j"
            R"j({"code":5,"type":"C","value":98000.99,"accounts":[{"code":"113010001","value":95500.99},{"code":"113010006","value":2500}]},)j"
            R"j({"code":7,"type":"C","value":66950.35,"accounts":[{"code":"111010001","value":15250},{"code":"111020001","value":48400.35},{"code":"111020002","value":3300}]},)j"
            R"j({"code":9,"type":"C","value":68000,"accounts":[{"code":"111030001","value":68000}]},)j"
            R"j({"code":11,"type":"C","value":130500.5,"accounts":[{"code":"112010001","value":114500},{"code":"112010003","value":16000.5}]},)j"
            R"j({"code":13,"type":"C","value":76000,"accounts":[{"code":"211010001","value":76000}]}])j"));

    // The findings name their level and line; the options add the checks that depend on them.
    EXPECT_EQ(
        json::serialize(m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00"}).at("data").at("findings")),
        R"j([{"level":"AVISO","code":20,"message":"o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"},)j"
        R"j({"level":"ERRO","code":0,"message":"sem balancete de 2019: importe-o antes de gerar o registro"}])j");
    auto withOptions = m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00", "L", 5});
    EXPECT_EQ(
        json::serialize(withOptions.at("data").at("findings").as_array().at(0)),
        R"j({"level":"AVISO","code":3,"message":"VL_CAPITAL: capital registrado não informado; esperado com escrituração L (Livro Caixa)"})j");
    EXPECT_EQ(withOptions.at("data").at("profile").at("source"), json::value("options"));
}

TEST_P(EcfProtocolTest, TheStoredProfileIsReadWhenNoOptionIsGiven)
{
    EXPECT_EQ(Value("setPerfilEcf", {"2", 2019, "C", 1}), R"j({"ok":true,"data":{"escrituracao":"C","formaTrib":1}})j");
    auto stored = m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00"});
    EXPECT_EQ(stored.at("data").at("profile").at("source"), json::value("stored"));
    const auto& findings = stored.at("data").at("findings").as_array();
    EXPECT_TRUE(std::any_of(findings.begin(), findings.end(), [](const json::value& f) {
        return f.at("message") == json::value("forma de tributação 1 (Lucro Real): o registro Y672 é do lucro "
                                              "presumido ou arbitrado e não entra nesta ECF");
    })) << json::serialize(findings);
    // The options still override it.
    auto both = m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00", "", 5});
    EXPECT_EQ(
        json::serialize(both.at("data").at("profile")),
        R"j({"escrituracao":"C","formaTrib":5,"source":"both","message":"perfil gravado de 2019 com as opções por cima: escrituração C, forma de tributação 5"})j");
    // Both parts empty: nothing stored any more.
    EXPECT_EQ(Value("setPerfilEcf", {"02", 2019, "", 0}), R"j({"ok":true,"data":{"escrituracao":"","formaTrib":0}})j");
    EXPECT_EQ(m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00"}).at("data").at("profile").at("source"),
              json::value("none"));
    EXPECT_EQ(Value("setPerfilEcf", {"07", 2019, "L", 5}), R"j({"ok":false,"message":"Empresa 07 não cadastrada."})j");
    EXPECT_EQ(Value("setPerfilEcf", {"01", 2013, "L", 5}),
              R"j({"ok":false,"message":"Ano mínimo para referência é 2014."})j");
    EXPECT_EQ(ErrorCode("setPerfilEcf", {"01", 2019, "X", 5}), -32602);
    EXPECT_EQ(ErrorCode("setPerfilEcf", {"01", 2019, "L", 10}), -32602);
    EXPECT_EQ(ErrorCode("setPerfilEcf", {"01", 2019, "L"}), -32602);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LOGY672EMPR WHERE NMMETODO = 'setPerfilEcf'"), 2);
}

TEST_P(EcfProtocolTest, TheYearBeforeAndTheTrialBalanceItself)
{
    ASSERT_EQ(Value("importBalancete", {"01", 2015, Base64(Example())}),
              R"j({"ok":true,"data":{"accounts":11,"replaced":0}})j");
    ASSERT_TRUE(m_client->Value("copyYear", {"01", 2015, 2016, false}).at("ok").as_bool());
    // 2016 opens where 2015 closed, but for 250,00 moved between two accounts
    // (a balance taken in December, say).
    std::string opening = "conta;saldo_anterior;debitos;creditos;saldo_atual\n";
    for (const char* row : {"1.1.1.01.0001;15.000,00D", "1.1.1.02.0001;48.650,35D", "1.1.1.02.0002;3.300,00D",
                            "1.1.1.03.0001;68.000,00D", "1.1.2.01.0001;114.500,00D", "1.1.2.01.0003;16.000,50D",
                            "1.1.3.01.0001;95.500,99D", "1.1.3.01.0006;2.500,00D", "2.1.1.01.0001;76.000,00C",
                            "2.3.1.01.0001;180.000,00C", "2.3.3.01.0001;107.451,84C"}) {
        const std::string text(row);
        const std::string balance = text.substr(text.find(';') + 1);
        opening += text + ";0,00;0,00;" + balance + "\n";
    }
    ASSERT_EQ(Value("importBalancete", {"01", 2016, Base64(opening)}),
              R"j({"ok":true,"data":{"accounts":11,"replaced":0}})j");
    const std::vector<std::string> findings = Findings("01", "2016-12-31T00:00:00");
    // Line 4 of 2016 sums only 113010001: its opening stock is not 2015's closing one.
    EXPECT_NE(std::find(findings.begin(), findings.end(),
                        "AVISO 4: VL_ESTOQUE_ANT: 95.500,99 difere do fechamento de 2015 (VL_ESTOQUES = 98.000,99, das "
                        "linhas gravadas de 2015)"),
              findings.end());
    EXPECT_NE(std::find(findings.begin(), findings.end(),
                        "AVISO 0: saldo anterior no balancete de 2016 diferente do saldo atual no de 2015 em 2 contas: "
                        "111010001 (15.000,00D e 15.250,00D), 111020001 (48.650,35D e 48.400,35D); um balancete só de "
                        "dezembro ou um ano não encerrado?"),
              findings.end());

    // A trial balance that does not close is an error of the record.
    const std::string open = "conta;saldo_anterior;debitos;creditos;saldo_atual\n"
                             "1.1.1.01.0001;1.000,00D;500,00;0,00;1.500,00D\n";
    ASSERT_EQ(Value("importBalancete", {"01", 2016, Base64(open)}),
              R"j({"ok":true,"data":{"accounts":1,"replaced":11}})j");
    const std::vector<std::string> unbalanced = Findings("01", "2016-12-31T00:00:00");
    EXPECT_NE(std::find(unbalanced.begin(), unbalanced.end(),
                        "ERRO 0: o balancete de 2016 não fecha: débitos 500,00 e créditos 0,00"),
              unbalanced.end());
    EXPECT_NE(std::find(unbalanced.begin(), unbalanced.end(),
                        "ERRO 0: o balancete de 2016 não fecha: saldos anteriores devedores 1.000,00 e credores 0,00"),
              unbalanced.end());
}

TEST_P(EcfProtocolTest, CopyYearAfterAnotherProgramNumberedPastTheCounters)
{
    // The next numbers the server would issue, taken by rows another program wrote.
    const auto line = static_cast<std::int64_t>(m_client->Value("getPrxOutrasInf").to_number<double>());
    const auto account = static_cast<std::int64_t>(m_client->Value("getPrxContasOutrasInf").to_number<double>());
    for (int i = 1; i <= 30; ++i) {
        Sql("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
            "VRREGY672EMPR) VALUES (" +
            std::to_string(line + i) + ", NULL, " + std::to_string(i) + ", 'x', '04', '2016-12-31', 'C', 0)");
        Sql("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES (" +
            std::to_string(account + i) + ", " + std::to_string(line + i) + ", '111010001')");
    }
    // And one far ahead: the counters are moved past it at once.
    const std::int64_t far = 5000000;
    Sql("INSERT INTO Y672EMPR (NRSEQUENCIAL, NRSEQY672, CDREGY672, DSREGY672, CDEMPRESA, DTREFERENCIA, IDTIPO, "
        "VRREGY672EMPR) VALUES (" +
        std::to_string(line + far) + ", NULL, 31, 'x', '04', '2016-12-31', 'C', 0)");
    Sql("INSERT INTO CONTY672EMPR (NRSEQUENCIAL, NRSEQY672EMPR, CDCONTCTBL) VALUES (" + std::to_string(account + far) +
        ", " + std::to_string(line + far) + ", '111010001')");
    auto copy = m_client->Value("copyYear", {"01", 2015, 2016, false}).as_object();
    ASSERT_TRUE(copy.at("ok").as_bool()) << json::serialize(copy);
    EXPECT_GT(Count("SELECT MIN(NRSEQUENCIAL) FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'"),
              line + far);
    auto again = m_client->Value("copyYear", {"01", 2015, 2016, true}).as_object();
    ASSERT_TRUE(again.at("ok").as_bool()) << json::serialize(again);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = '04'"), 31);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CONTY672EMPR WHERE NRSEQY672EMPR IN (SELECT NRSEQUENCIAL FROM Y672EMPR "
                    "WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31')"),
              10);
}

TEST_P(EcfProtocolTest, RefusalsAndBadArguments)
{
    struct TCase {
        const char* Company;
        const char* Date;
        const char* Reply;
    } refusals[] = {
        {"07", "2015-12-31T00:00:00", R"({"ok":false,"message":"Empresa 07 não cadastrada."})"},
        {"01", "2013-12-31T00:00:00", R"({"ok":false,"message":"Ano mínimo para referência é 2014."})"},
        {"01", "2020-12-31T00:00:00", R"({"ok":false,"message":"Não há linhas gravadas da empresa 01 para 2020."})"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.Reply);
        EXPECT_EQ(Value("getRegistroY672", {c.Company, c.Date}), c.Reply);
    }
    const std::string bad = "conta;saldo_anterior;debitos;creditos;saldo_atual\n111010001;1,00D;0,00;0,00;2,00D\n"
                            "999;0,00;0,00;0,00;0,00\n";
    EXPECT_EQ(
        Value("importBalancete", {"01", 2015, Base64(bad)}),
        R"j({"ok":false,"message":"Balancete recusado, nada foi gravado: 2 linhas com erro.\nlinha 2: saldo anterior + débitos - créditos = 1,00D, mas o saldo atual é 2,00D\nlinha 3: conta \"999\" não está no plano de contas"})j");
    EXPECT_EQ(Value("importBalancete", {"07", 2015, Base64(Example())}),
              R"j({"ok":false,"message":"Empresa 07 não cadastrada."})j");
    // A NUL byte is refused by its line on either back end, never a storage error.
    std::string withNul = "conta;saldo_anterior;debitos;creditos;saldo_atual\n111";
    withNul += '\0';
    withNul += "010001;0,00;0,00;0,00;0,00\n";
    EXPECT_EQ(
        Value("importBalancete", {"01", 2015, Base64(withNul)}),
        R"j({"ok":false,"message":"Balancete recusado, nada foi gravado: 1 linha com erro.\nlinha 2: a linha contém um caractere nulo (byte 0)"})j");
    // However many lines are faulty, the reply names the first 50 and counts the rest.
    std::string many = "conta;saldo_anterior;debitos;creditos;saldo_atual\n";
    for (int i = 0; i < 5000; ++i)
        many += "999;0,00;0,00;0,00;0,00\n";
    const std::string refused =
        json::value_to<std::string>(m_client->Value("importBalancete", {"01", 2015, Base64(many)}).at("message"));
    EXPECT_EQ(refused.substr(0, refused.find('\n')), "Balancete recusado, nada foi gravado: 5000 linhas com erro.");
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 51);
    EXPECT_NE(refused.find("\nlinha 51: conta \"999\""), std::string::npos);
    EXPECT_EQ(refused.find("\nlinha 52:"), std::string::npos);
    EXPECT_EQ(refused.substr(refused.rfind('\n')), "\n… e mais 4950 linhas com erro.");

    EXPECT_EQ(ErrorCode("getRegistroY672", {"01"}), -32602);
    EXPECT_EQ(ErrorCode("getRegistroY672", {"01", "2015-12-31T00:00:00", "X"}), -32602);
    EXPECT_EQ(ErrorCode("getRegistroY672", {"01", "2015-12-31T00:00:00", "L", 10}), -32602);
    EXPECT_EQ(ErrorCode("getRegistroY672", {"01", "31/12/2015"}), -32602);
    EXPECT_EQ(ErrorCode("importBalancete", {"01", 2015, "not base64!"}), -32602);
    EXPECT_EQ(ErrorCode("importBalancete", {"01", 2015.5, Base64(Example())}), -32602);
    EXPECT_EQ(ErrorCode("copyYear", {"01", 2015, 2016, "yes"}), -32602);
    EXPECT_EQ(ErrorCode("copyYear", {"01", 2015, 2016}), -32602);
}

TEST_P(EcfProtocolTest, CopyYearIsWhatTheScreenThenLoads)
{
    auto copy = m_client->Value("copyYear", {"01", 2015, 2016, false}).as_object();
    ASSERT_TRUE(copy.at("ok").as_bool()) << json::serialize(copy);
    const json::object& data = copy.at("data").as_object();
    EXPECT_EQ(data.at("copied").as_array().size(), 10u);
    EXPECT_EQ(json::serialize(data.at("copied").as_array().at(2)), R"j({"code":7,"from":7,"type":"C","accounts":3})j");
    EXPECT_EQ(json::serialize(data.at("leftOut").as_array().back()),
              R"j({"code":21,"message":"tipo Valor: o valor digitado não é copiado; informe-o em 2016 (linha 20)"})j");
    EXPECT_EQ(data.at("replaced"), json::value(0));
    EXPECT_EQ(data.at("accounts"), json::value(10));

    // The screen's load shows the copied line 7 with its three accounts.
    auto load = m_client->Value("getInformacoes", {"01", "2016-12-31T00:00:00"}).as_object();
    double line7 = 0;
    for (auto& row : load.at("data").at("rows").as_array())
        if (row.as_array()[1].to_number<double>() == 7) {
            EXPECT_EQ(row.as_array()[5], json::value("C"));
            line7 = row.as_array()[7].to_number<double>();
        }
    ASSERT_GT(line7, 0);
    auto accounts = m_client->Value("getContasInf", {line7}).as_object();
    ASSERT_EQ(accounts.at("data").at("rows").as_array().size(), 3u);
    EXPECT_EQ(accounts.at("data").at("rows").as_array()[0].as_array()[2], json::value("Caixa Geral"));

    EXPECT_EQ(
        Value("copyYear", {"01", 2015, 2016, false}),
        R"j({"ok":false,"message":"O ano 2016 da empresa 01 já tem 10 linhas gravadas; a cópia só as substitui quando a substituição é pedida."})j");
    auto again = m_client->Value("copyYear", {"01", 2015, 2016, true}).as_object();
    ASSERT_TRUE(again.at("ok").as_bool());
    EXPECT_EQ(again.at("data").at("replaced"), json::value(10));
    // A number taken afterwards is none that the copies used.
    const double next = m_client->Value("getPrxOutrasInf").to_number<double>();
    auto reload = m_client->Value("getInformacoes", {"01", "2016-12-31T00:00:00"}).as_object();
    for (auto& row : reload.at("data").at("rows").as_array())
        EXPECT_NE(row.as_array()[7].to_number<double>(), next);
}

INSTANTIATE_TEST_SUITE_P(Backends, EcfProtocolTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
