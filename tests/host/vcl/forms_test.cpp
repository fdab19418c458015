#include "host/vcl/forms.h"

#include "host/config/hostlog.h"
#include "host/vcl/comctrls.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/mask.h"
#include "host/vcl/sysutils.h"
#include "tests/support/test_dialogs.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

namespace {

// The header of the screen in small: a panel with the company code, the year and
// the disabled name, then a page control whose first page holds a grid stand-in,
// then an edit outside both.
struct HeaderForm : ::testing::Test {
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    TPanel& panEmpresa = form.Create<TPanel>("panEmpresa");
    TMaskEdit& medCdEmpresa = form.Create<TMaskEdit>("medCdEmpresa");
    TMaskEdit& medRef = form.Create<TMaskEdit>("medRef");
    TMaskEdit& medNmEmpresa = form.Create<TMaskEdit>("medNmEmpresa");
    TPageControl& pgcPadrao = form.Create<TPageControl>("pgcPadrao");
    TTabSheet& tshFolhaDados = form.Create<TTabSheet>("tshFolhaDados");
    TTabSheet& tshFormulario = form.Create<TTabSheet>("tshFormulario");
    TMaskEdit& dbgPadrao = form.Create<TMaskEdit>("dbgPadrao");
    TMaskEdit& dbgContas = form.Create<TMaskEdit>("dbgContas");
    TMaskEdit& edtFora = form.Create<TMaskEdit>("edtFora");

    std::string trace;
    bool recording = true;

    HeaderForm()
    {
        panEmpresa.SetParent(&form);
        for (TMaskEdit* e : {&medCdEmpresa, &medNmEmpresa, &medRef})
            e->SetParent(&panEmpresa);
        medNmEmpresa.SetEnabled(false);
        medRef.SetTabOrder(1);  // company, year, name
        pgcPadrao.SetParent(&form);
        tshFolhaDados.SetPageControl(&pgcPadrao);
        tshFormulario.SetPageControl(&pgcPadrao);
        dbgPadrao.SetParent(&tshFolhaDados);
        dbgContas.SetParent(&tshFormulario);
        edtFora.SetParent(&form);
        for (TWinControl* c : std::initializer_list<TWinControl*>{&panEmpresa, &medCdEmpresa, &medRef, &pgcPadrao,
                                                                  &tshFolhaDados, &dbgPadrao, &edtFora}) {
            c->OnEnter = [this](TObject& s) { Record(s, "Enter"); };
            c->OnExit = [this](TObject& s) { Record(s, "Exit"); };
        }
        form.Show();
    }

    void Record(TObject& sender, const char* event)
    {
        if (recording)
            trace += static_cast<TComponent&>(sender).Name() + "." + event + ";";
    }

    TWinControl& Control(const std::string& name) { return dynamic_cast<TWinControl&>(*form.FindComponent(name)); }

    std::string Focused() const { return form.ActiveControl() ? form.ActiveControl()->Name() : ""; }

