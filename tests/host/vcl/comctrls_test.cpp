#include "host/vcl/comctrls.h"

#include "host/vcl/buttonflat.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/menus.h"
#include "host/vcl/stdctrls.h"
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

TEST_F(Pages, PageKeysTurnThePagesAroundAndTheFocusGoesToThePagesFirstControl)
{
    TMaskEdit& header = form.Create<TMaskEdit>("medCdEmpresa");
    header.SetParent(&form);
    for (TMaskEdit* edit : {&dbgPadrao, &dbgContas, &header})
        edit->SetTabStop(true);
    dbgPadrao.SetFocus();
    trace.clear();
    EXPECT_TRUE(form.PressPageKey(true));
    EXPECT_EQ("Changing(tshFolhaDados);dbgPadrao.Exit;Change(tshFormulario);", trace);
    EXPECT_TRUE(dbgContas.Focused());
    EXPECT_TRUE(form.PressPageKey(true));  // around, to the first
    EXPECT_TRUE(dbgPadrao.Focused());
    EXPECT_TRUE(form.PressPageKey(false));
    EXPECT_TRUE(dbgContas.Focused());
    // From outside the pages, the form's page control turns; a disabled page is passed over.
    header.SetFocus();
    tshFolhaDados.SetEnabled(false);
    EXPECT_FALSE(form.PressPageKey(true));
    EXPECT_TRUE(header.Focused());
    tshFolhaDados.SetEnabled(true);
    EXPECT_TRUE(form.PressPageKey(true));
    EXPECT_TRUE(dbgPadrao.Focused());
    // A refusal keeps the page and the focus.
    allow = false;
    EXPECT_FALSE(form.PressPageKey(true));
    EXPECT_EQ(&tshFolhaDados, pgcPadrao.ActivePage());
}

TEST_F(Pages, AltAndTheMarkedLetterFocusALabelsControlOrTurnToAPage)
{
    TLabel& lblEmpresa = form.Create<TLabel>("lblEmpresa");
    TMaskEdit& medCdEmpresa = form.Create<TMaskEdit>("medCdEmpresa");
    lblEmpresa.SetParent(&form);
    medCdEmpresa.SetParent(&form);
    lblEmpresa.SetCaption("&Empresa");
    tshFolhaDados.SetCaption("Folha de &Dados");
    tshFormulario.SetCaption("Con&tas Cont\u00e1beis");
    for (TMaskEdit* edit : {&dbgPadrao, &dbgContas, &medCdEmpresa})
        edit->SetTabStop(true);
    dbgPadrao.SetFocus();
    // Without its control the label has no accelerator.
    EXPECT_FALSE(form.HasAcceleratorKey(U'e'));
    lblEmpresa.SetFocusControl(&medCdEmpresa);
    const struct {
        char32_t letter;
        bool taken;
        const char* focused;
    } cases[] = {
        {U'e', true, "medCdEmpresa"}, {U'T', true, "dbgContas"},  {U'd', true, "dbgPadrao"},
        {U'x', false, "dbgPadrao"},   {U'a', false, "dbgPadrao"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.letter));
        EXPECT_EQ(form.HasAcceleratorKey(c.letter), c.taken);
        EXPECT_EQ(form.PressAccelerator(c.letter), c.taken);
        ASSERT_NE(form.ActiveControl(), nullptr);
        EXPECT_EQ(form.ActiveControl()->Name(), c.focused);
    }
    // A disabled control's label does not take its letter.
    medCdEmpresa.SetEnabled(false);
    EXPECT_FALSE(form.PressAccelerator(U'e'));
    EXPECT_EQ("Empresa", StripAccel(lblEmpresa.Caption()));
    EXPECT_EQ("A & B", StripAccel("A && B"));
    EXPECT_FALSE(IsAccel(U'b', "A && B"));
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
