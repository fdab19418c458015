// The header of GER17900: company and year checks, loading the lines, the post-load
// adjustment for the years after 2018, and unsent line changes kept from being lost.
#include "tests/screen/screen_behaviour.h"

#include "host/db/formatfloat.h"

#include <ostream>

namespace {

struct HeaderRefusalCase {
    const char* name;
    const char* company;
    const char* year;
    const char* dialogs;
    const char* focus;
};

std::ostream& operator<<(std::ostream& os, const HeaderRefusalCase& c) { return os << c.name; }

class HeaderRefusal : public ScreenBehaviour, public testing::WithParamInterface<HeaderRefusalCase> {};

// The user fills the header and clicks the grid straight from the company edit.
TEST_P(HeaderRefusal, ShowsOneMessageFocusesTheEditAndLoadsNothing)
{
    const HeaderRefusalCase& c = GetParam();
    screen->medCdEmpresa->SetText(c.company);
    screen->medRef->SetText(c.year);
    LeaveHeader();
    EXPECT_EQ(Dialogs(), c.dialogs);
    ASSERT_NE(screen->ActiveControl(), nullptr);
    EXPECT_EQ(screen->ActiveControl()->Name(), c.focus);
    EXPECT_EQ(Calls(), "");
    EXPECT_TRUE(boEmpresaFocada);
    EXPECT_EQ(dtData, 0.0);
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderRefusal,
    testing::Values(
        HeaderRefusalCase{"NoCompany", "", "2019", "Error(Empresa deve ser informada.);", "medCdEmpresa"},
        HeaderRefusalCase{"UnknownCompanyOnce", "99", "2019", "Error(Empresa não cadastrada.);", "medCdEmpresa"},
        HeaderRefusalCase{"UntouchedYear", "01", "    ", "Error(Data de referência deve ser informada.);", "medRef"},
        HeaderRefusalCase{"BlankBetweenDigits", "01", "20 9", "Error(Data de referência deve ser informada.);",
                          "medRef"},
        HeaderRefusalCase{"ThreeDigits", "01", "201 ", "Error(Ano mínimo para referência é 2014.);", "medRef"},
        HeaderRefusalCase{"Before2014", "01", "2013", "Error(Ano mínimo para referência é 2014.);", "medRef"}),
    [](const testing::TestParamInfo<HeaderRefusalCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenBehaviour, ACompanyOfOneDigitIsNormalisedLookedUpAndItsLinesLoadAsTheyComeUpTo2018)
{
    TypeHeader("1", "2018");
    EXPECT_EQ(screen->medCdEmpresa->Text(), "01");
    EXPECT_EQ(screen->medNmEmpresa->Text(), "Comercial Paulista de Alimentos Ltda");
    EXPECT_EQ(Calls(), "");
    LeaveHeader();
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_FALSE(boEmpresaFocada);
    EXPECT_EQ(dtData, EncodeDate(2018, 12, 31));
    EXPECT_EQ(screen->pgcPadrao->ActivePage(), screen->tshFolhaDados);
    EXPECT_EQ(Codes().substr(Codes().rfind(',') + 1), "20");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), 1);
    // 2014 is the first year taken.
    AcceptHeader("01", "2014");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getInformacoes;");
}

TEST_F(ScreenBehaviour, TabbingFromTheCompanyEditChecksOnlyACodeThatWasTyped)
{
    // An empty code passes the tab and is refused when the header is left.
    TypeHeader("", "2019");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(screen->ActiveControl(), screen->medRef);
    LeaveHeader();
    EXPECT_EQ(Dialogs(), "Error(Empresa deve ser informada.);");
    EXPECT_EQ(screen->ActiveControl(), screen->medCdEmpresa);
    // An unknown one is refused at the tab, once, and the focus stays.
    screen->medNmEmpresa->SetText("nome antigo");
    Do([&] { screen->medCdEmpresa->TypeText("77"); });
    Do([&] { screen->PressTab(); });
    EXPECT_EQ(Dialogs(), "Error(Empresa não cadastrada.);");
    EXPECT_EQ(screen->ActiveControl(), screen->medCdEmpresa);
    EXPECT_EQ(screen->medNmEmpresa->Text(), "");
    EXPECT_EQ(Calls(), "");
}

