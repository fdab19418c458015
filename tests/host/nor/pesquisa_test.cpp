/*
 * Checks how a search call splits its text into caption and not-found message, and how the user's
 * pick or cancellation comes back. Answers are queued beforehand and consumed one per search.
 */
#include "host/nor/pesquisa.h"

#include "host/db/datasource.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

namespace {

class PesquisarTest : public testing::Test {
protected:
    PesquisarTest()
    {
        app.SetDialogs(&dialogs);
        app.Install();
    }
    TTestDialogs dialogs;
    TApplication app;
    TDataSource source;
};

TEST_F(PesquisarTest, SplitsCaptionAndNotFoundTextAndReportsThePick)
{
    dialogs.QueueSearch(TScriptedDialogs::PickCurrent());
    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    EXPECT_TRUE(Pesquisar(source, "Conta Contábil|Conta Contábil não cadastrada.", false, true));
    // With the last argument false the not-found text is withheld, so the trace ends in a bare
    // bar; "Empresas", having no bar, ends the same way.
    EXPECT_FALSE(Pesquisar(source, "Conta Contábil|Conta Contábil não cadastrada.", false, false));
    EXPECT_FALSE(Pesquisar(source, "Empresas", false, true));
    EXPECT_EQ(dialogs.Trace(), "Search(Conta Contábil|Conta Contábil não cadastrada.);"
                               "Search(Conta Contábil|);Search(Empresas|);");
}

TEST_F(PesquisarTest, GivingUpAbandonsTheOperationOnlyWhenAsked)
{
    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    // The third argument turns a cancelled search into EAbort; a pick still returns true.
    EXPECT_THROW(Pesquisar(source, "Conta Contábil|x", true, true), EAbort);
    dialogs.QueueSearch(TScriptedDialogs::PickCurrent());
    EXPECT_TRUE(Pesquisar(source, "Conta Contábil|x", true, true));
}

}  // namespace
