// The accounts of GER17900: the account load on the accounts page, the account
// checks, the account save around posts and deletes, the search, and account
// changes left pending by a failed send.
#include "tests/screen/screen_behaviour.h"

#include <set>

namespace {

constexpr int kConta = 1;

constexpr const char* kPendente =
    "Error(O servidor de aplicação não respondeu à gravação das contas contábeis. A alteração continua pendente e "
    "será enviada na próxima gravação.);";

class Accounts : public ScreenBehaviour {
protected:
    // Company 01, 2015, line 7 (type C, three accounts) current and the accounts page shown.
    void ShowLine7Accounts()
    {
        AcceptHeader("01", "2015");
        Do([&] { ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 7.0)); });
        Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
        ASSERT_EQ(Calls(), "getInformacoes;getContasInf;");
        ASSERT_EQ(Dialogs(), "");
    }
    static std::string CodesOf(TClientDataSet& data)
    {
        std::string out;
        for (int row = 0; row < data.RecordCount(); ++row) {
            TDisplayRecord drawing(data, row);
            out += (out.empty() ? "" : ",") + data.FieldByName("CDCONTCTBL").AsString();
        }
        return out;
    }
    std::string AccountCodes() { return CodesOf(*screen->cdsContas); }
    std::string MirrorCodes() { return CodesOf(*screen->cdsContasEspelho); }
    // An account of the chart that line 7 does not hold yet.
    std::string FreeAccount(int skip = 0)
    {
        const std::set<std::string> linked{"111010001", "111020001", "111020002"};
        screen->AbreQryContCtbl("", "T");
        TClientDataSet& chart = screen->qryContCtbl->Query();
        for (chart.First(); !chart.Eof(); chart.Next())
            if (!linked.contains(screen->qryContCtblCDCONTCTBL->AsString()) && skip-- == 0)
                return screen->qryContCtblCDCONTCTBL->AsString();
        return {};
    }
    // The user adds an account with this code and confirms it.
    void AddAccount(const std::string& code)
    {
        Do([&] { screen->sbtIncluir->Click(); });
        Do([&] { screen->cdsContasCDCONTCTBL->SetAsString(code); });
        Do([&] { screen->sbtConfirmar->Click(); });
    }
    void MoveToLine(double code)
    {
        Do([&] { ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", code)); });
    }
};

TEST_F(Accounts, TheAccountsPageShowsTheCurrentLinesAccountsAndFollowsTheLine)
{
    ShowLine7Accounts();
    EXPECT_EQ(AccountCodes(), "111010001,111020001,111020002");
    EXPECT_EQ(MirrorCodes(), AccountCodes());
    EXPECT_EQ(screen->cdsContasNRSEQY672EMPR->AsFloat(), screen->cdsOutrasInfNRSEQUENCIAL->AsFloat());

    // A line with accounts: they show and the page stays.
    MoveToLine(5);
    EXPECT_EQ(Calls(), "getContasInf;");
    EXPECT_EQ(AccountCodes(), "113010001,113010006");
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFormulario);
    // A line without accounts: the empty list loads and the lines come back.
    MoveToLine(8);
    EXPECT_EQ(Calls(), "getContasInf;");
    EXPECT_TRUE(screen->cdsContas->IsEmpty());
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    // On the grid of lines a move calls nothing.
    MoveToLine(9);
    MoveToLine(2);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Accounts, TurningToTheAccountsOfALineWithoutAccountsShowsAnEmptyList)
{
    AcceptHeader("01", "2015");
    MoveToLine(8);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfIDTIPO->SetAsString("A");
        screen->cdsOutrasInf->Post();
    });
    Calls();
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    EXPECT_EQ(Calls(), "getContasInf;");
    EXPECT_TRUE(screen->cdsContas->IsEmpty());
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFormulario);
    EXPECT_TRUE(screen->sbtIncluir->Enabled());
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Accounts, AnAccountIsCheckedInOrderBeforeItTakesANumber)
{
    ShowLine7Accounts();
    const std::string free = FreeAccount();
    const struct {
        std::string code;
        const char* message;
    } refused[] = {
        {"", "Conta Contábil deve ser informada."},
        {"999999999", "Conta Contábil não cadastrada."},
        {"111020001", "Conta Contábil já cadastrada."},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.code);
        AddAccount(r.code);
        EXPECT_EQ(Dialogs(), "Error(" + std::string(r.message) + ");");
        EXPECT_EQ(StateOf(*screen->cdsContas), "insert");
        EXPECT_EQ(screen->ActiveControl(), screen->dbgContas);
        EXPECT_EQ(screen->dbgContas->SelectedField(), screen->cdsContasCDCONTCTBL);
        EXPECT_EQ(screen->cdsContasNRSEQUENCIAL->AsFloat(), 0);
        EXPECT_TRUE(screen->sbtConfirmar->Enabled());
        dialogs.QueueConfirm(TModalResult::mrYes);
        Do([&] { screen->sbtCancelar->Click(); });
        Dialogs();
    }
    EXPECT_EQ(Calls(), "");

    Do([&] { screen->sbtIncluir->Click(); });
    Do([&] {
        screen->cdsContasCDCONTCTBL->SetAsString(free);
        screen->cdsContasNMCONTCTBL->SetAsString("nome digitado");
    });
    Do([&] { screen->sbtConfirmar->Click(); });
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(insert " + free + ");");
    EXPECT_EQ(StateOf(*screen->cdsContas), "browse");
    EXPECT_GT(screen->cdsContasNRSEQUENCIAL->AsFloat(), 0);
    EXPECT_EQ(screen->cdsContasNRSEQY672EMPR->AsFloat(), screen->cdsOutrasInfNRSEQUENCIAL->AsFloat());
    screen->AbreQryContCtbl(free, "");
    EXPECT_EQ(screen->cdsContasNMCONTCTBL->AsString(), screen->qryContCtblNMCONTCTBL->AsString());
    EXPECT_EQ(MirrorCodes(), AccountCodes());
    EXPECT_EQ(stCodigoAntigo, "");
}