TEST_F(ScreenBehaviour, ACompanyPickedInTheSearchListKeepsItsName)
{
    dialogs.QueueSearch(TScriptedDialogs::PickRow(3));
    Do([&] { screen->btpEmpresa->Click(); });
    EXPECT_EQ(screen->medCdEmpresa->Text(), "03");
    EXPECT_EQ(screen->medNmEmpresa->Text(), "Transportadora Gaúcha Ltda");
    EXPECT_EQ(screen->qryEmpresa->Query().RecordCount(), 5);
    EXPECT_EQ(Dialogs(), "Search(Pesquisa|Nenhum registro encontrado.);");
}

TEST_F(ScreenBehaviour, After2018TheStoredLinesAbove18AreDeletedAndLine18RenamedOnTheServer)
{
    AcceptHeader("02", "2019");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), "getInformacoes;setOutrasInf(update 18);setOutrasInf(delete 19);setOutrasInf(delete 20);"
                       "setOutrasInf(update 18);");
    EXPECT_EQ(Codes().substr(Codes().rfind(',') + 1), "18");
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), screen->cdsOutrasInf->RecordCount());
    EXPECT_EQ(screen->cdsOutrasInfDSREGY672->AsString(), "Método de Avaliação do Estoque Final");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);

    // Entering the company edit empties the grid without a call; leaving the header
    // unchanged loads the stored lines again, and line 18 is sent once more.
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
    EXPECT_EQ(Calls(), "");
    LeaveHeader();
    EXPECT_EQ(Calls(), "getInformacoes;setOutrasInf(update 18);");
    EXPECT_EQ(Dialogs(), "");
}

struct WalkCase {
    const char* name;
    std::vector<int> codes;
    const char* calls;
    const char* left;
};

std::ostream& operator<<(std::ostream& os, const WalkCase& c) { return os << c.name; }

class PostLoadWalk : public ScreenBehaviour, public testing::WithParamInterface<WalkCase> {};

