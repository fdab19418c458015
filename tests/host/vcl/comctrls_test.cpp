#include "host/vcl/comctrls.h"

#include "host/vcl/buttonflat.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/menus.h"
#include "host/vcl/sysutils.h"

#include <gtest/gtest.h>

namespace {

struct Pages : ::testing::Test {
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TPageControl& pgcPadrao = form.Create<TPageControl>("pgcPadrao");
    TTabSheet& tshFolhaDados = form.Create<TTabSheet>("tshFolhaDados");
    TTabSheet& tshFormulario = form.Create<TTabSheet>("tshFormulario");
    TMaskEdit& dbgPadrao = form.Create<TMaskEdit>("dbgPadrao");
    TMaskEdit& dbgContas = form.Create<TMaskEdit>("dbgContas");
    std::string trace;
    bool allow = true;

    Pages()
    {
        pgcPadrao.SetParent(&form);
        tshFolhaDados.SetPageControl(&pgcPadrao);
        tshFormulario.SetPageControl(&pgcPadrao);
        tshFormulario.SetCaption("Contas Contábeis");
        dbgPadrao.SetParent(&tshFolhaDados);
        dbgContas.SetParent(&tshFormulario);
        pgcPadrao.OnChanging = [this](TObject&, bool& allowChange) {
            trace += "Changing(" + pgcPadrao.ActivePage()->Name() + ");";
            allowChange = allow;
        };
        pgcPadrao.OnChange = [this](TObject&) { trace += "Change(" + pgcPadrao.ActivePage()->Name() + ");"; };
        dbgPadrao.OnExit = [this](TObject&) { trace += "dbgPadrao.Exit;"; };
        form.Show();
    }
};

TEST_F(Pages, UserChangeFiresChangingThenChange)
{
    EXPECT_EQ(&tshFolhaDados, pgcPadrao.ActivePage());  // the first page added
    EXPECT_TRUE(pgcPadrao.SelectPage(tshFormulario));
    EXPECT_EQ("Changing(tshFolhaDados);Change(tshFormulario);", trace);
    EXPECT_EQ(1, pgcPadrao.ActivePageIndex());
    EXPECT_TRUE(dbgContas.Showing());
    EXPECT_FALSE(dbgPadrao.Showing());
}

TEST_F(Pages, DisabledPageIsRefusedWithoutEvents)
{
    tshFormulario.SetEnabled(false);
    EXPECT_FALSE(pgcPadrao.SelectPage(tshFormulario));
    EXPECT_EQ("", trace);
    EXPECT_EQ(&tshFolhaDados, pgcPadrao.ActivePage());
}

TEST_F(Pages, ChangingHandlerCanRefuse)
{
    allow = false;
    EXPECT_FALSE(pgcPadrao.SelectPage(tshFormulario));
    EXPECT_EQ("Changing(tshFolhaDados);", trace);
    EXPECT_EQ(&tshFolhaDados, pgcPadrao.ActivePage());
}

TEST_F(Pages, ChangeByCodeFiresNoEventsEvenForADisabledPage)
{
    tshFormulario.SetEnabled(false);
    EXPECT_TRUE(pgcPadrao.SetActivePage(&tshFormulario));
    EXPECT_TRUE(pgcPadrao.SetActivePage(&tshFormulario));
    EXPECT_EQ("", trace);
    EXPECT_EQ(&tshFormulario, pgcPadrao.ActivePage());
}

TEST_F(Pages, FocusLeavesThePageBeingHidden)
{
    dbgPadrao.SetFocus();
    EXPECT_TRUE(pgcPadrao.SelectPage(tshFormulario));
    EXPECT_EQ("Changing(tshFolhaDados);dbgPadrao.Exit;Change(tshFormulario);", trace);
    EXPECT_EQ(&pgcPadrao, form.ActiveControl());
}

TEST_F(Pages, RefusedExitKeepsThePage)
{
    dbgPadrao.SetFocus();
    dbgPadrao.OnExit = [this](TObject&) {
        trace += "dbgPadrao.Exit;";
        Abort();
    };
    EXPECT_THROW(pgcPadrao.SelectPage(tshFormulario), EAbort);
    EXPECT_EQ("Changing(tshFolhaDados);dbgPadrao.Exit;", trace);
    EXPECT_EQ(&tshFolhaDados, pgcPadrao.ActivePage());
    EXPECT_EQ(&dbgPadrao, form.ActiveControl());
}

TEST_F(Pages, PageOfAnotherControlIsRefused)
{
    TPageControl& other = form.Create<TPageControl>("other");
    TTabSheet& sheet = form.Create<TTabSheet>("sheet");
    sheet.SetPageControl(&other);
    EXPECT_THROW(pgcPadrao.SetActivePage(&sheet), EInvalidOperation);
    EXPECT_FALSE(pgcPadrao.SelectPage(sheet));
}

TEST(ButtonFlat, ButtonAndMenuEntryKeepSeparateStates)
{
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    auto& sbtIncluir = form.Create<TButtonFlat>("sbtIncluir");
    auto& mniIncluir = form.Create<TMenuItem>("mniIncluir");
    sbtIncluir.SetParent(&form);
    sbtIncluir.SetMenuItem(&mniIncluir);
    form.Show();
    std::string clicks;
    sbtIncluir.OnClick = [&](TObject&) { clicks += "button;"; };
    mniIncluir.OnClick = [&](TObject&) { clicks += "menu;"; };
    sbtIncluir.SetEnabled(false);
    EXPECT_TRUE(mniIncluir.Enabled());
    EXPECT_FALSE(sbtIncluir.Click());
    EXPECT_TRUE(mniIncluir.Click());
    mniIncluir.SetVisible(false);
    EXPECT_FALSE(mniIncluir.Click());
    sbtIncluir.SetEnabled(true);
    EXPECT_TRUE(sbtIncluir.Click());
    EXPECT_EQ("menu;button;", clicks);
}

}  // namespace