TEST_F(Accounts, CodesShowThroughTheAccountMaskAndAreEditedAndStoredAsDigits)
{
    ShowLine7Accounts();
    EXPECT_EQ(screen->dbgContas->CellText(1, kConta), "1.1.1.01.0001");
    EXPECT_EQ(screen->cdsContasCDCONTCTBL->AsString(), "111010001");
    Do([&] {
        screen->dbgContas->ClickCell(1, kConta);
        screen->dbgContas->KeyDown(VK_F2);
    });
    EXPECT_EQ(screen->dbgContas->EditorText(), "111010001");
    Do([&] { screen->dbgContas->KeyDown(VK_ESCAPE); });
    // A code that does not fill the mask shows as stored.
    Do([&] {
        screen->sbtIncluir->Click();
        screen->cdsContasCDCONTCTBL->SetAsString("1110");
    });
    EXPECT_EQ(screen->cdsContasCDCONTCTBL->DisplayText(), "1110");
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Accounts, ATypedCodeShowsItsNameAsTheCellIsLeft)
{
    ShowLine7Accounts();
    const std::string free = FreeAccount();
    Do([&] { screen->sbtIncluir->Click(); });
    Do([&] {
        screen->dbgContas->SetSelectedIndex(kConta - 1);
        for (char c : free)
            screen->dbgContas->KeyPress(static_cast<char32_t>(c));
        screen->dbgContas->KeyDown(VK_RIGHT);
        screen->dbgContas->KeyDown(VK_TAB);
    });
    screen->AbreQryContCtbl(free, "");
    const std::string name = screen->qryContCtblNMCONTCTBL->AsString();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(screen->cdsContasNMCONTCTBL->AsString(), name);
    EXPECT_EQ(StateOf(*screen->cdsContas), "insert");  // shown, not yet stored
    // An unknown code leaves the name empty; the post refuses it as before.
    Do([&] {
        screen->dbgContas->SetSelectedIndex(kConta - 1);
        screen->dbgContas->EnterText("999999999");
        screen->dbgContas->SetSelectedIndex(kConta);
    });
    EXPECT_EQ(screen->cdsContasNMCONTCTBL->AsString(), "");
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Accounts, TheDuplicateTestIgnoresLetterCaseAndSkipsAnUnchangedCode)
{
    Sql("INSERT INTO CONTCTBL (CDCONTCTBL, NMCONTCTBL) VALUES ('ABC1', 'Conta maiúscula')");
    Sql("INSERT INTO CONTCTBL (CDCONTCTBL, NMCONTCTBL) VALUES ('abc1', 'Conta minúscula')");
    ShowLine7Accounts();
    AddAccount("ABC1");
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(insert ABC1);");
    AddAccount("abc1");
    EXPECT_EQ(Dialogs(), "Error(Conta Contábil já cadastrada.);");
    EXPECT_EQ(Calls(), "");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtCancelar->Click(); });

    // An edited row that keeps its code, or gets it back, is no duplicate of itself.
    Do([&] { ASSERT_TRUE(screen->cdsContas->Locate("CDCONTCTBL", std::string("111020001"))); });
    Do([&] { screen->sbtAlterar->Click(); });
    EXPECT_EQ(stCodigoAntigo, "111020001");
    Do([&] {
        screen->cdsContasCDCONTCTBL->SetAsString("111010001");
        screen->cdsContasCDCONTCTBL->SetAsString("111020001");
    });
    Do([&] { screen->sbtConfirmar->Click(); });
    EXPECT_EQ(Dialogs(), "Confirm(Cancelar operação?);");
    EXPECT_EQ(Calls(), "setContasInf(update 111020001);");
    // Another linked row's code is.
    Do([&] { screen->sbtAlterar->Click(); });
    Do([&] { screen->cdsContasCDCONTCTBL->SetAsString("111010001"); });
    Do([&] { screen->sbtConfirmar->Click(); });
    EXPECT_EQ(Dialogs(), "Error(Conta Contábil já cadastrada.);");
    EXPECT_EQ(StateOf(*screen->cdsContas), "edit");
    EXPECT_EQ(Calls(), "");
}