TEST_P(PostLoadWalk, LeavesNoLineAbove18AndSendsEachChangeAtOnce)
{
    LoadLines("01", 2019, GetParam().codes);
    Do([&] { screen->AjustaLinhasAposCarga(); });
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(Calls(), GetParam().calls);
    EXPECT_EQ(Codes(), GetParam().left);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    EXPECT_EQ(StateOf(*screen->cdsOutrasInf), "browse");
    // The pass ends on the last line.
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), screen->cdsOutrasInf->RecordCount());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostLoadWalk,
    testing::Values(WalkCase{"Ascending1To20",
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
                             "getPrxOutrasInf;setOutrasInf(update 18);setOutrasInf(delete 19);setOutrasInf(delete 20);"
                             "setOutrasInf(update 18);",
                             "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18"},
                    WalkCase{"Ascending1To18",
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
                             "getPrxOutrasInf;setOutrasInf(update 18);",
                             "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18"},
                    WalkCase{"NoLines", {}, "", ""},
                    WalkCase{"Ascending1To17",
                             {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
                             "",
                             "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
                    WalkCase{"OnlyAbove18",
                             {19, 20, 21},
                             "setOutrasInf(delete 19);setOutrasInf(delete 21);setOutrasInf(delete 20);",
                             ""},
                    // The walk itself steps over 19, which follows the deleted 20; nothing above 18 stays.
                    WalkCase{"Shuffled",
                             {20, 19, 5, 18, 21, 3},
                             "setOutrasInf(delete 20);getPrxOutrasInf;setOutrasInf(update 18);setOutrasInf(delete 21);"
                             "setOutrasInf(delete 19);",
                             "5,18,3"},
                    WalkCase{"DescendingFrom21",
                             {21, 20, 19, 18, 17},
                             "setOutrasInf(delete 21);setOutrasInf(delete 19);getPrxOutrasInf;setOutrasInf(update 18);"
                             "setOutrasInf(delete 20);",
                             "18,17"}),
    [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// ---- unsent line changes -----------------------------------------------------------------

constexpr const char* kPendente =
    "Error(O servidor de aplicação não respondeu à gravação das linhas. A alteração continua pendente e será "
    "enviada na próxima gravação.);";

class PendingLines : public ScreenBehaviour {
protected:
    // Company 01, 2015: line 2 is of type V; its new value stays pending after a send
    // that got no answer.
    void LeaveAChangePending()
    {
        AcceptHeader("01", "2015");
        ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
        proxy.Drop("setOutrasInf");
        Do([&] {
            screen->cdsOutrasInf->Edit();
            screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(777);
            screen->cdsOutrasInf->Post();
        });
        ASSERT_EQ(dialogs.Trace(), "BusyStart;BusyStop;" + std::string(kPendente));
        Dialogs();
        ASSERT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
        Calls();
    }
};

constexpr const char* kTrocar =
    "Confirm(Existem alterações não gravadas no servidor. Descartá-las e trocar de empresa?);";

// The header is never entered while the loaded company has unsent changes: they are
// sent first; when that fails the user keeps them (No: back to the grid, nothing
// changed, the header's exit not run) or drops them (Yes: the header is entered).
TEST_F(PendingLines, EnteringTheHeaderSendsThemFirstAndAsksWhenThatFails)
{
    LeaveAChangePending();
    const int lines = screen->cdsOutrasInf->RecordCount();
    const int row = screen->cdsOutrasInf->RecNo();
    proxy.Drop("setOutrasInf");
    dialogs.QueueConfirm(TModalResult::mrNo);
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kTrocar);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);");
    EXPECT_EQ(screen->ActiveControl(), screen->dbgPadrao);
    EXPECT_EQ(screen->cdsOutrasInf->RecordCount(), lines);
    EXPECT_EQ(screen->cdsOutrasInf->RecNo(), row);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);

    // The year edit is the header too.
    proxy.Drop("setOutrasInf");
    dialogs.QueueConfirm(TModalResult::mrNo);
    Do([&] { screen->ClickControl(*screen->medRef); });
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kTrocar);
    EXPECT_EQ(screen->ActiveControl(), screen->dbgPadrao);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);

    // Yes drops the change: the lines leave the screen and the company edit is entered.
    proxy.Drop("setOutrasInf");
    dialogs.QueueConfirm(TModalResult::mrYes);
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_EQ(Dialogs(), std::string(kPendente) + kTrocar);
    EXPECT_EQ(screen->ActiveControl(), screen->medCdEmpresa);
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    EXPECT_FALSE(screen->sbtAlterar->Enabled());
    LeaveHeader();
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(dropped);getInformacoes;");
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    EXPECT_NE(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 777);
}

TEST_F(PendingLines, EnteringTheHeaderSendsThemFirst)
{
    LeaveAChangePending();
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
    LeaveHeader();
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 777);
}

TEST_F(PendingLines, LeavingTheHeaderSendsThemBeforeTheLoad)
{
    LeaveAChangePending();
    // A change left pending while the focus is in the year edit (the commands work
    // from there) goes before the load.
    Do([&] { screen->ClickControl(*screen->medRef); });
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    proxy.Drop("setOutrasInf");
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(778);
        screen->cdsOutrasInf->Post();
    });
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);");
    LeaveHeader();
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);getInformacoes;");
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 778);
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
}

// The lines that stay belong to their own year: a later post must not stamp them
// with the date of a header that never loaded.
TEST_F(PendingLines, WhenTheyCannotBeSentTheHeaderKeepsTheDateOfTheLinesShown)
{
    LeaveAChangePending();
    Do([&] { screen->ClickControl(*screen->medRef); });
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    Do([&] { screen->medRef->SetText("2016"); });
    proxy.Drop("setOutrasInf");
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(777);
        screen->cdsOutrasInf->Post();
    });
    Dialogs();
    proxy.Drop("setOutrasInf");
    LeaveHeader();
    EXPECT_EQ(Dialogs(), kPendente);
    EXPECT_EQ(Calls(), "setOutrasInf(dropped);setOutrasInf(dropped);");
    EXPECT_EQ(dtData, EncodeDate(2015, 12, 31));
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    EXPECT_EQ(screen->cdsOutrasInfVRREGY672EMPR->AsFloat(), 777);
    // Posted meanwhile, a line keeps the date it was loaded for.
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(778);
        screen->cdsOutrasInf->Post();
    });
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    EXPECT_EQ(screen->cdsOutrasInfDTREFERENCIA->AsDateTime(), EncodeDate(2015, 12, 31));
}

