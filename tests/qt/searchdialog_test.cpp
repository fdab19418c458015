#include "host/qt/searchdialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

std::vector<QStringList> Accounts()
{
    return {{"1.1.1.01.0001", QString::fromUtf8("Caixa Geral")},
            {"1.1.2.01.0001", QString::fromUtf8("Bancos Conta Movimentação")},
            {"3.1.1.01.0001", QString::fromUtf8("Receita de Serviços")},
            {"3.1.1.01.0002", QString::fromUtf8("RECEITA DE AÇÕES")}};
}

// Types text, accents included, one key event per character.
void Type(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Runs the dialog modally; script types into it once its loop is running.
int RunDialog(TSearchDialog& dialog, const std::function<void()>& script)
{
    QTimer::singleShot(0, &dialog, script);
    const int result = dialog.exec();
    return result == QDialog::Accepted ? dialog.PickedRow() : -1;
}

TEST(SearchDialog, FoldsCaseAndAccents)
{
    EXPECT_EQ(TSearchDialog::FoldText(QString::fromUtf8("AÇÃO Movimentação")), QString("acao movimentacao"));
    EXPECT_EQ(TSearchDialog::FoldText("Despesa OPERACIONAL 12"), QString("despesa operacional 12"));
}

struct FilterCase {
    const char* typed;
    int visible;
};

TEST(SearchDialog, FilterNarrowsByCodeOrNameIgnoringCaseAndAccents)
{
    const FilterCase cases[] = {
        {"", 4},        {"receita", 2},      {"SERVICOS", 1}, {"acoes", 1},       {"3.1.1", 2},
        {"3110100", 2}, {"movimentação", 1}, {"  caixa ", 1}, {"inexistente", 0},
    };
    TSearchDialog dialog("Conta", "Nada", {"Conta", "Nome"}, Accounts());
    for (const FilterCase& c : cases) {
        dialog.FilterEdit()->clear();
        Type(dialog.FilterEdit(), QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog.VisibleRows(), c.visible) << c.typed;
        EXPECT_EQ(dialog.NotFoundLabel()->isVisibleTo(&dialog), c.visible == 0) << c.typed;
        EXPECT_EQ(dialog.List()->isVisibleTo(&dialog), c.visible > 0) << c.typed;
    }
}

// Enter picks the current row, so the list always shows it: a filter that still holds
// the row current before it brings that row back into view at the top.
TEST(SearchDialog, AFilterShowsTheRowThatEnterPicks)
{
    std::vector<QStringList> rows;
    for (int i = 1; i <= 300; ++i)
        rows.push_back({QString("4.2.9.01.%1").arg(i, 4, 10, QChar('0')), QString("Despesa %1").arg(i)});
    TSearchDialog dialog("Conta", "Nada", {"Conta", "Nome"}, rows);
    dialog.show();
    QTableView* list = dialog.List();
    QCoreApplication::processEvents();
    list->scrollToBottom();
    QCoreApplication::processEvents();
    ASSERT_FALSE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));

    Type(dialog.FilterEdit(), "despesa");
    QCoreApplication::processEvents();
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
}

TEST(SearchDialog, ItsListPassesTheModelTesterWhileFiltering)
{
    TSearchDialog dialog("Conta", "Nada", {"Conta", "Nome"}, Accounts(), nullptr, {false, true});
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(dialog.List()->model());
    ASSERT_NE(proxy, nullptr);
    QAbstractItemModelTester rows(proxy->sourceModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester shown(proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const char* typed : {"receita", "zzz", ""}) {
        dialog.FilterEdit()->clear();
        Type(dialog.FilterEdit(), QString::fromUtf8(typed));
    }
    const QModelIndex name = proxy->sourceModel()->index(2, 1);
    EXPECT_EQ(name.data().toString(), QString::fromUtf8("Receita de Serviços"));
    EXPECT_EQ(name.data(Qt::ToolTipRole).toString(), QString::fromUtf8("Receita de Serviços"));
    EXPECT_EQ(name.data(Qt::UserRole).toInt(), 2);
    EXPECT_EQ(name.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_FALSE(name.flags() & Qt::ItemIsEditable);
}

TEST(SearchDialog, ShowsTitlesAndNotFoundText)
{
    TSearchDialog dialog(QString::fromUtf8("Conta Contábil"), QString::fromUtf8("Conta Contábil não cadastrada."),
                         {"Conta", "Nome"}, Accounts());
    EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Conta Contábil"));
    EXPECT_EQ(dialog.List()->model()->headerData(0, Qt::Horizontal).toString(), QString("Conta"));
    EXPECT_EQ(dialog.List()->model()->headerData(1, Qt::Horizontal).toString(), QString("Nome"));
    EXPECT_EQ(dialog.NotFoundLabel()->text(), QString::fromUtf8("Conta Contábil não cadastrada."));
}

TEST(SearchDialog, EnterPicksTheFilteredRowAndArrowsMoveTheSelection)
{
    TSearchDialog dialog("Conta", "Nada", {"Conta", "Nome"}, Accounts());
    const int picked = RunDialog(dialog, [&] {
        QTest::keyClicks(dialog.FilterEdit(), "receita");
        QTest::keyClick(dialog.FilterEdit(), Qt::Key_Down);
        QTest::keyClick(dialog.FilterEdit(), Qt::Key_Return);
    });
    EXPECT_EQ(picked, 3);
}

TEST(SearchDialog, DoubleClickPicks)
{
    TSearchDialog dialog("Conta", "Nada", {"Conta", "Nome"}, Accounts());
    dialog.show();
    const int picked = RunDialog(dialog, [&] {
        QTableView* list = dialog.List();
        const QRect cell = list->visualRect(list->model()->index(1, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    });
    EXPECT_EQ(picked, 1);
}

TEST(SearchDialog, EscapeAndEnterOnNothingCancel)
{
    TSearchDialog cancelled("Conta", "Nada", {"Conta", "Nome"}, Accounts());
    EXPECT_EQ(RunDialog(cancelled, [&] { QTest::keyClick(cancelled.FilterEdit(), Qt::Key_Escape); }), -1);

    TSearchDialog empty("Conta", "Nada", {"Conta", "Nome"}, Accounts());
    const int picked = RunDialog(empty, [&] {
        QTest::keyClicks(empty.FilterEdit(), "zzz");
        QTest::keyClick(empty.FilterEdit(), Qt::Key_Return);
        EXPECT_TRUE(empty.isVisible()) << "Enter with nothing listed must not close the dialog";
        QTest::keyClick(empty.FilterEdit(), Qt::Key_Escape);
    });
    EXPECT_EQ(picked, -1);
}

}  // namespace