TEST_F(Accounts, ADeleteWithNothingPendingSendsOnlyTheDeletion)
{
    ShowLine7Accounts();
    Do([&] { ASSERT_TRUE(screen->cdsContas->Locate("CDCONTCTBL", std::string("111020001"))); });
    dialogs.QueueConfirm(TModalResult::mrNo);
    Do([&] { screen->sbtExcluir->Click(); });
    EXPECT_EQ(AccountCodes(), "111010001,111020001,111020002");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtExcluir->Click(); });
    EXPECT_EQ(Dialogs(), "Confirm(Confirma exclusão?);Confirm(Confirma exclusão?);");
    EXPECT_EQ(Calls(), "setContasInf(delete 111020001);");
    EXPECT_EQ(AccountCodes(), "111010001,111020002");
    EXPECT_EQ(MirrorCodes(), AccountCodes());
}

TEST_F(Accounts, AChangeLeftPendingGoesWithTheNextPostOrAloneBeforeTheNextDelete)
{
    ShowLine7Accounts();
    const std::string first = FreeAccount(0);
    const std::string second = FreeAccount(1);
    proxy.Drop("setContasInf");
    AddAccount(first);
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 1);
    AddAccount(second);
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(dropped);getPrxContasOutrasInf;setContasInf(insert " +
                           first + ",insert " + second + ");");

    // The row added last is current: it gets another code.
    const std::string third = FreeAccount(2);
    proxy.Drop("setContasInf");
    Do([&] {
        screen->cdsContas->Edit();
        screen->cdsContasCDCONTCTBL->SetAsString(third);
        screen->cdsContas->Post();
    });
    EXPECT_EQ(Dialogs(), kPendente);
    Calls();
    Do([&] { ASSERT_TRUE(screen->cdsContas->Locate("CDCONTCTBL", std::string("111010001"))); });
    // While the pending change cannot go, the delete does not take place.
    const std::string before = AccountCodes();
    proxy.Drop("setContasInf");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtExcluir->Click(); });
    EXPECT_EQ(Dialogs(), "Confirm(Confirma exclusão?);" + std::string(kPendente));
    EXPECT_EQ(Calls(), "setContasInf(dropped);");
    EXPECT_EQ(AccountCodes(), before);
    EXPECT_EQ(screen->cdsContasCDCONTCTBL->AsString(), "111010001");
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 1);
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtExcluir->Click(); });
    EXPECT_EQ(Calls(), "setContasInf(update " + third + ");setContasInf(delete 111010001);");
    EXPECT_EQ(MirrorCodes(), AccountCodes());
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 0);
}

TEST_F(Accounts, APendingChangeIsSentBeforeALoadAndWhenThatFailsLineAndPageStay)
{
    ShowLine7Accounts();
    const std::string free = FreeAccount();
    proxy.Drop("setContasInf", 2);
    AddAccount(free);
    EXPECT_EQ(Dialogs(), kPendente);
    const int line = screen->cdsOutrasInf->RecNo();

    // Another line: the send fails again, and neither line nor page change.
    Do([&] { screen->cdsOutrasInf->Next(); });
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), line);
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFormulario);
    EXPECT_EQ(AccountCodes(), free + ",111010001,111020001,111020002");
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 1);
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(dropped);setContasInf(dropped);");

    // Back to the lines and once more to the accounts: sent first, then loaded.
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFolhaDados)); });
    EXPECT_EQ(Calls(), "");
    proxy.Drop("setContasInf");
    Do([&] { screen->pgcPadrao->SelectPage(*screen->tshFormulario); });
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    EXPECT_EQ(Calls(), "setContasInf(dropped);setContasInf(insert " + free + ");getContasInf;");
    EXPECT_EQ(AccountCodes(), "111010001,111020001,111020002," + free);
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 0);
    EXPECT_EQ(Dialogs(), "");
}