// A refused pending change no longer holds the header: it is dropped, the lines of
// the loaded company come back as stored, and the company edit is entered as usual.
TEST_F(PendingLines, ARefusedOneIsDroppedAndTheHeaderThenLoadsAnotherCompany)
{
    LeaveAChangePending();
    proxy.Refuse("setOutrasInf", "Linha 2: recusada.");
    Do([&] { screen->ClickControl(*screen->medCdEmpresa); });
    EXPECT_EQ(Dialogs(), "Error(Linha 2: recusada.\nA alteração das linhas foi descartada; as linhas serão "
                         "recarregadas do servidor.);");
    EXPECT_EQ(Calls(), "setOutrasInf(refused);getInformacoes;");
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 0);
    EXPECT_EQ(screen->ActiveControl(), screen->medCdEmpresa);
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());

    Do([&] {
        screen->medCdEmpresa->SetText("");
        screen->medCdEmpresa->TypeText("02");
    });
    Do([&] { screen->PressTab(); });
    LeaveHeader();
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_EQ(Dialogs(), "");
    EXPECT_EQ(screen->cdsOutrasInfCDEMPRESA->AsString(), "02");
}

// The search button writes into the company edit: it is off whenever the edit is,
// and a pick goes through the edit as a click into it would.
TEST_F(PendingLines, TheSearchButtonFollowsTheCompanyEditAndAPickEntersIt)
{
    LeaveAChangePending();
    Do([&] { screen->ClickControl(*screen->dbgPadrao); });
    Do([&] { screen->cdsOutrasInf->Edit(); });
    EXPECT_FALSE(screen->medCdEmpresa->Enabled());
    EXPECT_FALSE(screen->btpEmpresa->Enabled());
    Do([&] { EXPECT_FALSE(screen->btpEmpresa->Click()); });
    Do([&] { screen->cdsOutrasInf->Cancel(); });
    EXPECT_TRUE(screen->btpEmpresa->Enabled());

    // With the focus on the grid, a pick first enters the company edit: the pending
    // change goes, the lines leave the screen, then the code and name are written.
    dialogs.QueueSearch(TScriptedDialogs::PickRow(3));
    Do([&] { screen->btpEmpresa->Click(); });
    EXPECT_EQ(Calls(), "setOutrasInf(update 2);");
    EXPECT_EQ(screen->ActiveControl(), screen->medCdEmpresa);
    EXPECT_TRUE(screen->cdsOutrasInf->IsEmpty());
    EXPECT_EQ(screen->medCdEmpresa->Text(), "03");
    EXPECT_EQ(screen->medNmEmpresa->Text(), "Transportadora Gaúcha Ltda");
    LeaveHeader();
    EXPECT_EQ(Calls(), "getInformacoes;");
    EXPECT_EQ(screen->cdsOutrasInfCDEMPRESA->AsString(), "03");
    Dialogs();

    // When what is pending cannot be sent and the user keeps it, the lines stay and
    // the pick is not written.
    ASSERT_TRUE(screen->cdsOutrasInf->Locate("CDREGY672", 2.0));
    proxy.Drop("setOutrasInf", 2);
    Do([&] {
        screen->cdsOutrasInf->Edit();
        screen->cdsOutrasInfIDTIPO->SetAsString("V");
        screen->cdsOutrasInfVRREGY672EMPR->SetAsFloat(5);
        screen->cdsOutrasInf->Post();
    });
    dialogs.QueueSearch(TScriptedDialogs::PickRow(1));
    dialogs.QueueConfirm(TModalResult::mrNo);
    Do([&] { screen->btpEmpresa->Click(); });
    EXPECT_EQ(Calls(), "getPrxOutrasInf;setOutrasInf(dropped);setOutrasInf(dropped);");
    EXPECT_EQ(screen->medCdEmpresa->Text(), "03");
    EXPECT_EQ(screen->ActiveControl(), screen->dbgPadrao);
    EXPECT_FALSE(screen->cdsOutrasInf->IsEmpty());
    EXPECT_EQ(screen->cdsOutrasInf->ChangeCount(), 1);
}

}  // namespace
