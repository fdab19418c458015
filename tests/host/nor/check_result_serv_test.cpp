// MensErro and CheckResultServ: what the user sees and how the caller goes on.
#include "host/nor/consiste.h"

#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "tests/support/test_dialogs.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace {

// Installs an application with scripted dialogs. The dialogs are declared before the application
// that is pointed at them, so they are destroyed after it.
class ConsisteDialogs : public testing::Test {
protected:
    ConsisteDialogs()
    {
        app.SetDialogs(&dialogs);
        app.Install();
    }
    TTestDialogs dialogs;
    TApplication app;
};

// The abort comes after the text was shown: both calls leave their text in the trace, though the
// first one throws.
TEST_F(ConsisteDialogs, MensErroShowsThenAbortsOnlyWhenAsked)
{
    EXPECT_THROW(MensErro("Empresa não cadastrada.", true), EAbort);
    MensErro("Aviso", false);
    EXPECT_EQ(dialogs.Trace(), "Error(Empresa não cadastrada.);Error(Aviso);");
}

// The payload is the data member alone, without its envelope. A null data and an absent one both
// give null, and no dialog appears.
TEST_F(ConsisteDialogs, CheckResultServReturnsThePayloadOfAnAcceptedReply)
{
    const auto reply = boost::json::parse(R"({"ok":true,"data":{"fields":[],"rows":[]}})");
    EXPECT_EQ(CheckResultServ(reply, true, 0), boost::json::parse(R"({"fields":[],"rows":[]})"));
    EXPECT_TRUE(CheckResultServ(boost::json::parse(R"({"ok":true,"data":null})"), true, 0).is_null());
    EXPECT_TRUE(CheckResultServ(boost::json::parse(R"({"ok":true})"), true, 0).is_null());
    EXPECT_EQ(dialogs.Trace(), "");
}

// The flag decides how a refusal ends, by EAbort or by a null result. The message is shown once in
// either case, hence twice in the trace.
TEST_F(ConsisteDialogs, CheckResultServShowsARefusalAndAbandonsSilently)
{
    const auto refusal = boost::json::parse(R"({"ok":false,"message":"Linha 3 alterada por outro usuário."})");
    EXPECT_THROW(CheckResultServ(refusal, true, 0), EAbort);
    EXPECT_TRUE(CheckResultServ(refusal, false, 0).is_null());
    EXPECT_EQ(dialogs.Trace(),
              "Error(Linha 3 alterada por outro usuário.);Error(Linha 3 alterada por outro usuário.);");
}

TEST_F(ConsisteDialogs, CheckResultServRefusesMalformedRepliesAsErrors)
{
    // The ok member must be a real JSON boolean, so 1 and "true" are turned down even with data
    // present. A refusal without a message text is malformed too, since there would be nothing to
    // show.
    for (const char* text : {R"(null)", R"(42)", R"("ok")", R"([true])", R"({})", R"({"ok":1,"data":null})",
                             R"({"ok":"true","data":null})", R"({"ok":false})", R"({"ok":false,"message":7})"}) {
        EXPECT_THROW(CheckResultServ(boost::json::parse(text), true, 0), EServerReply) << text;
    }
    // The text is the user's; the detail, for the log, quotes the reply cut short: a
    // malformed reply may carry a whole packet.
    boost::json::object big{{"ok", "sim"}, {"data", std::string(5000, 'x')}};
    try {
        CheckResultServ(big, true, 0);
        FAIL() << "accepted";
    } catch (const EServerReply& e) {
        EXPECT_STREQ(e.what(), "O servidor de aplicação deu uma resposta inválida.");
        // The reply holds 5000 characters of data, so a detail below 400 proves the cut, while the
        // leading ok member must survive it.
        EXPECT_LT(e.Detail().size(), 400u);
        EXPECT_NE(e.Detail().find("\"ok\":\"sim\""), std::string::npos) << e.Detail();
    }
    // No dialog was opened for a malformed reply; the exception alone carries the text to the
    // caller.
    EXPECT_EQ(dialogs.Trace(), "");
}

// With no dialog service installed the text has nowhere to be shown, so it must travel in the
// exception.
TEST(MensErroWithoutDialogs, RaisesTheTextSoItIsNotLost)
{
    TApplication app;
    app.Install();
    try {
        MensErro("Valor deve ser informado.", true);
        FAIL() << "MensErro came back";
    } catch (const EAbort&) {
        FAIL() << "silent abort would lose the text";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Valor deve ser informado.");
    }
}

}  // namespace
