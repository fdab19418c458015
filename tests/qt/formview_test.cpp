/*
 * Builds a small form from the host's VCL-style classes, wraps it in a TFormView and sends it Qt
 * key and mouse events, then compares the widgets with the model. The form is complete before the
 * view is built from it; later changes to the model must reach the widgets, and keys and clicks
 * must reach the model. Focus handlers append to trace and message boxes to errors, so a test
 * clears trace just before the step it measures. A handler that a test assigns replaces the one
 * from SetUp and has to append to trace itself.
 */
#include "host/qt/formview.h"

#include "host/qt/commandbarview.h"
#include "host/qt/maskeditview.h"
#include "host/qt/pagecontrolview.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/buttonflat.h"
#include "host/vcl/comctrls.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/stdctrls.h"
#include "host/vcl/sysutils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

namespace {

// A small form like a screen's: a header (label, company and year edits), a
// command bar and a page control with a second page that starts disabled.
struct FormFixture : ::testing::Test {
    TApplication app;
    TQtDialogService dialogs;
    TForm* form = nullptr;
    TPanel* panEmpresa = nullptr;
    TLabel* lblEmpresa = nullptr;
    TMaskEdit* medCdEmpresa = nullptr;
    TMaskEdit* medRef = nullptr;
    TPanel* panMenu = nullptr;
    TButtonFlat* sbtIncluir = nullptr;
    TButtonFlat* sbtExcluir = nullptr;
    TPageControl* pgcPadrao = nullptr;
    TTabSheet* tshFolhaDados = nullptr;
    TTabSheet* tshFormulario = nullptr;
    TMaskEdit* medFolha = nullptr;
    std::unique_ptr<TFormView> view;
    std::string trace;
    QStringList errors;

