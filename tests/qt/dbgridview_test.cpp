/*
 * Exercises the grid view, its model, the navigator and the data text over an in-memory dataset,
 * using simulated mouse and key input. The fixture fills three rows, builds a form around them,
 * shows it in a TFormView and waits for the window to become active. Dataset, grid and message box
 * handlers add to one trace string, which the tests compare to check the order of events. The
 * input helpers let the event loop run after each action, so queued updates are done before the
 * checks.
 */
#include "host/qt/dbgridview.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/qt/dbgridmodel.h"
#include "host/qt/dbnavigatorview.h"
#include "host/qt/formview.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/dbctrls.h"
#include "host/vcl/dbgrids.h"
#include "host/vcl/extctrls.h"
#include "host/vcl/forms.h"
#include "host/vcl/mask.h"
#include "host/vcl/sysutils.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Lines of a small table: code (read-only), type letter shown by name, value,
// and an account column with an ellipsis button.
struct GridFixture : ::testing::Test {
    TApplication app;
    TQtDialogService dialogs;
    TClientDataSet cds{"cdsLinhas"};
    TDataSource dts{&cds};
    TForm* form = nullptr;
    TDBGrid* grid = nullptr;
    std::unique_ptr<TFormView> view;
    TDBGridView* gridView = nullptr;
    std::string trace;
    // Replies for coming message boxes, taken from the front; when it is empty the answer is No.
    std::vector<QMessageBox::StandardButton> answers;

    // A letter without a name is returned as it is.
    static std::string TypeName(const std::string& letter)
    {
        if (letter == "N")
            return "Não utilizado";
        if (letter == "V")
            return "Valor";
        return letter;
    }

    void SetUp() override
    {
        app.Install();
        app.SetDialogs(&dialogs);
        dialogs.OnMessageBox = [this](QMessageBox& box) {
            trace += "Ask(" + box.text().toStdString() + ");";
            const QMessageBox::StandardButton answer = answers.empty() ? QMessageBox::No : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            // Clicked from a zero timer because the handler runs before the box waits for input;
            // the click then arrives once its event loop turns. With the box as context, the timer
            // is dropped if the box goes first.
            QTimer::singleShot(0, &box, [&box, answer] { box.button(answer)->click(); });
        };
        cds.AddField("CODIGO", TFieldType::ftFloat).SetDisplayLabel("Código");
        TField& tipo = cds.AddField("TIPO", TFieldType::ftString, 1);
        tipo.SetDisplayLabel("Tipo");
        tipo.OnGetText = [](TField& f, std::string& text, bool) { text = TypeName(f.AsString()); };
        // The reverse of OnGetText: "Valor" is stored as "V", so the dataset holds letters while
        // the grid shows names. Text that matches neither name is stored unchanged.
        tipo.OnSetText = [](TField& f, const std::string& text) {
            f.SetAsString(text == "Valor" ? "V" : text == "Não utilizado" ? "N" : text);
        };
        cds.AddField("VALOR", TFieldType::ftFloat).SetDisplayLabel("Valor");
        cds.AddField("CONTA", TFieldType::ftString, 20).SetDisplayLabel("Conta");
        cds.AddField("OCULTO", TFieldType::ftFloat).SetVisible(false);
        cds.CreateDataSet();
        // Gives the rows (1, N, 10), (2, V, 20) and (3, N, 30), with CONTA left unset; the tests
        // rely on these values.
        for (int i = 1; i <= 3; ++i) {
            cds.Append();
            cds.FieldByName("CODIGO").SetAsFloat(i);
            cds.FieldByName("TIPO").SetAsString(i == 2 ? "V" : "N");
            cds.FieldByName("VALOR").SetAsFloat(i * 10);
            cds.Post();
        }
        // Appending leaves the cursor on the last row; the tests start from the first.
        cds.First();
        // Attached after the rows are filled, so that the setup itself is not traced or refused.
        // The value 99 stands for a line that fails to post.
        cds.BeforePost = [this](TClientDataSet& d) {
            trace += "BeforePost;";
            if (d.FieldByName("VALOR").AsFloat() == 99)
                Abort();
        };
        cds.AfterPost = [this](TClientDataSet&) { trace += "AfterPost;"; };

        form = &app.CreateForm<TForm>();
        grid = &form->Create<TDBGrid>("dbgPadrao");
        grid->SetParent(form);
        grid->SetDataSource(&dts);
        // This order gives the column numbers used in the tests: 0 code, 1 type, 2 value, 3
        // account.
        for (const char* name : {"CODIGO", "TIPO", "VALOR", "CONTA"})
            grid->Columns().Add().SetFieldName(name);
        grid->Columns()[0].SetReadOnly(true);
        grid->Columns()[1].PickList() = {"Não utilizado", "Valor"};
        grid->Columns()[3].SetButtonStyle(TColumnButtonStyle::cbsEllipsis);
        grid->SetOptions(grid->Options() - dgIndicator);
        grid->OnEditButtonClick = [this](TObject&) { trace += "EditButtonClick;"; };
        auto& panel = form->Create<TPanel>("panNavigator");
        panel.SetParent(form);
        auto& text = form->Create<TDBText>("dbtNome");
        text.SetParent(&panel);
        text.SetDataSource(&dts);
        text.SetDataField("VALOR");
        auto& navigator = form->Create<TDBNavigator>("dbnPadrao");
        navigator.SetParent(&panel);
        navigator.SetDataSource(&dts);
        form->Show();
        view = std::make_unique<TFormView>(app, *form);
        view->resize(700, 400);
        view->show();
        QApplication::setActiveWindow(view.get());
        // Keyboard focus needs an active window; without it the key tests would fail for reasons
        // unrelated to the grid.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        gridView = qobject_cast<TDBGridView*>(view->ViewByName("dbgPadrao"));
        ASSERT_NE(gridView, nullptr);
        gridView->setFocus();
        QCoreApplication::processEvents();
        // Removes whatever showing the form and taking the focus have logged.
        trace.clear();
    }

