#include "data/outrasinfserver.h"

#include "host/config/config.h"
#include "host/nor/consiste.h"
#include "host/nor/showavi.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "tests/host/net/script_server.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

namespace json = boost::json;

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
    TScriptedDialogs m_dialogs;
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

    // A refused load shows the server's message and aborts; nothing is loaded.
    double other = dtData;
    EXPECT_THROW(getInformacoes(m_net, "99", other), EAbort);
    EXPECT_NE(m_dialogs.Trace().find("Error("), std::string::npos) << m_dialogs.Trace();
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

    // The server stops while the connection is open.
    m_server.Stop();
    try {
        EnviaAlteracoes(m_net, cds, "setOutrasInf");
        ADD_FAILURE() << "sent to a stopped server";
    } catch (const ENetError& e) {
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

// Replies the real server does not give: a refused save and numbering replies that
// are not bare numbers.
TEST(OutrasInfScriptedServerTest, RefusalsAbortKeepTheLogAndNumbersAreNotChecked)
{
    using namespace ger_test;
    TScriptServer server([](const json::object& req) {
        const std::string method(req.at("method").as_string());
        json::value value;
        if (method == "setOutrasInf")
            value = json::object{{"ok", false}, {"message", "Linha 5: alterada por outro usuário"}};
        else if (method == "getPrxOutrasInf")
            value = json::object{{"ok", true}, {"data", 7}};
        else
            value = 8;
        return TScriptReply{
            json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"value", value}}}})};
    });
    TApplication app;
    TScriptedDialogs dialogs;
    app.SetDialogs(&dialogs);
    app.Install();
    TConfig cfg;
    cfg.Server.Port = server.Port();
    TConfigScope scope(cfg);
    TNetConnection net(cfg);
    SetupNetOutrasInf(net);

    EXPECT_EQ(getPrxContasOutrasInf(net), 8);
    EXPECT_THROW(getPrxOutrasInf(net), EServerReply);

    TClientDataSet cds("cdsOutrasInf");
    cds.AddField("CDREGY672", TFieldType::ftFloat);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName("CDREGY672").SetAsFloat(5);
    cds.Post();
    EXPECT_THROW(EnviaAlteracoes(net, cds, "setOutrasInf"), EAbort);
    EXPECT_EQ(cds.ChangeCount(), 1);
    EXPECT_EQ(dialogs.Trace(), "BusyStart;Error(Linha 5: alterada por outro usuário);BusyStop;");
    EXPECT_EQ(ShowAviDepth(), 0);
}

}  // namespace
