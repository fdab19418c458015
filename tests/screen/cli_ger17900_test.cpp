// The screen GER17900 as the factory leaves it, and its command enabling.
#include "screen/cli_ger17900.h"

#include "host/config/config.h"
#include "host/nor/consiste.h"
#include "tests/support/server_process.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

// Nothing listens on port 1: a connect is refused at once.
TConfig ConfigWithoutServer()
{
    TConfig cfg;
    cfg.Server.Port = 1;
    // The timeout bounds the wait on a machine where the connect is neither accepted nor refused,
    // so creating the screen cannot hold up the tests for long.
    cfg.Server.ConnectTimeoutMs = 500;
    return cfg;
}

// Each test gets a fresh application with scripted dialogs and an initialized screen unit, but no
// screen yet: a test creates it through Open, so it can change the application's setup first.
class ScreenTest : public testing::Test {
protected:
    explicit ScreenTest(TConfig cfg = ConfigWithoutServer()) : m_config(std::move(cfg))
    {
        // The dialogs go in before any screen is created, because CriaOutrasInf throws
        // EInvalidOperation while the application has none.
        app.SetDialogs(&dialogs);
        app.Install();
        app.CreateForm<TForm>().SetName("frmPrincipal");
        InitializationCli_Ger17900();
    }
    // The destructor body runs before the members are destroyed, so finalization removes a screen
    // still open while the application, the dialogs and the configuration exist.
    ~ScreenTest() override { FinalizationCli_Ger17900(); }

    // The reference is to the one global screen. It dangles once the screen is closed or the unit
    // finalized, and a second call returns the same object.
    TfrmOutrasInf& Open()
    {
        CriaOutrasInf();
        return *frmOutrasInf;
    }

    // Members are destroyed in reverse order, and this order matters: app holds a pointer to
    // dialogs and so must go first, and the configuration stays in force until both are gone.
    TConfigScope m_config;
    TTestDialogs dialogs;
    TApplication app;
};

TDataPacket Lines(std::initializer_list<const char*> types)
{
    TDataPacket packet;
    packet.Fields = {{"NRSEQY672", TFieldType::ftFloat, 0},       {"CDREGY672", TFieldType::ftFloat, 0},
                     {"DSREGY672", TFieldType::ftString, 500},    {"CDEMPRESA", TFieldType::ftString, 2},
                     {"DTREFERENCIA", TFieldType::ftDateTime, 0}, {"IDTIPO", TFieldType::ftString, 1},
                     {"VRREGY672EMPR", TFieldType::ftFloat, 0},   {"NRSEQUENCIAL", TFieldType::ftFloat, 0}};
    double code = 1;
    for (const char* type : types) {
        // Values are matched to the fields by position, so a field added or moved above needs the
        // same change here.
        packet.Rows.push_back(
            {1.0, code, std::string("Linha"), std::string("01"), 43830.0, std::string(type), 0.0, code * 10});
        ++code;
    }
    return packet;
}

// One line per control, in the order HabilitaBotoes sets them; a command shows
// "1"/"0" when button and menu entry agree, "button/entry" when they differ.
std::string EnablingOf(const TfrmOutrasInf& s)
{
    std::string out;
    auto command = [&](const char* name, const TButtonFlat* button) {
        // The menu entry is read separately from its button so that a rule that sets only one of
        // them shows up: a button on with its entry off prints "1/0", which matches no expected
        // text.
        const bool entry = button->MenuItem()->Enabled();
        out += std::string(name) + "=" +
               (button->Enabled() == entry ? (entry ? "1" : "0") : (button->Enabled() ? "1/0" : "0/1")) + " ";
    };
    auto control = [&](const char* name, const TControl* c) {
        out += std::string(name) + "=" + (c->Enabled() ? "1" : "0") + " ";
    };
    command("Inc", s.sbtIncluir);
    command("Alt", s.sbtAlterar);
    command("Exc", s.sbtExcluir);
    command("Ver", s.sbtVerificar);
    command("Loc", s.sbtLocalizar);
    command("Con", s.sbtConfirmar);
    command("Can", s.sbtCancelar);
    control("tshFormulario", s.tshFormulario);
    control("tshFolhaDados", s.tshFolhaDados);
    control("medCdEmpresa", s.medCdEmpresa);
    control("lblEmpresa", s.lblEmpresa);
    control("medRef", s.medRef);
    control("lblRef", s.lblRef);
    // Drops the blank after the last control, since the expected texts end without one.
    out.pop_back();
    return out;
}