    void FocusSilently(const std::string& name)
    {
        recording = false;
        if (!name.empty())
            Control(name).SetFocus();
        recording = true;
    }
};

// What a handler does to refuse: move the focus back, and/or raise.
struct FocusCase {
    const char* title;
    const char* start;    // focused before ("" = nothing focused)
    const char* target;   // where the user moves the focus
    const char* refuser;  // control whose handler refuses ("" = none)
    const char* event;    // "Exit" or "Enter"
    const char* refocus;  // where that handler sets the focus ("" = nowhere)
    bool raise;           // that handler then aborts
    const char* trace;
    const char* focusAfter;
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.title; }

const FocusCase kFocusCases[] = {
    {"TabInsideHeader", "medCdEmpresa", "medRef", "", "", "", false, "medCdEmpresa.Exit;medRef.Enter;", "medRef"},
    {"LeaveHeaderFromYear", "medRef", "dbgPadrao", "", "", "", false,
     "medRef.Exit;panEmpresa.Exit;pgcPadrao.Enter;tshFolhaDados.Enter;dbgPadrao.Enter;", "dbgPadrao"},
    {"LeaveHeaderFromCompany", "medCdEmpresa", "edtFora", "", "", "", false,
     "medCdEmpresa.Exit;panEmpresa.Exit;edtFora.Enter;", "edtFora"},
    {"EnterHeaderIntoCompany", "dbgPadrao", "medCdEmpresa", "", "", "", false,
     "dbgPadrao.Exit;tshFolhaDados.Exit;pgcPadrao.Exit;panEmpresa.Enter;medCdEmpresa.Enter;", "medCdEmpresa"},
    {"EnterHeaderIntoYear", "edtFora", "medRef", "", "", "", false, "edtFora.Exit;panEmpresa.Enter;medRef.Enter;",
     "medRef"},
    {"FirstFocusOfTheForm", "", "medCdEmpresa", "", "", "", false, "panEmpresa.Enter;medCdEmpresa.Enter;",
     "medCdEmpresa"},
    {"FocusOnTheFocusedControl", "medRef", "medRef", "", "", "", false, "", "medRef"},
    {"CompanyExitRefusesWithAbort", "medCdEmpresa", "edtFora", "medCdEmpresa", "Exit", "medCdEmpresa", true,
     "medCdEmpresa.Exit;", "medCdEmpresa"},
    {"CompanyExitRefusesByFocusOnly", "medCdEmpresa", "edtFora", "medCdEmpresa", "Exit", "medCdEmpresa", false,
     "medCdEmpresa.Exit;", "medCdEmpresa"},
    {"CompanyExitRaisesWithoutFocus", "medCdEmpresa", "medRef", "medCdEmpresa", "Exit", "", true, "medCdEmpresa.Exit;",
     "medCdEmpresa"},
    {"HeaderExitSendsFocusToCompany", "medRef", "dbgPadrao", "panEmpresa", "Exit", "medCdEmpresa", true,
     "medRef.Exit;panEmpresa.Exit;medCdEmpresa.Enter;", "medCdEmpresa"},
    {"HeaderExitRaisesWithoutFocus", "medRef", "edtFora", "panEmpresa", "Exit", "", true,
     "medRef.Exit;panEmpresa.Exit;", "medRef"},
    {"ExitHandlerMovesFocusOutside", "medCdEmpresa", "medRef", "medCdEmpresa", "Exit", "edtFora", false,
     "medCdEmpresa.Exit;panEmpresa.Exit;edtFora.Enter;", "edtFora"},
    {"HeaderEnterRedirectsToYear", "edtFora", "medCdEmpresa", "panEmpresa", "Enter", "medRef", false,
     "edtFora.Exit;panEmpresa.Enter;medRef.Enter;", "medRef"},
    {"EnterHandlerRaises", "edtFora", "medCdEmpresa", "panEmpresa", "Enter", "", true, "edtFora.Exit;panEmpresa.Enter;",
     "medCdEmpresa"},
};

class FocusOrder : public HeaderForm, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(FocusOrder, EventsInContainerOrder)
{
    const FocusCase& c = GetParam();
    FocusSilently(c.start);
    if (*c.refuser) {
        TWinControl& refuser = Control(c.refuser);
        auto refuse = [this, c](TObject& s) {
            Record(s, c.event);
            if (*c.refocus)
                Control(c.refocus).SetFocus();
            if (c.raise)
                Abort();
        };
        (std::string(c.event) == "Exit" ? refuser.OnExit : refuser.OnEnter) = refuse;
    }
    bool aborted = false;
    try {
        Control(c.target).SetFocus();
    } catch (const EAbort&) {
        aborted = true;
    }
    EXPECT_EQ(c.trace, trace);
    EXPECT_EQ(c.focusAfter, Focused());
    EXPECT_EQ(c.raise, aborted);
}

INSTANTIATE_TEST_SUITE_P(Table, FocusOrder, ::testing::ValuesIn(kFocusCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(HeaderForm, AbandonedMoveLeavesNoStrayEventsForTheNextMove)
{
    FocusSilently("medCdEmpresa");
    bool refuse = true;
    medCdEmpresa.OnExit = [&](TObject& s) {
        Record(s, "Exit");
        if (refuse) {
            medCdEmpresa.SetFocus();
            Abort();
        }
    };
    EXPECT_THROW(edtFora.SetFocus(), EAbort);
    refuse = false;
    trace.clear();
    edtFora.SetFocus();
    EXPECT_EQ("medCdEmpresa.Exit;panEmpresa.Exit;edtFora.Enter;", trace);
}

TEST_F(HeaderForm, TabAndShiftTabFollowTheTabOrder)
{
    std::string order;
    for (TWinControl* c : form.TabOrderList())
        order += c->Name() + ";";
    // The disabled name and the hidden second page are skipped; panels and pages are no tab stops.
    EXPECT_EQ("medCdEmpresa;medRef;pgcPadrao;dbgPadrao;edtFora;", order);

    FocusSilently("medCdEmpresa");
    recording = false;
    std::string forward, backward;
    for (int i = 0; i < 5; ++i) {
        form.PressTab();
        forward += Focused() + ";";
    }
    for (int i = 0; i < 5; ++i) {
        form.PressTab(true);
        backward += Focused() + ";";
    }
    EXPECT_EQ("medRef;pgcPadrao;dbgPadrao;edtFora;medCdEmpresa;", forward);
    EXPECT_EQ("edtFora;dbgPadrao;pgcPadrao;medRef;medCdEmpresa;", backward);
}

TEST_F(HeaderForm, TabOrderSkipsDisabledHiddenAndNonTabStopControls)
{
    medRef.SetTabStop(false);
    dbgPadrao.SetVisible(false);
    pgcPadrao.SetActivePage(&tshFormulario);  // its grid shows now
    panEmpresa.SetTabOrder(5);                // the header goes last
    std::string order;
    for (TWinControl* c : form.TabOrderList())
        order += c->Name() + ";";
    EXPECT_EQ("pgcPadrao;dbgContas;edtFora;medCdEmpresa;", order);
}

TEST_F(HeaderForm, TabOrderSetBeforeTheParentAppliesOnPlacing)
{
    TMaskEdit& medPrimeiro = form.Create<TMaskEdit>("medPrimeiro");
    medPrimeiro.SetTabOrder(0);
    medPrimeiro.SetParent(&panEmpresa);
    EXPECT_EQ(0, medPrimeiro.TabOrder());
    EXPECT_EQ(1, medCdEmpresa.TabOrder());
}

TEST_F(HeaderForm, DisabledControlCannotTakeTheFocusButKeepsIt)
{
    EXPECT_THROW(medNmEmpresa.SetFocus(), EInvalidOperation);
    EXPECT_THROW(dbgContas.SetFocus(), EInvalidOperation);  // on the hidden page
    FocusSilently("medCdEmpresa");
    medCdEmpresa.SetEnabled(false);
    EXPECT_EQ("medCdEmpresa", Focused());
    edtFora.SetFocus();
    EXPECT_EQ("medCdEmpresa.Exit;panEmpresa.Exit;edtFora.Enter;", trace);
}

TEST_F(HeaderForm, ClickOnAControlMovesTheFocusThere)
{
    FocusSilently("medRef");
    EXPECT_TRUE(form.ClickControl(edtFora));
    EXPECT_FALSE(form.ClickControl(medNmEmpresa));
    EXPECT_EQ("medRef.Exit;panEmpresa.Exit;edtFora.Enter;", trace);
}

TEST_F(HeaderForm, DestroyingTheFocusedControlDropsTheFocusSilently)
{
    FocusSilently("medRef");
    delete &panEmpresa;  // takes the edits out of the form, not their lifetime
    EXPECT_EQ("", Focused());
    EXPECT_EQ("", trace);
    delete &medRef;
    EXPECT_EQ(nullptr, form.FindComponent("medRef"));
}

TEST(Component, NamesAreUniquePerOwnerAndFoundWithoutCase)
{
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    form.Create<TPanel>("panMenu");
    EXPECT_THROW(form.Create<TPanel>("PANMENU"), EComponentError);
    EXPECT_EQ(1u, form.ComponentCount());
    ASSERT_NE(nullptr, form.FindComponent("panmenu"));
    EXPECT_EQ("panMenu", form.FindComponent("panmenu")->Name());
}

struct AppFixture : ::testing::Test {
    TTestDialogs dialogs;
    TApplication app;
    AppFixture() { app.SetDialogs(&dialogs); }
};

TEST_F(AppFixture, DispatchSwallowsAbortAndShowsOtherErrors)
{
    std::string ran;
    app.Dispatch([&] {
        ran += "a;";
        Abort();
    });
    app.Dispatch([&] {
        ran += "b;";
        throw std::runtime_error("Empresa não cadastrada.");
    });
    app.Dispatch([&] {
        ran += "c;";
        throw 42;
    });
    app.Dispatch([&] { ran += "d;"; });
    EXPECT_EQ("a;b;c;d;", ran);
    EXPECT_EQ("Error(Empresa não cadastrada.);Error(Erro desconhecido.);", dialogs.Trace());
}

// Without a dialog service the error cannot be shown: Dispatch still returns (an
// escaping exception would end the process), the message goes to standard error and
// to the host log instead of being lost, and the dispatch ends as ever (the form
// released in the action is destroyed).
TEST(Application, DispatchWithoutDialogsLetsNothingEscape)
{
    TApplication app;
    TForm& form = app.CreateForm<TForm>();
    std::string log;
    SetHostLogSink([&log](std::string_view line) { log += std::string(line) + "\n"; });
    std::ostringstream err;
    std::streambuf* const toStderr = std::cerr.rdbuf(err.rdbuf());
    app.Dispatch([&] {
        form.Release();
        throw std::runtime_error("lost?");
    });
    std::cerr.rdbuf(toStderr);
    SetHostLogSink({});
    EXPECT_EQ("Erro: lost? (não mostrado: Não há serviço de diálogos instalado)\n", err.str());
    EXPECT_NE(log.find("erro mostrado: lost?"), std::string::npos) << log;
    EXPECT_EQ(0u, app.ComponentCount());
}

TEST_F(AppFixture, FirstFormIsMainAndAFailedCreationLeavesNoForm)
{
    TForm& first = app.CreateForm<TForm>();
    struct TFailing : TForm {
        explicit TFailing(TComponent* owner) : TForm(owner)
        {
            OnCreate = [](TObject&) { throw std::runtime_error("no connection"); };
        }
    };
    EXPECT_THROW(app.CreateForm<TFailing>(), std::runtime_error);
    EXPECT_EQ(&first, app.MainForm());
    EXPECT_EQ(1u, app.ComponentCount());
}

TEST_F(AppFixture, ReleasedFormGoesWhenTheActionEnds)
{
    TForm& form = app.CreateForm<TForm>();
    form.OnClose = [](TObject&, TCloseAction& action) { action = TCloseAction::caFree; };
    app.Dispatch([&] {
        form.Close();
        EXPECT_EQ(1u, app.ComponentCount());
    });
    EXPECT_EQ(0u, app.ComponentCount());
    EXPECT_EQ(nullptr, app.MainForm());
}

TEST_F(AppFixture, CloseActionFollowsTheFormStyle)
{
    TForm& form = app.CreateForm<TForm>();
    form.SetFormStyle(TFormStyle::fsMDIChild);
    form.Show();
    form.Close();
    EXPECT_EQ(TWindowState::wsMinimized, form.WindowState());
    EXPECT_TRUE(form.Visible());
    form.SetFormStyle(TFormStyle::fsNormal);
    form.Close();
    EXPECT_FALSE(form.Visible());
}

TEST(Application, InstalledInstanceIsGlobalUntilDestroyed)
{
    {
        TApplication app;
        app.Install();
        EXPECT_EQ(&app, Application);
        std::string seen;
        app.OnViewChanged.Subscribe([&] { seen += std::to_string(app.ScreenCursor()) + ";"; });
        app.SetScreenCursor(crHourGlass);
        app.SetScreenCursor(crHourGlass);
        app.SetScreenCursor(crDefault);
        EXPECT_EQ("-11;0;", seen);
    }
    EXPECT_EQ(nullptr, Application);
}

TEST(ViewNotifier, SubscribersMayLeaveDuringANotification)
{
    TViewNotifier notifier;
    std::string calls;
    TViewNotifier::TSubscription second = 0;
    notifier.Subscribe([&] {
        calls += "1;";
        notifier.Unsubscribe(second);
    });
    second = notifier.Subscribe([&] { calls += "2;"; });
    notifier.Notify();
    notifier.Notify();
    EXPECT_EQ("1;1;", calls);
}

}  // namespace