    // The view was built on app and form, so it goes before them.
    void TearDown() override { view.reset(); }

    QString Cell(int row, int column) const { return gridView->model()->index(row, column).data().toString(); }
    // Sends the click to the viewport, whose coordinates visualRect uses.
    void Click(int row, int column)
    {
        const QRect cell = gridView->visualRect(gridView->model()->index(row, column));
        QTest::mouseClick(gridView->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QCoreApplication::processEvents();
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(gridView, key, mods);
        QCoreApplication::processEvents();
    }
    void Type(const char* text)
    {
        QTest::keyClicks(gridView, text);
        QCoreApplication::processEvents();
    }
};

TEST_F(GridFixture, ModelShowsDisplayTextsAndTitlesWithoutRowIndicator)
{
    EXPECT_EQ(gridView->model()->columnCount(), 4);
    EXPECT_EQ(gridView->model()->rowCount(), 3);
    QStringList titles;
    for (int c = 0; c < 4; ++c)
        titles << gridView->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("Código"), "Tipo", "Valor", "Conta"}));
    EXPECT_EQ(Cell(0, 1), QString::fromUtf8("Não utilizado"));
    EXPECT_EQ(Cell(1, 1), QString("Valor")) << "each row's text comes from the row drawn, not the current one";
    EXPECT_EQ(Cell(2, 2), QString("30"));
    EXPECT_FALSE(gridView->verticalHeader()->isVisible());
    EXPECT_EQ(cds.RecNo(), 1) << "drawing does not move the cursor";
}

