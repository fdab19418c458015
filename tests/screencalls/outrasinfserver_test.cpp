#include "screencalls/outrasinfserver.h"

#include "host/config/config.h"
#include "host/config/hostlog.h"
#include "host/nor/consiste.h"
#include "host/nor/showavi.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "tests/host/net/script_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

using TScriptReplyMaker = ger_test::TScriptReply (*)();

const char* kToken = "data-test-token";

// The host as the screen sees it: an application with scripted dialogs, the
// configuration pointing at the server, and netOutrasInf set up as the screen does.
class TOutrasInfServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app.SetDialogs(&m_dialogs);
        m_app.Install();
        PointAt(m_server.Port());
        SetupNetOutrasInf(m_net);
        m_net.SetToken(kToken);
        m_net.OnLog = [this](const std::string& line) { m_log += line + "\n"; };
        m_net.SetConnected(true);
        ASSERT_TRUE(m_net.Connected()) << m_log;
    }
    void PointAt(unsigned short port)
    {
        TConfig cfg;
        cfg.Server.Host = "127.0.0.1";
        cfg.Server.Port = port;
        m_config.reset();
        m_config = std::make_unique<TConfigScope>(cfg);
    }
    // The lines of company 01 for 2019, loaded as the screen loads them.
    void LoadLines(TClientDataSet& cds)
    {
        double dtData = EncodeDate(2019, 12, 31);
        cds.SetData(getInformacoes(m_net, "01", dtData));
        ASSERT_GT(cds.RecordCount(), 2);
    }
    void SetType(TClientDataSet& cds, int recNo, const std::string& type, double value)
    {
        cds.SetRecNo(recNo);
        cds.Edit();
        cds.FieldByName("IDTIPO").SetAsString(type);
        cds.FieldByName("VRREGY672EMPR").SetAsFloat(value);
        if (cds.FieldByName("NRSEQUENCIAL").AsFloat() == 0)
            cds.FieldByName("NRSEQUENCIAL").SetAsFloat(getPrxOutrasInf(m_net));
        cds.Post();
    }
    std::string StoredValues()
    {
        TClientDataSet cds("check");
        LoadLines(cds);
        std::string out;
        for (cds.First(); !cds.Eof(); cds.Next())
            if (cds.FieldByName("IDTIPO").AsString() == "V")
                out +=
                    cds.FieldByName("CDREGY672").AsString() + "=" + cds.FieldByName("VRREGY672EMPR").AsString() + ";";
        return out;
    }

    static TServerOptions Options()
    {
        TServerOptions o;
        o.Env = {{"GER17900_TOKEN", kToken}};
        return o;
    }

    TServerProcess m_server{Options()};
    TApplication m_app;
    TTestDialogs m_dialogs;
    std::unique_ptr<TConfigScope> m_config;
    TNetConnection m_net{TConfig{}};
    std::string m_log;
};

TEST_F(TOutrasInfServerTest, TheServerWritesTheReferenceDateBackAndTheLoadCarriesIt)
{
    // The connection's own host and port are replaced from the configuration at connect.
    EXPECT_EQ(m_net.Host(), "127.0.0.1");
    EXPECT_EQ(m_net.Port(), m_server.Port());
    EXPECT_EQ(m_net.ServerName(), "GER17900.rdmOutrasInf");
    EXPECT_FALSE(m_net.ThrowException());

    double dtData = EncodeDate(2019, 6, 15);
    TClientDataSet cds("cdsOutrasInf");
    cds.SetData(getInformacoes(m_net, "01", dtData));
    EXPECT_EQ(DateTimeToIso(dtData), "2019-12-31T00:00:00");
    ASSERT_GT(cds.RecordCount(), 0);
    EXPECT_EQ(cds.FieldByName("DTREFERENCIA").AsDateTime(), dtData);

    const json::value accounts = getContasInf(m_net, cds.FieldByName("NRSEQUENCIAL").AsFloat());
    TClientDataSet cdsContas("cdsContas");
    cdsContas.SetData(accounts);
    EXPECT_NE(cdsContas.FindField("CDCONTCTBL"), nullptr);

    // A line saved afterwards carries that date and is found under it.
    cds.First();
    cds.Edit();
    cds.FieldByName("IDTIPO").SetAsString("V");
    cds.FieldByName("VRREGY672EMPR").SetAsFloat(77);
    cds.FieldByName("DTREFERENCIA").SetAsDateTime(dtData);
    if (cds.FieldByName("NRSEQUENCIAL").AsFloat() == 0)
        cds.FieldByName("NRSEQUENCIAL").SetAsFloat(getPrxOutrasInf(m_net));
    cds.Post();
    EnviaAlteracoes(m_net, cds, "setOutrasInf");
    EXPECT_EQ(StoredValues(), cds.FieldByName("CDREGY672").AsString() + "=77;");

    // A refused load raises the server's message for the caller to show; nothing is
    // shown here and nothing is loaded.
    double other = dtData;
    m_dialogs.ClearTrace();
    try {
        getInformacoes(m_net, "99", other);
        ADD_FAILURE() << "company 99 loaded";
    } catch (const ERefusedByServer& e) {
        EXPECT_EQ(e.Method(), "getInformacoes");
        EXPECT_STRNE(e.what(), "");
    }
    EXPECT_EQ(m_dialogs.Trace(), "");
}