// The enabling rule on its own: the handlers that save to or load from the
// server are taken off, the callers of HabilitaBotoes (the state changes of both
// data sources and the type change) stay.
void KeepToTheEnablingRule(TfrmOutrasInf& s)
{
    // The mirror record set is left out; only the lines and the accounts are driven by the cases.
    for (TClientDataSet* data : {s.cdsOutrasInf.get(), s.cdsContas.get()}) {
        data->BeforeInsert = data->OnNewRecord = data->BeforeEdit = data->AfterEdit = nullptr;
        data->BeforePost = data->AfterPost = data->BeforeDelete = data->AfterDelete = nullptr;
        data->BeforeScroll = data->AfterScroll = nullptr;
    }
    // Without these, turning the page no longer loads accounts or sets the commands, which is why
    // ShowAccounts calls HabilitaBotoes itself.
    s.pgcPadrao->OnChanging = nullptr;
    s.pgcPadrao->OnChange = nullptr;
}

// A header accepted: what leaving the header leaves behind.
void Accept(TfrmOutrasInf& s, std::initializer_list<const char*> types)
{
    // The handlers come off before the data goes in, so nothing the load sets off can reach the
    // server, which these tests do not have.
    KeepToTheEnablingRule(s);
    // The flag is global and true right after creation. No focus moves here, so it is cleared by
    // hand, and before HabilitaBotoes runs.
    boEmpresaFocada = false;
    s.cdsOutrasInf->SetData(Lines(types));
    s.HabilitaBotoes();
}

// The accounts page shown, as the end of the page-change handler leaves it.
void ShowAccounts(TfrmOutrasInf& s)
{
    s.pgcPadrao->SetActivePage(*s.tshFormulario);
    s.HabilitaBotoes();
}

// The name becomes the last part of the test's name, so it must be unique and hold only letters
// and digits. The drive function gets a newly opened screen, and expected is the exact text
// EnablingOf must return.
struct EnablingCase {
    const char* name;
    std::function<void(TfrmOutrasInf&)> drive;
    const char* expected;
};

// GoogleTest uses this to print a failing case by its name instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const EnablingCase& c) { return os << c.name; }

class Enabling : public ScreenTest, public testing::WithParamInterface<EnablingCase> {};