TEST(GridModel, PassesTheModelTesterThroughChanges)
{
    TApplication app;
    app.Install();
    TClientDataSet cds{"cds"};
    TDataSource dts{&cds};
    cds.AddField("A", TFieldType::ftFloat);
    cds.AddField("B", TFieldType::ftString, 10);
    TForm& form = app.CreateForm<TForm>();
    TDBGrid& grid = form.Create<TDBGrid>("grid");
    grid.SetParent(&form);
    grid.SetDataSource(&dts);
    TDBGridModel model(grid);
    // In Fatal mode an inconsistent change signal from the model aborts the run, so each dataset
    // step below is also a check of the model's notifications.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    cds.CreateDataSet();
    // With no columns defined the grid shows one for each of the two fields.
    EXPECT_EQ(model.columnCount(), 2);
    for (int i = 0; i < 5; ++i) {
        cds.Append();
        cds.FieldByName("A").SetAsFloat(i);
        cds.Post();
    }
    EXPECT_EQ(model.rowCount(), 5);
    cds.First();
    cds.Edit();
    cds.FieldByName("B").SetAsString("x");
    cds.Post();
    EXPECT_EQ(model.index(0, 1).data().toString(), QString("x"));
    cds.Delete();
    EXPECT_EQ(model.rowCount(), 4);
    cds.Insert();
    EXPECT_EQ(model.rowCount(), 5) << "the row being inserted is shown";
    // Cancelling takes the unposted row away again, from 5 back to 4.
    cds.Cancel();
    EXPECT_EQ(model.rowCount(), 4);
    grid.Columns().Add().SetFieldName("B");
    // The first column added by hand replaces the two made from the fields, so the count falls
    // from 2 to 1.
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString("B"));
    cds.Close();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(GridFixture, TypedValueGoesToTheEditorAndMovingDownPostsTheLine)
{
    Click(0, 2);
    // The first character opens the editor and replaces the old value 10, so the text is "55" and
    // not "1055".
    Type("55");
    EXPECT_TRUE(grid->EditorMode());
    EXPECT_EQ(grid->EditorText(), "55");
    EXPECT_TRUE(gridView->EditorLine()->isVisible());
    EXPECT_EQ(gridView->EditorLine()->text(), QString("55"));
    Key(Qt::Key_Down);
    // Leaving the row posts it first, so both events come from a single key press.
    EXPECT_EQ(trace, "BeforePost;AfterPost;");
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(gridView->currentIndex(), gridView->model()->index(1, 2));
    EXPECT_EQ(Cell(0, 2), QString("55"));
    EXPECT_FALSE(gridView->EditorLine()->isVisible());
}

TEST_F(GridFixture, KeyHandlersSeeKeysFirstAndADiscardedCharacterNeverReachesTheEditor)
{
    grid->OnKeyDown = [this](TObject&, TWord& key, TShiftState) { trace += "KeyDown(" + std::to_string(key) + ");"; };
    grid->OnKeyPress = [this](TObject&, char32_t& ch) {
        trace += "KeyPress(" + Utf8Encode(ch) + ");";
        // A character set to zero counts as discarded, so only the 7 reaches the editor.
        if (ch == U'x')
            ch = 0;
    };
    Click(0, 2);
    Type("x7");
    // Both handlers run for one character before the next begins. KeyDown gets key codes, 88 for
    // the X key and 55 for 7, while KeyPress gets the character itself.
    EXPECT_EQ(trace, "KeyDown(88);KeyPress(x);KeyDown(55);KeyPress(7);");
    EXPECT_EQ(grid->EditorText(), "7");
}

TEST_F(GridFixture, TabMovesBetweenColumns)
{
    Click(0, 1);
    QTest::keyClick(gridView, Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->SelectedIndex(), 2);
    EXPECT_EQ(gridView->currentIndex().column(), 2);
    EXPECT_EQ(QApplication::focusWidget(), gridView) << "Tab stays in a grid with dgTabs";
}

