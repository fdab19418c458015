// The commands of GER17900 on both pages: Insert, Edit, Delete, Cancel, Confirm and
// Verify, with their questions and the adjustment after a reload.
#include "tests/screen/screen_behaviour.h"

#include <soci/soci.h>

namespace {

constexpr const char* kPendente =
    "Error(O servidor de aplicação não respondeu à gravação das linhas. A alteração continua pendente e será "
    "enviada na próxima gravação.);";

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
    // Verify takes neither the header's year nor a check: dtData stays the accepted
    // one, and the adjustment follows the year the lines are loaded for.
    screen->medRef->SetText("2015");
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes;setOutrasInf(update 18);");
    EXPECT_EQ(dtData, EncodeDate(2019, 12, 31));
    EXPECT_EQ(Dialogs(), "");
}

// A year typed but not accepted never reaches stored lines: with 2015 loaded and
// 2019 typed into the year (the command buttons take no focus), Verify reloads
// 2015 and deletes or renames nothing.
TEST_F(Commands, VerifyDoesNotAdjustTheLinesOfAnEarlierYearWhileALaterOneIsTyped)
{
    AcceptHeader("01", "2015");
    Calls();
    const std::string codes = Codes();
    ASSERT_NE(codes.find(",19"), std::string::npos) << codes;
    Do([&] { screen->ClickControl(*screen->medRef); });
    Do([&] { screen->medRef->SetText("2019"); });
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_EQ(Codes(), codes);
    EXPECT_EQ(dtData, EncodeDate(2015, 12, 31));
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 18.0));
    EXPECT_NE(screen->cdsOutrasInfDSREGY672->AsString(), "Método de Avaliação do Estoque Final");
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

    // No usable answer to the load: the lines stay as well, and the user reads why.
    proxy.Drop("getInformacoes");
    Click(screen->sbtVerificar);
    EXPECT_EQ(Dialogs(), "Error(Não foi possível carregar as linhas: o servidor de aplicação não respondeu. Tente "
                         "novamente com Verificar.);");
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    EXPECT_EQ(screen->cdsOutrasInfCDREGY672->AsInteger(), 3);

    // A change left pending goes before the reload; while it cannot, nothing reloads.
    proxy.Drop("setOutrasInf", 2);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(5);
        screen->cdsOutrasInf->Post();
    });
    Click(screen->sbtVerificar);
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kPendente);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_EQ(screen->cdsOutrasInfCDREGY672->AsInteger(), 3);
    Click(screen->sbtVerificar);
    EXPECT_EQ(Calls(), "getInformacoes(refused);getInformacoes(dropped);setOutrasInf(dropped);setOutrasInf(dropped);"
                       "setOutrasInf(update 3);getInformacoes;");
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
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 9);
}

// ---- closing the screen ------------------------------------------------------------------

constexpr const char* kFechar = "Confirm(Existem alterações não gravadas no servidor. Fechar a tela e descartá-las?);";

class Closing : public Commands {
protected:
    // The user closes the screen's window; true when the screen is gone afterwards.
    bool Close()
    {
        Do([&] { screen->Close(); });
        return frmOutrasInf == nullptr;
    }
    void EditValue(double value)
    {
        Do([&] {
            screen->cdsOutrasInf->Edit();
            screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(value);
        });
    }
    double StoredLine3()
    {
        double value = 0;
        database.Session() << "SELECT VRREGY672EMPR FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = "
                              "'2015-12-31' AND CDREGY672 = 3",
            soci::into(value);
        return value;
    }
};

TEST_F(Closing, ALineBeingEditedIsPostedAndSentAndTheScreenCloses)
{
    AcceptHeader("01", "2015");
    MoveToLine(3);
    Calls();
    EditValue(31);
    EXPECT_TRUE(Close());
    EXPECT_EQ(Calls(), "setOutrasInf(update 3);");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(StoredLine3(), 31);
}

TEST_F(Closing, WhatCannotBeSentIsKeptOnNoAndDiscardedOnYes)
{
    AcceptHeader("01", "2015");
    MoveToLine(3);
    proxy.Drop("setOutrasInf", 3);
    EditValue(32);
    Do([&] { screen->sbtConfirmar->Click(); });
    Dialogs();
    Calls();
    // No: the screen stays as it was, the change still pending.
    dialogs.QueueConfirm(TModalResult::mrNo);
    EXPECT_FALSE(Close());
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kFechar);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 32);
    // Yes: the screen closes and the change is gone.
    dialogs.QueueConfirm(TModalResult::mrYes);
    EXPECT_TRUE(Close());
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kFechar);
    EXPECT_NE(StoredLine3(), 32);
}

// A line whose checks refuse it is kept as moving away would keep it; the user is
// asked, and No leaves it in editing with what was typed.
TEST_F(Closing, ALineItsChecksRefuseIsKeptOrDiscardedByTheAnswer)
{
    AcceptHeader("01", "2015");
    MoveToLine(3);
    Calls();
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfIDTIPO->SetAsString("V");
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(0.001);
    });
    dialogs.QueueConfirm(TModalResult::mrNo);
    EXPECT_FALSE(Close());
    EXPECT_EQ(Dialogs(), "Error(Valor deve ser informado.);" + std::string(kFechar));
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "edit");
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 0.001);
    dialogs.QueueConfirm(TModalResult::mrYes);
    EXPECT_TRUE(Close());
    EXPECT_EQ(Calls(), "");
}

// A refusal while closing drops the refused change and reloads what is stored: the
// screen stays open to show it, nothing is left to ask about, and the next close closes.
TEST_F(Closing, ARefusalWhileClosingLeavesTheReloadedScreenOpen)
{
    AcceptHeader("01", "2015");
    MoveToLine(3);
    Calls();
    EditValue(33);
    proxy.Refuse("setOutrasInf", "Linha 3: recusada.");
    EXPECT_FALSE(Close());
    EXPECT_EQ(Dialogs(), "Error(Linha 3: recusada.\nA alteração das linhas foi descartada; as linhas serão "
                         "recarregadas do servidor.);");
    EXPECT_EQ(Calls(), "setOutrasInf(refused);getInformacoes;");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    EXPECT_TRUE(Close());
    EXPECT_EQ(Dialogs(), "");
}

// On the accounts page an account row being typed is posted with its checks and sent.
TEST_F(Closing, AnAccountBeingTypedIsPostedAndSentAndAnEmptyNewRowLetGo)
{
    AcceptHeader("01", "2015");
    MoveToLine(7);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    Do([&] { screen->sbtIncluir->Click(); });
    Do([&] { screen->cdsContasCDCONTCTBL->SetAsString("111010002"); });
    Calls();
    EXPECT_TRUE(Close());
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(insert 111010002);");
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Closing, ANewAccountRowWithNothingTypedIsLetGo)
{
    AcceptHeader("01", "2015");
    MoveToLine(7);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    Do([&] { screen->sbtIncluir->Click(); });
    Calls();
    EXPECT_TRUE(Close());
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Dialogs(), "");
}

}  // namespace
