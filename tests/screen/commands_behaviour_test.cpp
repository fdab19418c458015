// The commands of GER17900 on both pages: Insert, Edit, Delete, Cancel, Confirm and
// Verify, with their questions and the adjustment after a reload.
#include "tests/screen/screen_behaviour.h"

namespace {

class Commands : public ScreenBehaviour {
protected:
    void Click(TButtonFlat* button)
    {
        Do([&] { button->Click(); });
    }
    void Handler(void (TfrmOutrasInf::*handler)(TObject&))
    {
        Do([&] { (screen->*handler)(*screen); });
    }
    void MoveToLine(double code)
    {
        Do([&] { ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", code)); });
    }
};

TEST_F(Commands, OnTheGridPageLinesAreEditedCancelledConfirmedAndDeletedButNeverInserted)
{
    AcceptHeader("01", "2015");
    Calls();
    const int lines = screen->cdsOutrasInf->RecordCount();
    Handler(&TfrmOutrasInf::sbtIncluirClick);
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");

    MoveToLine(2);
    Click(screen->sbtAlterar);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "edit");
    Do([&] { screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(0); });
    // A refused post keeps the line in editing and Confirm and Cancel on.
    Click(screen->sbtConfirmar);
    EXPECT_EQ(Dialogs(), "Error(Valor deve ser informado.);");
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "edit");
    EXPECT_TRUE(screen->sbtConfirmar->Enabled());
    EXPECT_TRUE(screen->sbtCancelar->Enabled());

    // No to the question: the edit goes on, and the enabling is computed again.
    screen->sbtConfirmar->SetEnabled(false);
    dialogs.QueueConfirm(TModalResult::mrNo);
    Click(screen->sbtCancelar);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "edit");
    EXPECT_TRUE(screen->sbtConfirmar->Enabled());
    dialogs.QueueConfirm(TModalResult::mrYes);
    Click(screen->sbtCancelar);
    EXPECT_EQ(Dialogs(), "Confirm(Cancelar operação?);Confirm(Cancelar operação?);");
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 150000);
    EXPECT_EQ(Calls(), "");

    Click(screen->sbtAlterar);
    Do([&] { screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(151000); });
    Click(screen->sbtConfirmar);
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    EXPECT_FALSE(screen->sbtConfirmar->Enabled());
    EXPECT_TRUE(screen->sbtAlterar->Enabled());

    // Delete is a command of the accounts page; its handler still asks and deletes.
    dialogs.QueueConfirm(TModalResult::mrNo);
    Handler(&TfrmOutrasInf::sbtExcluirClick);
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    dialogs.QueueConfirm(TModalResult::mrYes);
    Handler(&TfrmOutrasInf::sbtExcluirClick);
    EXPECT_EQ(Dialogs(), "Confirm(Confirma exclusão?);Confirm(Confirma exclusão?);");
    EXPECT_EQ(Calls(), "setOutrasInf(delete 2);");
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines - 1);
}

TEST_F(Commands, OnTheAccountsPageTheCommandsActOnTheAccounts)
{
    AcceptHeader("01", "2015");
    MoveToLine(5);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    Calls();
    Click(screen->sbtAlterar);
    EXPECT_EQ(StateOf(*screen->cdsContas), "edit");
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Click(screen->sbtCancelar);
    Click(screen->sbtIncluir);
    EXPECT_EQ(StateOf(*screen->cdsContas), "insert");
    EXPECT_EQ(screen->cdsContas->RecordCount(), 3);
    dialogs.QueueConfirm(TModalResult::mrYes);
    Click(screen->sbtCancelar);
    EXPECT_EQ(screen->cdsContas->RecordCount(), 2);
    EXPECT_EQ(Dialogs(), "Confirm(Cancelar operação?);Confirm(Cancelar operação?);");
    EXPECT_EQ(Calls(), "");
}

TEST_F(Commands, VerifyOnTheGridPageReloadsAndAdjustsOnlyAfter2018)
{
    AcceptHeader("01", "2018");
    Calls();
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), 1);

    AcceptHeader("02", "2019");
    Calls();
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes;setOutrasInf(update 18);");
    EXPECT_EQ(Codes().substr(Codes().rfind(',') + 1), "18");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), screen->cdsOutrasInf->RecordCount());
    // Verify takes neither the header's year nor a check: dtData stays the accepted one.
    screen->medRef->SetText("2015");
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_EQ(dtData, EncodeDate(2019, 12, 31));
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Commands, VerifyOnTheAccountsPageReloadsTheAccountsThenWalksFromTheCurrentLine)
{
    AcceptHeader("02", "2019");
    MoveToLine(6);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    Calls();
    const int start = screen->cdsOutrasInf->RecNo();
    // Verify is a grid command, off on this page; its handler still knows the page.
    EXPECT_FALSE(screen->sbtVerificar->Enabled());
    Handler(&TfrmOutrasInf::sbtVerificarClick);
    // The accounts again; the first move reaches a line without accounts, which
    // brings the lines back; line 18, the last, is posted in each pass that finds it
    // current.
    std::string expected = "getContasInf;getContasInf;";
    for (int i = 0; i < start; ++i)
        expected += "setOutrasInf(update 18);";
    EXPECT_EQ(Calls(), expected);
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), screen->cdsOutrasInf->RecordCount());
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Commands, VerifyKeepsTheLinesWhenTheReloadOrAPendingSendFails)
{
    AcceptHeader("01", "2015");
    Calls();
    const int lines = screen->cdsOutrasInf->RecordCount();
    proxy.Refuse("getInformacoes", "Sem resposta");
    Do([&] { ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 3.0)); });
    Click(screen->sbtVerificar);
    EXPECT_EQ(Dialogs(), "Error(Sem resposta);");
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    EXPECT_EQ(screen->cdsOutrasInfCDREGY672->AsInteger(), 3);

    // A change left pending goes before the reload; while it cannot, nothing reloads.
    proxy.Refuse("setOutrasInf", "Recusado", 2);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(5);
        screen->cdsOutrasInf->Post();
    });
    Click(screen->sbtVerificar);
    EXPECT_EQ(Dialogs(), "Error(Recusado);Error(Recusado);");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_EQ(screen->cdsOutrasInfCDREGY672->AsInteger(), 3);
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes(refused);setOutrasInf(refused);setOutrasInf(refused);setOutrasInf(update 3);"
                       "getInformacoes;");
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 3.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 5);
}

TEST_F(Commands, AStoppedServerIsReportedAndTheChangeStaysPending)
{
    AcceptHeader("01", "2015");
    MoveToLine(3);
    server.Stop();
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(9);
        screen->cdsOutrasInf->Post();
    });
    const std::string shown = Dialogs();
    EXPECT_EQ(shown.rfind("Error(", 0), 0u) << shown;
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 9);
}

}  // namespace