TEST_F(GridFixture, EditingOnlyWhereTheGridAndTheColumnAllowIt)
{
    Click(0, 0);  // read-only column
    Type("9");
    EXPECT_FALSE(grid->EditorMode());
    // With dgEditing removed even the writable value column must refuse the character.
    grid->SetOptions(grid->Options() - dgEditing);
    Click(0, 2);
    Type("9");
    EXPECT_FALSE(grid->EditorMode());
    // The refused typing must not have put the dataset into edit mode either.
    EXPECT_EQ(cds.State(), dsBrowse);
}

TEST_F(GridFixture, FailedPostKeepsTheUserOnTheRowBeingEdited)
{
    Click(0, 2);
    Type("99");
    // The click on the third row first tries to post 99, which BeforePost aborts. The trace then
    // holds neither AfterPost nor a message box, and both the cursor and the grid's current cell
    // stay on the first row.
    Click(2, 2);
    EXPECT_EQ(trace, "BeforePost;");
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(cds.State(), dsEdit);
    EXPECT_EQ(gridView->currentIndex().row(), 0);
}

TEST_F(GridFixture, CtrlDeleteAsksBeforeDeleting)
{
    // The first Ctrl+Delete is declined and leaves three rows; the second is confirmed.
    answers = {QMessageBox::No, QMessageBox::Yes};
    Click(1, 2);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(cds.RecordCount(), 3);
    Key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(trace, "Ask(Excluir registro?);Ask(Excluir registro?);");
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(gridView->model()->rowCount(), 2);
    // Row 2 is gone, so the line with code 3 has moved up to index 1.
    EXPECT_EQ(Cell(1, 0), QString("3"));
}

TEST_F(GridFixture, PickListIsAComboAndEllipsisAButtonInTheCell)
{
    Click(0, 1);
    QComboBox* combo = gridView->PickCombo();
    ASSERT_TRUE(combo->isVisible());
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->currentText(), QString::fromUtf8("Não utilizado"));
    // Emits the signal a user's choice would cause, without opening the popup. Entry 1 is "Valor",
    // which OnSetText turns into "V".
    emit combo->activated(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(cds.FieldByName("TIPO").AsString(), "V");
    EXPECT_FALSE(gridView->EllipsisButton()->isVisible());

    Click(0, 3);
    // The combo belongs to the type column and must disappear when the account column, with its
    // ellipsis button, becomes current.
    EXPECT_FALSE(combo->isVisible());
    ASSERT_TRUE(gridView->EllipsisButton()->isVisible());
    trace.clear();
    QTest::mouseClick(gridView->EllipsisButton(), Qt::LeftButton);
    EXPECT_EQ(trace, "EditButtonClick;");
}