    void SetUp() override
    {
        app.Install();
        app.SetDialogs(&dialogs);
        // The text is kept before the box is dismissed. The zero timer accepts the box from the
        // event loop after this hook has returned, so a test doesn't block on it.
        dialogs.OnMessageBox = [this](QMessageBox& box) {
            errors << box.text();
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
        };
        form = &app.CreateForm<TForm>();
        form->SetName("frmTeste");
        panEmpresa = &form->Create<TPanel>("panEmpresa");
        panEmpresa->SetParent(form);
        lblEmpresa = &form->Create<TLabel>("lblEmpresa");
        lblEmpresa->SetParent(panEmpresa);
        lblEmpresa->SetCaption("Empresa");
        lblEmpresa->SetFontBold(true);
        medCdEmpresa = &form->Create<TMaskEdit>("medCdEmpresa");
        medCdEmpresa->SetParent(panEmpresa);
        // The middle part of the mask decides what Text() returns. With 0 here, "1" reads back as
        // "1" though the widget shows "1 "; with 1 in medRef, "20" reads back with its two blanks.
        medCdEmpresa->SetEditMask("99;0; ");
        medRef = &form->Create<TMaskEdit>("medRef");
        medRef->SetParent(panEmpresa);
        medRef->SetEditMask("9999;1; ");
        panMenu = &form->Create<TPanel>("panMenu");
        panMenu->SetParent(form);
        sbtIncluir = &form->Create<TButtonFlat>("sbtIncluir");
        sbtIncluir->SetParent(panMenu);
        sbtIncluir->SetCaption("Incluir");
        sbtExcluir = &form->Create<TButtonFlat>("sbtExcluir");
        sbtExcluir->SetParent(panMenu);
        sbtExcluir->SetCaption("Excluir");
        pgcPadrao = &form->Create<TPageControl>("pgcPadrao");
        pgcPadrao->SetParent(form);
        // With its tab stop off the page control is passed over, and Tab goes from medRef straight
        // to medFolha on the first page.
        pgcPadrao->SetTabStop(false);
        tshFolhaDados = &form->Create<TTabSheet>("tshFolhaDados");
        // The order of these SetPageControl calls gives the tab indexes: "Dados" is 0 and "Contas
        // Contábeis" is 1.
        tshFolhaDados->SetPageControl(pgcPadrao);
        tshFolhaDados->SetCaption("Dados");
        tshFormulario = &form->Create<TTabSheet>("tshFormulario");
        tshFormulario->SetPageControl(pgcPadrao);
        tshFormulario->SetCaption(QString::fromUtf8("Contas Contábeis").toStdString());
        medFolha = &form->Create<TMaskEdit>("medFolha");
        medFolha->SetParent(tshFolhaDados);

        for (TWinControl* c : {static_cast<TWinControl*>(panEmpresa), static_cast<TWinControl*>(medCdEmpresa),
                               static_cast<TWinControl*>(medRef), static_cast<TWinControl*>(medFolha)}) {
            // Copied into each lambda, because the handlers run long after the loop. tshFolhaDados
            // gets no handlers, so a focus change that enters the page doesn't show it in trace.
            const std::string name = c->Name();
            c->OnEnter = [this, name](TObject&) { trace += name + "Enter;"; };
            c->OnExit = [this, name](TObject&) { trace += name + "Exit;"; };
        }
        form->Show();
        view = std::make_unique<TFormView>(app, *form);
        view->resize(800, 500);
        view->show();
        QApplication::setActiveWindow(view.get());
        // focusWidget() is null while no window of the application is active, so the focus checks
        // depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // trace and errors are declared after view and so would be destroyed before it. Resetting the
    // view here lets it go while they, the form and the application still exist.
    void TearDown() override { view.reset(); }

    QWidget* W(const char* name) const { return view->ViewByName(name); }
    QLineEdit* Edit(const char* name) const { return qobject_cast<QLineEdit*>(W(name)); }
};

TEST_F(FormFixture, BuildsAViewPerControlWithTheModelsTexts)
{
    auto* label = qobject_cast<QLabel*>(W("lblEmpresa"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QString("Empresa"));
    EXPECT_TRUE(label->font().bold());
    ASSERT_NE(Edit("medRef"), nullptr);
    EXPECT_EQ(Edit("medRef")->text(), QString("    ")) << "the untouched year shows its four blanks";
    // No events are processed between the change and the check, so the label has to follow the
    // model at once.
    lblEmpresa->SetCaption("Firma");
    lblEmpresa->SetFontBold(false);
    EXPECT_EQ(label->text(), QString("Firma"));
    EXPECT_FALSE(label->font().bold());
    medRef->SetText("2019");
    EXPECT_EQ(Edit("medRef")->text(), QString("2019"));
}

struct TypingCase {
    const char* mask;
    const char* keys;  // '<' is a Backspace
    const char* shown;
    const char* text;
};

TEST_F(FormFixture, MaskedEditTakesKeysThroughTheModel)
{
    // A letter is refused without moving the caret ("1a2" gives "12"), a third digit has no place
    // left, and Backspace turns "12" into "1 ". In the dotted mask the caret skips the points:
    // "1234" fills the first four digit places, and Text() leaves the points out.
    const TypingCase cases[] = {
        {"99;0; ", "1", "1 ", "1"},
        {"99;0; ", "1a2", "12", "12"},
        {"99;0; ", "123", "12", "12"},
        {"99;0; ", "12<", "1 ", "1"},
        {"9999;1; ", "2019", "2019", "2019"},
        {"9999;1; ", "20x", "20  ", "20  "},
        {"9.9.9.99.9999;0; ", "1234", "1.2.3.4 .    ", "1234"},
    };
    QLineEdit* widget = Edit("medCdEmpresa");
    widget->setFocus();
    for (const TypingCase& c : cases) {
        medCdEmpresa->SetEditMask(c.mask);
        medCdEmpresa->Clear();
        for (const char* k = c.keys; *k != '\0'; ++k) {
            if (*k == '<')
                QTest::keyClick(widget, Qt::Key_Backspace);
            else
                QTest::keyClicks(widget, QString(QChar(*k)));
        }
        EXPECT_EQ(widget->text().toStdString(), c.shown) << c.mask << " " << c.keys;
        EXPECT_EQ(medCdEmpresa->Text(), c.text) << c.mask << " " << c.keys;
        EXPECT_EQ(widget->cursorPosition(), medCdEmpresa->SelStart()) << c.mask << " " << c.keys;
    }
}

TEST_F(FormFixture, TabGoesThroughTheFormsFocusChain)
{
    Edit("medCdEmpresa")->setFocus();
    EXPECT_EQ(form->ActiveControl(), medCdEmpresa);
    // Entering a control also enters the panel around it, panel first. Moving on to medRef stays
    // inside panEmpresa, so the panel has no part in that trace; leaving for medFolha exits medRef
    // and then the panel.
    EXPECT_EQ(trace, "panEmpresaEnter;medCdEmpresaEnter;");
    trace.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(trace, "medCdEmpresaExit;medRefEnter;");
    EXPECT_EQ(form->ActiveControl(), medRef);
    EXPECT_EQ(QApplication::focusWidget(), W("medRef"));
    trace.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(trace, "medRefExit;panEmpresaExit;medFolhaEnter;");
    EXPECT_EQ(QApplication::focusWidget(), W("medFolha"));
}

TEST_F(FormFixture, RefusedExitKeepsTheKeyboardFocusInTheEdit)
{
    // While the company reads "99", Abort() breaks off the exit, so the move stops there: no
    // medRefEnter follows, and both the form's and Qt's focus stay on the edit.
    medCdEmpresa->OnExit = [this](TObject&) {
        trace += "medCdEmpresaExit;";
        if (medCdEmpresa->Text() == "99")
            Abort();
    };
    QLineEdit* company = Edit("medCdEmpresa");
    company->setFocus();
    QTest::keyClicks(company, "99");
    trace.clear();
    QTest::keyClick(company, Qt::Key_Tab);
    EXPECT_EQ(trace, "medCdEmpresaExit;");
    EXPECT_EQ(form->ActiveControl(), medCdEmpresa);
    EXPECT_EQ(QApplication::focusWidget(), company);

    trace.clear();
    QTest::mouseClick(Edit("medRef"), Qt::LeftButton);
    EXPECT_EQ(trace, "medCdEmpresaExit;") << "a click elsewhere runs the same refused exit";
    EXPECT_EQ(QApplication::focusWidget(), company);

    // Backspace leaves "9", which the handler lets through, so the same Tab now succeeds.
    QTest::keyClick(company, Qt::Key_Backspace);
    QTest::keyClick(company, Qt::Key_Tab);
    EXPECT_EQ(form->ActiveControl(), medRef);
    EXPECT_EQ(QApplication::focusWidget(), W("medRef"));
}

TEST_F(FormFixture, HandlerSendingTheFocusElsewhereIsFollowed)
{
    // Sends the focus back in the middle of the move that Tab began. The view has to end on the
    // control the form holds, not on the one Tab was heading for.
    medRef->OnEnter = [this](TObject&) { medCdEmpresa->SetFocus(); };
    QLineEdit* company = Edit("medCdEmpresa");
    company->setFocus();
    QTest::keyClick(company, Qt::Key_Tab);
    EXPECT_EQ(form->ActiveControl(), medCdEmpresa);
    EXPECT_EQ(QApplication::focusWidget(), company);
}

TEST_F(FormFixture, ErrorInAHandlerIsShownAndNothingEscapes)
{
    // The exception breaks off the exit as Abort() does, but its text is shown. It has to be
    // caught before it gets back to Qt, which doesn't support exceptions thrown through its event
    // handling.
    medCdEmpresa->OnExit = [](TObject&) { throw std::runtime_error("Empresa não cadastrada."); };
    QLineEdit* company = Edit("medCdEmpresa");
    company->setFocus();
    QTest::keyClick(company, Qt::Key_Tab);
    EXPECT_EQ(errors, QStringList{QString::fromUtf8("Empresa não cadastrada.")});
    EXPECT_EQ(form->ActiveControl(), medCdEmpresa);
}

TEST_F(FormFixture, PageTabsFollowThePagesAndAskTheModelToChange)
{
    auto* pages = qobject_cast<TPageControlView*>(W("pgcPadrao"));
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(1), QString::fromUtf8("Contas Contábeis"));
    tshFormulario->SetEnabled(false);
    EXPECT_FALSE(pages->isTabEnabled(1));
    tshFormulario->SetEnabled(true);
    EXPECT_TRUE(pages->isTabEnabled(1));

    trace.clear();
    pgcPadrao->OnChange = [this](TObject&) { trace += "pgcPadraoChange;"; };
    // Captured by reference, so flipping it changes the handler's answer between the two clicks.
    // The first click yields Changing alone; the second yields Changing and then Change.
    bool allow = false;
    pgcPadrao->OnChanging = [&](TObject&, bool& allowChange) {
        trace += "pgcPadraoChanging;";
        allowChange = allow;
    };
    QTabBar* bar = pages->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    EXPECT_EQ(pages->currentIndex(), 0) << "a refused change leaves the tab where the model is";
    allow = true;
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(1).center());
    EXPECT_EQ(pages->currentIndex(), 1);
    EXPECT_EQ(pgcPadrao->ActivePage(), tshFormulario);
    EXPECT_EQ(trace, "pgcPadraoChanging;pgcPadraoChanging;pgcPadraoChange;");
    pgcPadrao->SetActivePage(tshFolhaDados);
    EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(FormFixture, CommandBarIsAToolBarWhoseActionsFillTheRecordMenu)
{
    auto* bar = qobject_cast<TCommandBarView*>(W("panMenu"));
    ASSERT_NE(bar, nullptr);
    QStringList menuTexts;
    for (QAction* a : view->RecordMenu()->actions())
        menuTexts << a->text();
    EXPECT_EQ(menuTexts, (QStringList{"Incluir", "Excluir"}));
    QAction* remove = bar->ActionOf(*sbtExcluir);
    ASSERT_NE(remove, nullptr);
    sbtExcluir->SetEnabled(false);
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(view->RecordMenu()->actions().at(1)->isEnabled());
    // Needed before the two clicks below, since a disabled QAction ignores trigger().
    sbtExcluir->SetEnabled(true);
    trace.clear();
    sbtExcluir->OnClick = [this](TObject&) { trace += "sbtExcluirClick;"; };
    view->RecordMenu()->actions().at(1)->trigger();
    QTest::mouseClick(bar->widgetForAction(remove), Qt::LeftButton);
    EXPECT_EQ(trace, "sbtExcluirClick;sbtExcluirClick;");
    sbtIncluir->SetVisible(false);
    EXPECT_FALSE(bar->ActionOf(*sbtIncluir)->isVisible());
}

TEST_F(FormFixture, CloseThatReleasesTheFormDetachesTheView)
{
    view.reset();
    form->OnClose = [](TObject&, TCloseAction& action) { action = TCloseAction::caFree; };
    view = std::make_unique<TFormView>(app, *form);
    view->show();
    QLineEdit* company = Edit("medCdEmpresa");
    // The close is asked for inside Run(), so the form lives until the lambda has returned and is
    // released when the dispatch ends. From here the test leaves the form's controls alone and
    // uses the view and its edit.
    view->Run([this] { form->Close(); });
    form = nullptr;  // destroyed at the end of that dispatch
    EXPECT_EQ(app.FindComponent("frmTeste"), nullptr);
    EXPECT_TRUE(view->Detached());
    QTest::keyClicks(company, "12");  // keys to a view whose form is gone change nothing
    view->SyncFocus();
    view.reset();
}

// Only the user's own focus moves reach the form: the window activated, a child
// window maximised or restored, a popup closing give the keyboard back to the
// control the form holds, and no exit or enter handler runs.
TEST_F(FormFixture, FocusArrivingOnItsOwnRunsNoHandlersAndGoesBack)
{
    // A control must be held first. In the tests above a plain setFocus(), which also carries
    // Qt::OtherFocusReason, enters medCdEmpresa from the starting state and runs its handlers;
    // here medRef is held, so the same call is undone.
    QTest::mouseClick(Edit("medRef"), Qt::LeftButton);
    ASSERT_EQ(form->ActiveControl(), medRef);
    trace.clear();
    // TabFocusReason is among them: the reason alone doesn't count as the user's Tab, which
    // arrives as a key press.
    for (Qt::FocusReason reason :
         {Qt::ActiveWindowFocusReason, Qt::TabFocusReason, Qt::OtherFocusReason, Qt::PopupFocusReason}) {
        Edit("medCdEmpresa")->setFocus(reason);
        QCoreApplication::processEvents();
        EXPECT_EQ(trace, "") << reason;
        EXPECT_EQ(form->ActiveControl(), medRef) << reason;
        EXPECT_EQ(QApplication::focusWidget(), W("medRef")) << reason;
    }
    // A click is the user's.
    QTest::mouseClick(Edit("medCdEmpresa"), Qt::LeftButton);
    EXPECT_EQ(trace, "medRefExit;medCdEmpresaEnter;");
    EXPECT_EQ(form->ActiveControl(), medCdEmpresa);
}

TEST_F(FormFixture, MaskedEditClickSelectionAndDeleteGoThroughTheModel)
{
    QLineEdit* year = Edit("medRef");
    QTest::mouseClick(year, Qt::LeftButton);
    medRef->SetText("2019");
    QCoreApplication::processEvents();
    // A click past the text: the caret on the last digit, where typing overwrites.
    QTest::mouseClick(year, Qt::LeftButton, Qt::NoModifier, QPoint(year->width() - 3, year->height() / 2));
    EXPECT_EQ(medRef->SelStart(), 3);
    EXPECT_EQ(year->cursorPosition(), 3);
    QTest::keyClicks(year, "8");
    EXPECT_EQ(medRef->Text(), "2018");
    QTest::keyClick(year, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(year->selectedText(), QString("2018"));
    EXPECT_EQ(medRef->SelLength(), 4);
    // With the four characters selected, a digit clears them and goes to the first place. This
    // mask keeps blanks, so Text() is the 7 and three spaces.
    QTest::keyClicks(year, "7");
    EXPECT_EQ(medRef->Text(), "7   ");
    QTest::keyClick(year, Qt::Key_Home);
    QTest::keyClick(year, Qt::Key_Delete);
    EXPECT_EQ(medRef->Text(), "    ");
    // Enter moves on as Tab does.
    QTest::keyClick(year, Qt::Key_Return);
    EXPECT_EQ(form->ActiveControl(), medFolha);
}

}  // namespace
