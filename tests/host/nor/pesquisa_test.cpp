#include "host/nor/pesquisa.h"

#include "host/db/datasource.h"
#include "host/vcl/forms.h"
#include "host/vcl/sysutils.h"
#include "tests/host/nor/recording_dialogs.h"

#include <gtest/gtest.h>

namespace {

class PesquisarTest : public testing::Test {
protected:
    PesquisarTest()
    {
        app.SetDialogs(&dialogs);
        app.Install();
    }
    TRecordingDialogs dialogs;
    TApplication app;
    TDataSource source;
};

TEST_F(PesquisarTest, SplitsCaptionAndNotFoundTextAndReportsThePick)
{
    dialogs.searchAnswers = {true, false};
    EXPECT_TRUE(Pesquisar(source, "Conta Contábil|Conta Contábil não cadastrada.", false, true));
    EXPECT_FALSE(Pesquisar(source, "Conta Contábil|Conta Contábil não cadastrada.", false, false));
    EXPECT_FALSE(Pesquisar(source, "Empresas", false, true));
    EXPECT_EQ(dialogs.trace, "Search(Conta Contábil|Conta Contábil não cadastrada.);"
                             "Search(Conta Contábil|);Search(Empresas|);");
}

TEST_F(PesquisarTest, GivingUpAbandonsTheOperationOnlyWhenAsked)
{
    dialogs.searchAnswers = {false};
    EXPECT_THROW(Pesquisar(source, "Conta Contábil|x", true, true), EAbort);
    dialogs.searchAnswers = {true};
    EXPECT_TRUE(Pesquisar(source, "Conta Contábil|x", true, true));
}

}  // namespace