TEST_F(GridFixture, NavigatorAndDataTextFollowTheCurrentRow)
{
    auto* text = qobject_cast<QLabel*>(view->ViewByName("dbtNome"));
    auto* navigator = qobject_cast<TDBNavigatorView*>(view->ViewByName("dbnPadrao"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(navigator, nullptr);
    EXPECT_EQ(text->text(), QString("10"));
    // One digit per button, 1 when enabled, with the two backward moves first and then Next and
    // Last. The first row gives "0011", a middle row "1111" and the last row "1100".
    auto enabled = [navigator] {
        std::string bits;
        for (int i = 0; i < 4; ++i)
            bits += navigator->Button(i)->isEnabled() ? '1' : '0';
        return bits;
    };
    EXPECT_EQ(enabled(), "0011");
    QTest::mouseClick(navigator->Button(2), Qt::LeftButton);  // Next
    QCoreApplication::processEvents();
    EXPECT_EQ(cds.RecNo(), 2);
    EXPECT_EQ(text->text(), QString("20"));
    EXPECT_EQ(gridView->currentIndex().row(), 1);
    EXPECT_EQ(enabled(), "1111");
    QTest::mouseClick(navigator->Button(3), Qt::LeftButton);  // Last
    QCoreApplication::processEvents();
    EXPECT_EQ(enabled(), "1100");
    EXPECT_EQ(text->text(), QString("30"));
}

// The list of a cell is the real popup: opened by its arrow or from the keyboard,
// it stays open while it has the keyboard, and what is picked in it is written.
TEST_F(GridFixture, PickListPopupOpensOnItsArrowAndStaysOpenUntilAPick)
{
    Click(0, 1);
    QComboBox* combo = gridView->PickCombo();
    ASSERT_TRUE(combo->isVisible());
    trace.clear();
    // Six pixels from the right edge is on the arrow, not on the text part.
    QTest::mouseClick(combo, Qt::LeftButton, Qt::NoModifier, QPoint(combo->width() - 6, combo->height() / 2));
    // The popup takes the keyboard; nothing may close it meanwhile. (A list ignores a
    // release within a double-click interval of its opening, as a user is slower.)
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    ASSERT_TRUE(combo->view()->isVisible());
    EXPECT_TRUE(grid->ListOpen());
    EXPECT_TRUE(combo->isVisible());
    // Opening the list counts as one press of the cell's button.
    EXPECT_EQ(trace, "EditButtonClick;");
    QAbstractItemView* list = combo->view();
    const QModelIndex valor = list->model()->index(1, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(valor).center());
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(grid->ListOpen());
    EXPECT_EQ(cds.FieldByName("TIPO").AsString(), "V");
    EXPECT_EQ(trace, "EditButtonClick;") << "the pick does not press the list's button again";
}

TEST_F(GridFixture, AltDownOpensTheListUpDownMoveEnterPicksEscapeCloses)
{
    Click(0, 1);
    QComboBox* combo = gridView->PickCombo();
    // The current cell holds "N", so the list opens on "Não utilizado", its first entry.
    Key(Qt::Key_Down, Qt::AltModifier);
    QTest::qWait(50);
    ASSERT_TRUE(combo->view()->isVisible());
    EXPECT_EQ(cds.RecNo(), 1) << "Alt+Down opens the list, it does not move the row";
    QTest::keyClick(combo->view(), Qt::Key_Escape);
    // The loop is turned twice so that events queued by the first pass are handled before the
    // checks.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_FALSE(grid->ListOpen());
    // Escape closes the list without writing anything.
    EXPECT_EQ(cds.FieldByName("TIPO").AsString(), "N");

    Key(Qt::Key_F4);
    QTest::qWait(50);
    ASSERT_TRUE(combo->view()->isVisible());
    // Sent to the popup's list, which has the keyboard while open. Down moves from the first entry
    // to "Valor" and Return picks it.
    QTest::keyClick(combo->view(), Qt::Key_Down);
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(combo->view()->isVisible());
    EXPECT_EQ(cds.FieldByName("TIPO").AsString(), "V");
    EXPECT_EQ(Cell(0, 1), QString("Valor"));
}

TEST_F(GridFixture, NumbersAreRightAlignedAndTheTextColumnTakesTheRoom)
{
    const auto alignment = [this](int column) {
        return gridView->model()->index(0, column).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
    };
    EXPECT_TRUE(alignment(2) & Qt::AlignRight);
    EXPECT_TRUE(alignment(1) & Qt::AlignLeft);
    // A width the user set survives a reload of the rows.
    gridView->horizontalHeader()->resizeSection(0, 140);
    // Loading the dataset's own data back replaces the rows without changing them, which would
    // reset the width of 140 if the view sized its columns anew.
    cds.SetData(cds.Data());
    QCoreApplication::processEvents();
    EXPECT_EQ(gridView->columnWidth(0), 140);
    int total = 0;
    for (int c = 0; c < gridView->model()->columnCount(); ++c)
        total += gridView->columnWidth(c);
    // One pixel of slack is allowed; a larger gap would mean that no column had taken the free
    // room.
    EXPECT_GE(total, gridView->viewport()->width() - 1) << "the text column fills the row";
}

}  // namespace
