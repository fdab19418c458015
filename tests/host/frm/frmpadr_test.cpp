/*
 * Checks the base screen from the outside: which handler each button, menu item, grid, page
 * control and data source reaches, and what the standard commands do to the bound record set. A
 * derived screen writes handler names to a static trace to prove the binding, while the other
 * tests use the base screen itself. Dialogs are scripted, so an answer is queued before the click
 * that will ask for it, and the dialog trace is compared at the end.
 */
#include "host/frm/frmpadr.h"

#include "host/db/clientdataset.h"
#include "host/vcl/mask.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

namespace {

// A derived screen that records which of its handlers ran, then chains to the base.
class TTraceScreen : public TfrmPadrao {
public:
    using TfrmPadrao::TfrmPadrao;
    // Outlives the screen, which closing destroys.
    static inline std::string trace;

    // Notes the call before chaining, so the trace shows that the derived override was reached
    // first.
    void FormCreate(TObject& sender) override
    {
        trace += "FormCreate;";
        TfrmPadrao::FormCreate(sender);
    }
    // Has to chain: the base handler is what sets the action to caFree, which makes closing
    // destroy the screen.
    void FormClose(TObject& sender, TCloseAction& action) override
    {
        trace += "FormClose;";
        TfrmPadrao::FormClose(sender, action);
    }
    // From here on the overrides do not call the base, so a click leaves its mark in the trace
    // without opening a dialog or touching a record set.
    void pgcPadraoChange(TObject&) override { trace += "pgcPadraoChange;"; }
    void dbgPadraoKeyDown(TObject&, TWord& key, TShiftState) override
    {
        trace += "dbgPadraoKeyDown(" + std::to_string(key) + ");";
    }
    void dtsPadraoStateChange(TDataSource&) override { trace += "dtsPadraoStateChange;"; }
    void sbtIncluirClick(TObject&) override { trace += "Incluir;"; }
    void sbtAlterarClick(TObject&) override { trace += "Alterar;"; }
    void sbtExcluirClick(TObject&) override { trace += "Excluir;"; }
    void sbtConfirmarClick(TObject&) override { trace += "Confirmar;"; }
    void sbtCancelarClick(TObject&) override { trace += "Cancelar;"; }
    void sbtVerificarClick(TObject&) override { trace += "Verificar;"; }
    void sbtLocalizarClick(TObject&) override { trace += "Localizar;"; }
};

// Provides an installed application with scripted dialogs and a main window already in place, so
// the screens under test are not the first form.
class BaseScreen : public testing::Test {
protected:
    BaseScreen()
    {
        // The dialog service is set before any form is made, because creating the base screen
        // without one raises.
        app.SetDialogs(&dialogs);
        app.Install();
        app.CreateForm<TForm>();  // the host's main window
    }
    // Declared before app so that it is destroyed after it; the application holds a pointer to it.
    TTestDialogs dialogs;
    TApplication app;
};

TEST_F(BaseScreen, BindsEveryEventToTheHandlerOfItsNameInTheDerivedScreen)
{
    // The trace is static and would keep entries from an earlier screen. Clearing it has to come
    // before CreateForm, which already records FormCreate.
    TTraceScreen::trace.clear();
    auto& screen = app.CreateForm<TTraceScreen>();
    screen.Show();
    for (TButtonFlat* button : {screen.sbtIncluir, screen.sbtAlterar, screen.sbtExcluir, screen.sbtConfirmar,
                                screen.sbtCancelar, screen.sbtVerificar, screen.sbtLocalizar})
        button->Click();
    // The menu items share the handlers of their buttons, hence the second "Excluir;Localizar;" in
    // the expected trace.
    screen.mniExcluir->Click();
    screen.mniLocalizar->Click();
    screen.pgcPadrao->SelectPage(*screen.tshFormulario);
    TWord key = VK_DOWN;
    // Fires the grid's event directly with the key; VK_DOWN appears as 40 in the trace.
    screen.dbgPadrao->OnKeyDown(*screen.dbgPadrao, key, ssNone);
    TClientDataSet data("cdsTeste");
    data.AddField("CODIGO", TFieldType::ftFloat);
    screen.dtsPadrao->SetDataSet(&data);
    // Opening the bound set is what moves its state, and the trace holds one state change for it.
    data.CreateDataSet();
    // The screen no longer exists after this, so the trace is read from the class and the
    // reference must not be used again.
    app.Dispatch([&] { screen.Close(); });
    EXPECT_EQ(TTraceScreen::trace, "FormCreate;Incluir;Alterar;Excluir;Confirmar;Cancelar;Verificar;Localizar;"
                                   "Excluir;Localizar;pgcPadraoChange;dbgPadraoKeyDown(40);dtsPadraoStateChange;"
                                   "FormClose;");
}

TEST_F(BaseScreen, ClosingDestroysTheScreen)
{
    auto& screen = app.CreateForm<TfrmPadrao>();
    screen.SetName("frmTeste");
    // Starts from a different action so that caFree can only have come from the handler.
    TCloseAction action = TCloseAction::caHide;
    screen.FormClose(screen, action);
    EXPECT_EQ(action, TCloseAction::caFree);
    // The direct call above merely chose the action and left the screen alive; this is the real
    // close. Afterwards the screen is looked up by name because its reference is dead.
    app.Dispatch([&] { screen.Close(); });
    EXPECT_EQ(app.FindComponent("frmTeste"), nullptr);
}

TEST_F(BaseScreen, CreationNeedsADialogService)
{
    app.SetDialogs(nullptr);
    EXPECT_THROW(app.CreateForm<TfrmPadrao>(), EInvalidOperation);
}

// Walks one record through insert, edit, cancel and delete. Both answers are tried on each
// confirmation: No must leave everything as it was, Yes must carry the command out.
TEST_F(BaseScreen, CommandsActOnTheGridRowsAndAskBeforeDeletingOrCancelling)
{
    auto& screen = app.CreateForm<TfrmPadrao>();
    screen.Show();
    TClientDataSet data("cdsTeste");
    data.AddField("NOME", TFieldType::ftString, 10);
    screen.dtsPadrao->SetDataSet(&data);
    data.CreateDataSet();

    screen.sbtIncluir->Click();
    data.FieldByName("NOME").SetAsString("um");
    screen.sbtConfirmar->Click();
    EXPECT_EQ(data.RecordCount(), 1);

    screen.sbtAlterar->Click();
    data.FieldByName("NOME").SetAsString("dois");
    // With No the set stays in edit and the typed "dois" is still pending, so the second attempt
    // has something to cancel.
    dialogs.QueueConfirm(TModalResult::mrNo);
    screen.sbtCancelar->Click();
    EXPECT_EQ(data.State(), dsEdit);
    dialogs.QueueConfirm(TModalResult::mrYes);
    screen.sbtCancelar->Click();
    EXPECT_EQ(data.State(), dsBrowse);
    // Cancelling brings back the posted value.
    EXPECT_EQ(data.FieldByName("NOME").AsString(), "um");

    dialogs.QueueConfirm(TModalResult::mrNo);
    screen.sbtExcluir->Click();
    EXPECT_EQ(data.RecordCount(), 1);
    dialogs.QueueConfirm(TModalResult::mrYes);
    screen.sbtExcluir->Click();
    EXPECT_EQ(data.RecordCount(), 0);

    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    screen.sbtLocalizar->Click();
    // The full dialog trace also proves what is absent: inserting, altering and confirming ask
    // nothing. Each question appears twice, once for No and once for Yes.
    EXPECT_EQ(dialogs.Trace(), "Confirm(Cancelar operação?);Confirm(Cancelar operação?);"
                               "Confirm(Confirma exclusão?);Confirm(Confirma exclusão?);"
                               "Search(Localizar|Nenhum registro encontrado.);");
}

}  // namespace