TEST_F(TOutrasInfServerTest, NumberingRepliesAreNumbersEachOneNew)
{
    const double a = getPrxOutrasInf(m_net);
    const double b = getPrxOutrasInf(m_net);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_GT(getPrxContasOutrasInf(m_net), 0);
    EXPECT_EQ(m_dialogs.Trace(), "");
}

TEST_F(TOutrasInfServerTest, NothingPendingMakesNoCallAndShowsNoAnimation)
{
    TClientDataSet cds("cdsOutrasInf");
    LoadLines(cds);
    m_server.Stop();  // a call would fail now
    EnviaAlteracoes(m_net, cds, "setOutrasInf");
    EXPECT_EQ(m_dialogs.Trace(), "");
    EXPECT_EQ(ShowAviDepth(), 0);
}

TEST_F(TOutrasInfServerTest, AFailedSendKeepsItsChangeForTheNextSendOnceTheServerIsBack)
{
    TClientDataSet cds("cdsOutrasInf");
    LoadLines(cds);
    SetType(cds, 1, "V", 10.5);
    ASSERT_EQ(cds.ChangeCount(), 1);

    // The server stops while the connection is open: no usable answer, whose
    // detail names the address.
    m_server.Stop();
    try {
        EnviaAlteracoes(m_net, cds, "setOutrasInf");
        ADD_FAILURE() << "sent to a stopped server";
    } catch (const ENoServerAnswer& e) {
        EXPECT_EQ(e.Method(), "setOutrasInf");
        EXPECT_EQ(std::string(e.what()).rfind("Servidor de aplicação indisponível em 127.0.0.1:", 0), 0u) << e.what();
    }
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(m_dialogs.Trace(), "BusyStart;BusyStop;");
    EXPECT_EQ(ShowAviDepth(), 0);

    // It comes back (on a new port, which the configuration now names).
    m_server.Start();
    PointAt(m_server.Port());
    SetType(cds, 2, "V", 20.25);
    EXPECT_EQ(cds.ChangeCount(), 2);
    EnviaAlteracoes(m_net, cds, "setOutrasInf");
    EXPECT_EQ(cds.ChangeCount(), 0);
    EXPECT_EQ(m_dialogs.Trace(), "BusyStart;BusyStop;BusyStart;BusyStop;");

    cds.First();
    const std::string first = cds.FieldByName("CDREGY672").AsString();
    cds.Next();
    const std::string second = cds.FieldByName("CDREGY672").AsString();
    EXPECT_EQ(StoredValues(), first + "=10,5;" + second + "=20,25;");
}

// Replies the real server does not give, each told apart as a refusal (final) or
// as no usable answer (the change may go again): nothing is shown, the change log
// stays, the busy animation is taken down and the host's log has the detail.
struct TReplyCase {
    const char* Name;
    TScriptReplyMaker Reply;
    bool Refusal;
    const char* Logged;                                         // inside the log line
    const char* Shown = "Linha 5: alterada por outro usuário";  // a refusal's text for the user
};

ger_test::TScriptReply ResultReply(const json::value& value)
{
    return {json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"value", value}}}})};
}