TEST_F(Accounts, ARowBeingTypedIsStoredBeforeTheLineChangesOrKeepsTheLineWhenRefused)
{
    ShowLine7Accounts();
    const int line = screen->cdsOutrasInf->RecNo();

    // A refused row (a code not in the chart) keeps the line, the page and the row.
    Do([&] { screen->sbtIncluir->Click(); });
    Do([&] { screen->cdsContasCDCONTCTBL->SetAsString("999999999"); });
    Do([&] { screen->dbnPadrao->BtnClick(TNavigateBtn::nbNext); });
    EXPECT_EQ(Dialogs(), "Error(Conta Contábil não cadastrada.);");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), line);
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFormulario);
    EXPECT_EQ(screen->cdsContas->State(), dsInsert);
    EXPECT_EQ(Calls(), "");

    // An accepted row is stored and sent before the next line's accounts load.
    const std::string free = FreeAccount();
    Do([&] { screen->cdsContasCDCONTCTBL->SetAsString(free); });
    Do([&] { screen->dbnPadrao->BtnClick(TNavigateBtn::nbNext); });
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), line + 1);
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(insert " + free + ");getContasInf;");
}

TEST_F(Accounts, TheEllipsisPicksAnAccountIntoTheRowWithoutStoringIt)
{
    ShowLine7Accounts();
    Do([&] { screen->dbgContas->ClickCell(2, kConta); });
    dialogs.QueueSearch(TScriptedDialogs::Cancelled());
    Do([&] { screen->dbgContas->ClickEditButton(); });
    EXPECT_EQ(StateOf(*screen->cdsContas), "browse");
    EXPECT_EQ(AccountCodes(), "111010001,111020001,111020002");

    dialogs.QueueSearch(TScriptedDialogs::PickRow(1));
    Do([&] { screen->dbgContas->ClickEditButton(); });
    EXPECT_EQ(Dialogs(), "Search(Conta Contábil|Conta Contábil não cadastrada.);"
                         "Search(Conta Contábil|Conta Contábil não cadastrada.);");
    EXPECT_EQ(StateOf(*screen->cdsContas), "edit");
    EXPECT_EQ(stCodigoAntigo, "111020001");
    screen->qryContCtbl->Query().First();
    EXPECT_EQ(screen->cdsContasCDCONTCTBL->AsString(), screen->qryContCtblCDCONTCTBL->AsString());
    EXPECT_EQ(screen->cdsContasNMCONTCTBL->AsString(), screen->qryContCtblNMCONTCTBL->AsString());
    EXPECT_EQ(Calls(), "");
}

TEST_F(Accounts, APickIntoAnEmptyListStartsTheLinesFirstAccount)
{
    AcceptHeader("01", "2015");
    MoveToLine(8);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfIDTIPO->SetAsString("C");
        screen->cdsOutrasInf->Post();
    });
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    Calls();
    dialogs.QueueSearch(TScriptedDialogs::PickRow(2));
    Do([&] { screen->dbgContas->ClickEditButton(); });
    EXPECT_EQ(StateOf(*screen->cdsContas), "insert");
    EXPECT_EQ(screen->cdsContasNRSEQY672EMPR->AsFloat(), screen->cdsOutrasInfNRSEQUENCIAL->AsFloat());
    const std::string picked = screen->cdsContasCDCONTCTBL->AsString();
    Do([&] { screen->sbtConfirmar->Click(); });
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(insert " + picked + ");");
    EXPECT_EQ(MirrorCodes(), picked);
}

// ---- what the server's answers do to the accounts ----------------------------------------