namespace {

// After Insert or Edit the user types into the row: a keyboard left on the page
// tabs goes to the page's grid; a focus in another edit stays where it is.
TEST_F(BaseScreen, InsertAndEditPutTheKeyboardFromTheTabsIntoThePagesGrid)
{
    auto& screen = app.CreateForm<TfrmPadrao>();
    // An edit outside the page control, used at the end as a focus that must not be taken away.
    TMaskEdit& other = screen.Create<TMaskEdit>("medOutro");
    other.SetParent(&screen);
    screen.Show();
    TClientDataSet data("cdsTeste");
    data.AddField("NOME", TFieldType::ftString, 10);
    screen.dtsPadrao->SetDataSet(&data);
    data.CreateDataSet();

    // Puts the keyboard on the tabs, the one starting point in this test from which the command
    // should move it into the grid.
    app.Dispatch([&] { screen.pgcPadrao->SetFocus(); });
    screen.sbtIncluir->Click();
    EXPECT_EQ(screen.ActiveControl(), screen.dbgPadrao);
    screen.sbtConfirmar->Click();

    app.Dispatch([&] { screen.pgcPadrao->SetFocus(); });
    // The menu item must move the focus just as the buttons do.
    screen.mniAlterar->Click();
    EXPECT_EQ(screen.ActiveControl(), screen.dbgPadrao);
    screen.sbtConfirmar->Click();

    app.Dispatch([&] { other.SetFocus(); });
    // The focus starts in the other edit this time, so Edit must leave it there.
    screen.sbtAlterar->Click();
    EXPECT_EQ(screen.ActiveControl(), &other);
}

}  // namespace