const TReplyCase kReplies[] = {
    {"Refusal",
     [] {
         return ResultReply(json::object{{"ok", false}, {"message", "Linha 5: alterada por outro usuário"}});
     },
     true, "setOutrasInf: recusado pelo servidor de aplicação: Linha 5: alterada por outro usuário"},
    {"RefusalWithoutText",
     [] {
         return ResultReply(json::object{{"ok", false}});
     },
     false, "setOutrasInf: sem resposta utilizável do servidor de aplicação: recusa sem mensagem: {\"ok\":false}"},
    {"NotAnObject", [] { return ResultReply(8); }, false, "resposta fora da forma combinada: 8"},
    {"OkNotABoolean",
     [] {
         return ResultReply(json::object{{"ok", "sim"}});
     },
     false, "resposta fora da forma combinada: {\"ok\":\"sim\"}"},
    {"JsonRpcError",
     [] {
         return ger_test::TScriptReply{json::serialize(json::object{
             {"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", "storage failure"}}}})};
     },
     false, "erro JSON-RPC -32000: storage failure"},
    {"InvalidParams",
     [] {
         return ger_test::TScriptReply{json::serialize(json::object{
             {"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32602}, {"message", "text holds U+0000"}}}})};
     },
     true, "pedido recusado pelo servidor de aplicação: erro JSON-RPC -32602: text holds U+0000",
     "O servidor de aplicação recusou o pedido por não poder lê-lo (setOutrasInf, erro -32602)."},
    {"ConnectionClosed",
     [] {
         ger_test::TScriptReply r;
         r.drop = true;
         return r;
     },
     false, "Servidor de aplicação indisponível em 127.0.0.1:"},
    {"NotJson", [] { return ger_test::TScriptReply{"<html>"}; }, false, "Resposta inválida do servidor de aplicação"},
};

void PrintTo(const TReplyCase& c, std::ostream* os) { *os << c.Name; }

class OutrasInfReplies : public testing::TestWithParam<TReplyCase> {};

TEST_P(OutrasInfReplies, ARefusalIsToldFromNoUsableAnswerAndTheChangeStays)
{
    const TReplyCase& c = GetParam();
    ger_test::TScriptServer server([&](const json::object&) { return c.Reply(); });
    TApplication app;
    TTestDialogs dialogs;
    app.SetDialogs(&dialogs);
    app.Install();
    TConfig cfg;
    cfg.Server.Port = server.Port();
    TConfigScope scope(cfg);
    TNetConnection net(cfg);
    SetupNetOutrasInf(net);
    std::string log;
    SetHostLogSink([&log](std::string_view line) { log += std::string(line) + "\n"; });

    TClientDataSet cds("cdsOutrasInf");
    cds.AddField("CDREGY672", TFieldType::ftFloat);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName("CDREGY672").SetAsFloat(5);
    cds.Post();
    bool refused = false;
    bool noAnswer = false;
    try {
        EnviaAlteracoes(net, cds, "setOutrasInf");
    } catch (const ERefusedByServer& e) {
        refused = true;
        EXPECT_STREQ(e.what(), c.Shown);
    } catch (const ENoServerAnswer& e) {
        noAnswer = true;
        EXPECT_EQ(e.Method(), "setOutrasInf");
    }
    SetHostLogSink({});
    EXPECT_EQ(refused, c.Refusal);
    EXPECT_EQ(noAnswer, !c.Refusal);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(dialogs.Trace(), "BusyStart;BusyStop;");
    EXPECT_EQ(ShowAviDepth(), 0);
    EXPECT_NE(log.find("GER17900: setOutrasInf: "), std::string::npos) << log;
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Data, OutrasInfReplies, testing::ValuesIn(kReplies),
                         [](const testing::TestParamInfo<TReplyCase>& info) { return std::string(info.param.Name); });

// The numbering replies skip the check: a bare number is taken, anything else is
// no usable answer.
TEST(OutrasInfScriptedServerTest, NumberingRepliesAreNotCheckedAndAnythingButANumberIsNoAnswer)
{
    ger_test::TScriptServer server([](const json::object& req) {
        const std::string method(req.at("method").as_string());
        if (method == "getPrxOutrasInf")
            return ResultReply(json::object{{"ok", true}, {"data", 7}});
        return ResultReply(8);
    });
    TConfig cfg;
    cfg.Server.Port = server.Port();
    TConfigScope scope(cfg);
    TNetConnection net(cfg);
    SetupNetOutrasInf(net);
    SetHostLogSink([](std::string_view) {});
    EXPECT_EQ(getPrxContasOutrasInf(net), 8);
    EXPECT_THROW(getPrxOutrasInf(net), ENoServerAnswer);
    SetHostLogSink({});
}

}  // namespace