// Another user deleted a linked account: the delete of it is refused for good. It is
// dropped, the line's accounts come back as stored, and the page works again.
TEST_F(Accounts, ARefusedSaveIsDroppedAndTheLinesAccountsReloadedAsStored)
{
    ShowLine7Accounts();
    Do([&] { ASSERT_TRUE(screen->cdsContas->Locate("CDCONTCTBL", std::string("111020001"))); });
    Do([&] { screen->sbtAlterar->Click(); });
    Do([&] { screen->cdsContasCDCONTCTBL->SetAsString(FreeAccount()); });
    Sql("DELETE FROM CONTY672EMPR WHERE CDCONTCTBL = '111020001' AND NRSEQY672EMPR = " +
        screen->cdsOutrasInfNRSEQUENCIAL->AsString());
    Do([&] { screen->sbtConfirmar->Click(); });
    const std::string dialog = Dialogs();
    EXPECT_NE(dialog.find("foi alterada ou excluída por outro usuário"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("\nA alteração das contas contábeis foi descartada; as contas contábeis da linha serão "
                          "recarregadas do servidor.);"),
              std::string::npos)
        << dialog;
    EXPECT_EQ(Calls(), "setContasInf(update " + FreeAccount() + ");getContasInf;");
    EXPECT_EQ(AccountCodes(), "111010001,111020002");
    EXPECT_EQ(MirrorCodes(), AccountCodes());
    EXPECT_EQ(screen->cdsContas->ChangeCount(), 0);
    EXPECT_EQ(stCodigoAntigo, "");
    EXPECT_EQ(StateOf(*screen->cdsContas), "browse");
    EXPECT_TRUE(screen->sbtExcluir->Enabled());
    EXPECT_TRUE(screen->tshFolhaDados->Enabled());

    // Nothing refused is left: another line's accounts load, and a delete goes alone.
    MoveToLine(5);
    EXPECT_EQ(Calls(), "getContasInf;");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtExcluir->Click(); });
    EXPECT_EQ(Calls(), "setContasInf(delete 113010001);");
    EXPECT_EQ(Dialogs(), "Confirm(Confirma exclusão?);");
}

// The accounts of the current line cannot be loaded: another line's accounts must
// not stay on the page (a new account would be checked against them, a delete
// would remove one of them). The list and the mirror are emptied and the lines shown.
TEST_F(Accounts, WhenTheCurrentLinesAccountsCannotBeLoadedTheListAndMirrorAreEmptied)
{
    const std::string carga =
        "Error(Não foi possível carregar as contas contábeis da linha: o servidor de aplicação não respondeu.);";
    ShowLine7Accounts();
    proxy.Drop("getContasInf");
    MoveToLine(5);
    EXPECT_EQ(Dialogs(), carga);
    EXPECT_EQ(Calls(), "getContasInf(dropped);");
    EXPECT_TRUE(screen->cdsContas->IsEmpty());
    EXPECT_TRUE(screen->cdsContasEspelho->IsEmpty());
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    EXPECT_EQ(screen->cdsOutrasInfCDREGY672->AsInteger(), 5);

    // The same when the page is turned to; a refused load shows the server's text.
    proxy.Refuse("getContasInf", "Contas indisponíveis.");
    Do([&] { screen->pgcPadrao->SelectPage(*screen->tshFormulario); });
    EXPECT_EQ(Dialogs(), "Error(Contas indisponíveis.);");
    EXPECT_TRUE(screen->cdsContas->IsEmpty());
    EXPECT_TRUE(screen->cdsContasEspelho->IsEmpty());
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    Do([&] { ASSERT_TRUE(screen->pgcPadrao->SelectPage(*screen->tshFormulario)); });
    EXPECT_EQ(AccountCodes(), "113010001,113010006");
    EXPECT_EQ(MirrorCodes(), AccountCodes());
}

// A row that a failed send left unstored is not in the mirror yet: the duplicate
// test finds it in the accounts themselves.
TEST_F(Accounts, AnAccountLeftUnsentIsNotLinkedASecondTime)
{
    ShowLine7Accounts();
    const std::string free = FreeAccount();
    proxy.Drop("setContasInf");
    AddAccount(free);
    EXPECT_EQ(Dialogs(), kPendente);
    AddAccount(free);
    EXPECT_EQ(Dialogs(), "Error(Conta Contábil já cadastrada.);");
    EXPECT_EQ(StateOf(*screen->cdsContas), "insert");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->sbtCancelar->Click(); });
    Dialogs();
    // Editing the unsent row itself without changing its code is no duplicate.
    Do([&] { ASSERT_TRUE(screen->cdsContas->Locate("CDCONTCTBL", free)); });
    Do([&] { screen->sbtAlterar->Click(); });
    Do([&] { screen->sbtConfirmar->Click(); });
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getPrxContasOutrasInf;setContasInf(dropped);setContasInf(insert " + free + ");");
}

}  // namespace
