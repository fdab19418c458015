// The tax-record methods over real HTTP (getRegistroY672, importBalancete,
// copyYear), written once and run on SQLite and on PostgreSQL.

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

    std::unique_ptr<TServerProcess> m_server;
    std::unique_ptr<TTestClient> m_client;
};

TEST_P(EcfProtocolTest, TheRecordFromTheImportedTrialBalance)
{
    EXPECT_EQ(Value("importBalancete", {"01", 2015, Base64(Example())}),
              R"j({"ok":true,"data":{"accounts":10,"replaced":0}})j");
    auto reply = Call("getRegistroY672", {"01", "2015-06-30T00:00:00"});
    const json::object& result = reply.at("result").as_object();
    EXPECT_EQ(json::serialize(result.at("byRef")), R"j({"1":"2015-12-31T00:00:00"})j");
    const json::object& data = result.at("value").at("data").as_object();
    EXPECT_EQ(data.at("record"), json::value("|Y672|150000,00|180000,00|70000,00|98000,99|45230,17|66950,35||18000,00|"
                                             "98000,50|130500,50|61000,00|76000,00|320500,99|12000,00||1250000,00|||1|"
                                             "1|"));
    EXPECT_EQ(json::serialize(data.at("findings")), "[]");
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
            R"j({"code":9,"type":"A","value":18000,"accounts":[{"code":"111030001","value":18000}]},)j"
            R"j({"code":11,"type":"C","value":130500.5,"accounts":[{"code":"112010001","value":114500},{"code":"112010003","value":16000.5}]},)j"
            R"j({"code":13,"type":"C","value":76000,"accounts":[{"code":"211010001","value":76000}]}])j"));

    // The findings name their level and line; the options add the checks that depend on them.
    EXPECT_EQ(
        json::serialize(m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00"}).at("data").at("findings")),
        R"j([{"level":"AVISO","code":6,"message":"VL_CAIXA_ANT: conta 111020003 sem saldo no balancete de 2019 (nenhum balancete do ano importado); conta como 0"},)j"
        R"j({"level":"AVISO","code":6,"message":"VL_CAIXA_ANT: conta 111020004 sem saldo no balancete de 2019 (nenhum balancete do ano importado); conta como 0"},)j"
        R"j({"level":"AVISO","code":20,"message":"o registro Y672 de 2019 não tem campo para esta linha; o valor (2,00) fica de fora"}])j");
    auto withOptions = m_client->Value("getRegistroY672", {"02", "2019-12-31T00:00:00", "L", 5});
    EXPECT_EQ(
        json::serialize(withOptions.at("data").at("findings").as_array().at(0)),
        R"j({"level":"ERRO","code":3,"message":"VL_CAPITAL: capital registrado não informado; obrigatório com escrituração L (Livro Caixa)"})j");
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
    // A number taken afterwards is past every number the copies used.
    const double next = m_client->Value("getPrxOutrasInf").to_number<double>();
    auto reload = m_client->Value("getInformacoes", {"01", "2016-12-31T00:00:00"}).as_object();
    for (auto& row : reload.at("data").at("rows").as_array())
        EXPECT_LT(row.as_array()[7].to_number<double>(), next);
}

INSTANTIATE_TEST_SUITE_P(Backends, EcfProtocolTest, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