TEST_P(Enabling, FollowsTheHeaderPageAndRecordSetStates)
{
    // Every case runs on its own fixture, so no state carries over. The single comparison covers
    // all thirteen entries, and a failure shows the whole picture at once.
    TfrmOutrasInf& screen = Open();
    GetParam().drive(screen);
    EXPECT_EQ(EnablingOf(screen), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Enabling,
    testing::Values(
        EnablingCase{"JustOpened", [](TfrmOutrasInf&) {},
                     "Inc=0 Alt=0 Exc=0 Ver=0 Loc=0 Con=0 Can=0 tshFormulario=0 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"},
        EnablingCase{"GridLineOfTypeC",
                     [](TfrmOutrasInf& s) {
                         // The first line is the current one after the load. Its type C opens the
                         // accounts page, whatever the second line holds.
                         Accept(s, {"C", "V"});
                     },
                     "Inc=0 Alt=1 Exc=0 Ver=1 Loc=1 Con=0 Can=0 tshFormulario=1 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"},
        EnablingCase{"GridLineOfTypeV",
                     [](TfrmOutrasInf& s) {
                         // The same lines in reverse order: V is now current and the accounts page
                         // is closed, although a C line exists. Only the current line's type
                         // counts.
                         Accept(s, {"V", "C"});
                     },
                     "Inc=0 Alt=1 Exc=0 Ver=1 Loc=1 Con=0 Can=0 tshFormulario=0 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"},
        EnablingCase{"GridLineBeingEdited",
                     [](TfrmOutrasInf& s) {
                         Accept(s, {"C"});
                         // HabilitaBotoes is not called after this. The expected change has to
                         // come from the data source's state change, so the case also tests that
                         // this link is in place.
                         s.cdsOutrasInf->Edit();
                     },
                     "Inc=0 Alt=0 Exc=0 Ver=0 Loc=0 Con=1 Can=1 tshFormulario=0 tshFolhaDados=1 medCdEmpresa=0 "
                     "lblEmpresa=0 medRef=0 lblRef=0"},
        EnablingCase{"GridAfterALoadWithoutLines", [](TfrmOutrasInf& s) { Accept(s, {}); },
                     "Inc=0 Alt=0 Exc=0 Ver=1 Loc=1 Con=0 Can=0 tshFormulario=0 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"},
        EnablingCase{"AccountsPageWithoutAccounts",
                     [](TfrmOutrasInf& s) {
                         // Type A opens the accounts page as C does. With no accounts loaded, only
                         // the insert command is on there.
                         Accept(s, {"A"});
                         ShowAccounts(s);
                     },
                     "Inc=1 Alt=0 Exc=0 Ver=0 Loc=0 Con=0 Can=0 tshFormulario=1 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"},
        EnablingCase{"AccountsPageInserting",
                     [](TfrmOutrasInf& s) {
                         Accept(s, {"C"});
                         ShowAccounts(s);
                         // Inserting an account locks the page of lines, whereas editing a line
                         // locks the accounts page: the page not being worked on is closed until
                         // the row is confirmed or cancelled.
                         s.cdsContas->Insert();
                     },
                     "Inc=0 Alt=0 Exc=0 Ver=0 Loc=0 Con=1 Can=1 tshFormulario=1 tshFolhaDados=0 medCdEmpresa=0 "
                     "lblEmpresa=0 medRef=0 lblRef=0"},
        EnablingCase{"TypeVChangedToAWhileEditing",
                     [](TfrmOutrasInf& s) {
                         Accept(s, {"V"});
                         s.cdsOutrasInf->Edit();
                         // The new type would open the accounts page, but the unfinished edit
                         // keeps it closed. The next case posts the same change and the page
                         // opens.
                         s.cdsOutrasInfIDTIPO->SetAsString("A");
                     },
                     "Inc=0 Alt=0 Exc=0 Ver=0 Loc=0 Con=1 Can=1 tshFormulario=0 tshFolhaDados=1 medCdEmpresa=0 "
                     "lblEmpresa=0 medRef=0 lblRef=0"},
        EnablingCase{"TypeVChangedToAThenPosted",
                     [](TfrmOutrasInf& s) {
                         Accept(s, {"V"});
                         s.cdsOutrasInf->Edit();
                         s.cdsOutrasInfIDTIPO->SetAsString("A");
                         s.cdsOutrasInf->Post();
                     },
                     "Inc=0 Alt=1 Exc=0 Ver=1 Loc=1 Con=0 Can=0 tshFormulario=1 tshFolhaDados=1 medCdEmpresa=1 "
                     "lblEmpresa=1 medRef=1 lblRef=1"}),
    [](const testing::TestParamInfo<EnablingCase>& info) { return std::string(info.param.name); });

TEST_F(ScreenTest, RightAfterCreationTheGridsAreEmptyTheHeaderFocusedAndNoCommandOn)
{
    TfrmOutrasInf& screen = Open();
    EXPECT_TRUE(boIdCriado);
    EXPECT_TRUE(boEmpresaFocada);
    EXPECT_EQ(dtData, 0.0);
    EXPECT_EQ(app.ScreenCursor(), crDefault);
    EXPECT_TRUE(screen.Visible());
    EXPECT_EQ(screen.ActiveControl(), screen.medCdEmpresa);
    EXPECT_EQ(screen.pgcPadrao->ActivePage(), screen.tshFolhaDados);
    for (TClientDataSet* data : {screen.cdsOutrasInf.get(), screen.cdsContas.get(), screen.cdsContasEspelho.get()}) {
        // Browse state with no rows means the record sets are already open, though nothing was
        // loaded; an unopened one would be inactive.
        EXPECT_EQ(data->State(), dsBrowse) << data->Name();
        EXPECT_TRUE(data->IsEmpty()) << data->Name();
    }
    EXPECT_EQ(screen.dbgPadrao->RowCount(), 0);
    EXPECT_EQ(screen.dbgContas->RowCount(), 0);
    // This list includes sbtImprimir, which EnablingOf does not report, so its state is checked
    // only here.
    for (TButtonFlat* button : {screen.sbtIncluir, screen.sbtAlterar, screen.sbtExcluir, screen.sbtConfirmar,
                                screen.sbtCancelar, screen.sbtVerificar, screen.sbtLocalizar, screen.sbtImprimir}) {
        EXPECT_FALSE(button->Enabled()) << button->Name();
        EXPECT_FALSE(button->MenuItem()->Enabled()) << button->Name();
    }
    EXPECT_FALSE(screen.sbtAjuda->Visible());
    // The masked edit keeps a blank for each of the four unfilled year positions, so an untouched
    // field is not equal to an empty string.
    EXPECT_EQ(screen.medRef->Text(), "    ");
    EXPECT_EQ(screen.medCdEmpresa->Text(), "");
    // The 0 in the mask's second part keeps the dots out of the stored value: 111010001 shows as
    // 1.1.1.01.0001 but is stored, sent and compared as nine plain digits.
    EXPECT_EQ(screen.cdsContasCDCONTCTBL->EditMask(), "9.9.9.99.9999;0; ");
    EXPECT_EQ(screen.qryContCtblCDCONTCTBL->EditMask(), "9.9.9.99.9999;0; ");
    EXPECT_FALSE(screen.qryEmpresa->Active());
    EXPECT_FALSE(screen.qryContCtbl->Active());
    EXPECT_EQ(screen.btpEmpresa->DataSource()->DataSet(), &screen.qryEmpresa->Query());
    // The connect fails against the configured port, yet creation goes through and, as the empty
    // trace below shows, without a message.
    EXPECT_FALSE(screen.netOutrasInf->Connected());
    EXPECT_EQ(dialogs.Trace(), "");
}

TEST_F(ScreenTest, GridsShowTheirColumnsAndTheTypeListOffersFourNamesInOrder)
{
    TfrmOutrasInf& screen = Open();
    // Writes each column as field and title, then ":ro" if read-only and ":..." if it has an
    // ellipsis button, so one text pins order, titles and both traits.
    auto columns = [](const TDBGrid& grid) {
        std::string out;
        for (int i = 0; i < grid.Columns().Count(); ++i) {
            const TColumn& c = grid.Columns()[i];
            out += c.FieldName() + ":" + c.Title() + (c.ReadOnly() ? ":ro" : "") +
                   (c.ButtonStyle() == TColumnButtonStyle::cbsEllipsis ? ":..." : "") + ";";
        }
        return out;
    };
    EXPECT_EQ(columns(*screen.dbgPadrao),
              "CDREGY672:Código:ro;DSREGY672:Descrição:ro;IDTIPO:Tipo;VRREGY672EMPR:Valor;");
    EXPECT_EQ(columns(*screen.dbgContas), "CDCONTCTBL:Conta:...;NMCONTCTBL:Nome:ro;");
    EXPECT_EQ(screen.dbgPadrao->Columns()[2].PickList(),
              (std::vector<std::string>{"Não utilizado", "Saldo de Conta Contábil", "Valor", "Lançamentos Contábeis"}));

    // L and O are not offered in the pick list, but stored lines may hold them and must still show
    // a name. CellText counts rows and columns from 1, so its column 3 is Columns()[2] above.
    Accept(screen, {"L", "O", "A"});
    EXPECT_EQ(screen.dbgPadrao->CellText(1, 3), "Livro Caixa");
    EXPECT_EQ(screen.dbgPadrao->CellText(2, 3), "Competência");
    EXPECT_EQ(screen.dbgPadrao->CellText(3, 3), "Lançamentos Contábeis");
}

TEST_F(ScreenTest, EnteringTheHeaderShowsTheGridPageAndReevaluatesTheCommands)
{
    TfrmOutrasInf& screen = Open();
    Accept(screen, {"C"});
    ShowAccounts(screen);
    // Guards the starting point: insert is on only while the accounts page is in force, so the
    // change checked below is really caused by entering the header.
    ASSERT_TRUE(screen.sbtIncluir->Enabled());

    // The handler is called directly, without moving the focus. It must leave the accounts page
    // and apply the rule again: insert goes off, and edit comes on for the current line.
    screen.panEmpresaEnter(*screen.panEmpresa);
    EXPECT_EQ(screen.pgcPadrao->ActivePage(), screen.tshFolhaDados);
    EXPECT_EQ(EnablingOf(screen), "Inc=0 Alt=1 Exc=0 Ver=1 Loc=1 Con=0 Can=0 tshFormulario=1 tshFolhaDados=1 "
                                  "medCdEmpresa=1 lblEmpresa=1 medRef=1 lblRef=1");
}

TEST_F(ScreenTest, TwoOpeningsGiveOneScreenThatKeepsItsState)
{
    TfrmOutrasInf& first = Open();
    first.medCdEmpresa->SetText("07");
    Accept(first, {"C"});
    // Counted before the second opening, so that a second form created and left behind would be
    // noticed even if the global still pointed to the first.
    const std::size_t forms = app.ComponentCount();
    TfrmOutrasInf& second = Open();
    EXPECT_EQ(&second, &first);
    EXPECT_EQ(app.ComponentCount(), forms);
    EXPECT_TRUE(second.Visible());
    EXPECT_EQ(second.ActiveControl(), second.medCdEmpresa);
    EXPECT_EQ(second.medCdEmpresa->Text(), "07");
    EXPECT_EQ(second.cdsOutrasInf->RecordCount(), 1);
}

TEST_F(ScreenTest, AFailedCreationLeavesNoScreenAndIsTriedAgain)
{
    // Taking the dialogs away makes the creation fail. The checks that follow require a full undo:
    // flag, pointer, registered component and cursor, since any of them left over would block or
    // mislead the next attempt.
    app.SetDialogs(nullptr);
    EXPECT_THROW(CriaOutrasInf(), EInvalidOperation);
    EXPECT_FALSE(boIdCriado);
    EXPECT_EQ(frmOutrasInf, nullptr);
    EXPECT_EQ(app.FindComponent("frmOutrasInf"), nullptr);
    EXPECT_EQ(app.ScreenCursor(), crDefault);
    // The dialogs must be back before the second attempt, or it would fail in the same way.
    app.SetDialogs(&dialogs);
    EXPECT_TRUE(Open().Visible());
    EXPECT_TRUE(boIdCriado);
}

TEST(ScreenConnection, OpensOnCreationAndClosesOnCloseThenTheScreenIsGone)
{
    // Declared first, so the server process outlives the application and the screen's connection.
    // The fixture is not used because its configuration points at a port without a server.
    TServerProcess server;
    TConfig cfg;
    cfg.Server.Host = server.Host();
    cfg.Server.Port = server.Port();
    // The configuration has to be in force before CriaOutrasInf, which opens the connection during
    // creation.
    TConfigScope scope(cfg);
    TTestDialogs dialogs;
    TApplication app;
    app.SetDialogs(&dialogs);
    app.Install();
    app.CreateForm<TForm>();
    InitializationCli_Ger17900();

    CriaOutrasInf();
    TfrmOutrasInf& screen = *frmOutrasInf;
    EXPECT_TRUE(screen.netOutrasInf->Connected());
    EXPECT_EQ(screen.netOutrasInf->Port(), server.Port());

    // Whatever the action asked for, closing closes the connection; the base
    // screen's action is to destroy the screen.
    TCloseAction action = TCloseAction::caHide;
    // Calling the handler directly closes the connection but does not destroy the screen, so its
    // state can still be read on the next lines.
    screen.FormClose(screen, action);
    EXPECT_EQ(action, TCloseAction::caFree);
    EXPECT_FALSE(screen.netOutrasInf->Connected());

    // Once this returns the screen is destroyed and the reference screen dangles; from here on
    // only the global frmOutrasInf may be used.
    app.Dispatch([&] { screen.Close(); });
    EXPECT_EQ(frmOutrasInf, nullptr);
    EXPECT_FALSE(boIdCriado);
    CriaOutrasInf();
    EXPECT_NE(frmOutrasInf, nullptr);
    EXPECT_TRUE(frmOutrasInf->netOutrasInf->Connected());
    // Without the fixture, finalization is called by hand, while app still exists. It also removes
    // the screen that was just opened again.
    FinalizationCli_Ger17900();
    EXPECT_EQ(app.FindComponent("frmOutrasInf"), nullptr);
}

TEST(ScreenConnection, TheServersLinesAndAccountsFitTheScreensRecordSets)
{
    TServerProcess server;
    TConfig cfg;
    cfg.Server.Host = server.Host();
    cfg.Server.Port = server.Port();
    TConfigScope scope(cfg);
    TTestDialogs dialogs;
    TApplication app;
    app.SetDialogs(&dialogs);
    app.Install();
    app.CreateForm<TForm>();
    InitializationCli_Ger17900();
    CriaOutrasInf();
    TfrmOutrasInf& screen = *frmOutrasInf;

    // Passed by reference in the call below, so it has to be a variable that is not const and
    // lives through the call.
    double date = EncodeDate(2015, 12, 31);
    const auto lines =
        screen.netOutrasInf->AppServer().Call("getInformacoes", {TRemoteArg::Text("01"), TRemoteArg::ByRef(date)});
    screen.cdsOutrasInf->SetData(CheckResultServ(lines, true, 0));
    // The lines were loaded without going through the header, so the flag and the call to
    // HabilitaBotoes that leaving it would bring are supplied by hand.
    boEmpresaFocada = false;
    ASSERT_TRUE(screen.cdsOutrasInf->Locate("CDREGY672", 7.0));
    screen.HabilitaBotoes();
    EXPECT_EQ(screen.cdsOutrasInfIDTIPO->DisplayText(), "Saldo de Conta Contábil");
    EXPECT_TRUE(screen.tshFormulario->Enabled());

    // The accounts are asked for by the line's NRSEQUENCIAL, not by the code 7 used to find it;
    // each account refers back to it in NRSEQY672EMPR.
    const auto accounts = screen.netOutrasInf->AppServer().Call(
        "getContasInf", {TRemoteArg::Real(screen.cdsOutrasInfNRSEQUENCIAL->AsFloat())});
    screen.cdsContas->SetData(CheckResultServ(accounts, true, 0));
    // The mirror is filled from the list just loaded, not by a second call, so both start out
    // equal, as the screen keeps them after a load.
    screen.cdsContasEspelho->SetData(screen.cdsContas->Data());
    EXPECT_EQ(screen.cdsContas->RecordCount(), 3);
    EXPECT_EQ(screen.cdsContasEspelho->RecordCount(), 3);
    EXPECT_EQ(dialogs.Trace(), "");
    FinalizationCli_Ger17900();
}

}  // namespace
