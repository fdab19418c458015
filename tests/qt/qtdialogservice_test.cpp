#include "host/qt/qtdialogservice.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/qt/busyindicator.h"
#include "host/qt/searchdialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

QStringList ButtonTexts(QMessageBox& box)
{
    QStringList texts;
    for (QAbstractButton* b : box.buttons())
        texts << b->text();
    texts.sort();
    return texts;
}

TEST(QtDialogService, ConfirmAsksWithSimAndNao)
{
    TQtDialogService dialogs;
    dialogs.SetTitle(QString::fromUtf8("Outras Informações"));
    QString title;
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> answer;
        TModalResult expected;
    };
    const Case cases[] = {
        {"click Sim", [](QMessageBox& b) { b.button(QMessageBox::Yes)->click(); }, TModalResult::mrYes},
        {"click Não", [](QMessageBox& b) { b.button(QMessageBox::No)->click(); }, TModalResult::mrNo},
        {"Escape", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, TModalResult::mrNo},
        {"Enter takes the default, Não", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_Return); },
         TModalResult::mrNo},
        // The underlined letters answer without Alt.
        {"S", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_S); }, TModalResult::mrYes},
        {"N", [](QMessageBox& b) { QTest::keyClick(&b, Qt::Key_N); }, TModalResult::mrNo},
    };
    for (const Case& c : cases) {
        QString shown;
        QStringList buttons;
        dialogs.OnMessageBox = [&](QMessageBox& box) {
            shown = box.text();
            title = box.windowTitle();
            buttons = ButtonTexts(box);
            QTimer::singleShot(0, &box, [&box, &c] { c.answer(box); });
        };
        EXPECT_EQ(dialogs.Confirm("Confirma exclusão?"), c.expected) << c.name;
        EXPECT_EQ(shown, QString::fromUtf8("Confirma exclusão?")) << c.name;
        EXPECT_EQ(title, QString::fromUtf8("Outras Informações")) << c.name;
        EXPECT_EQ(buttons, (QStringList{QString::fromUtf8("&Não"), "&Sim"})) << c.name;
    }
}

TEST(QtDialogService, ShowErrorShowsTheTextUntilClosed)
{
    TQtDialogService dialogs;
    QString shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    dialogs.OnMessageBox = [&](QMessageBox& box) {
        shown = box.text();
        icon = box.icon();
        QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Return); });
    };
    dialogs.ShowError("Empresa não cadastrada.");
    EXPECT_EQ(shown, QString::fromUtf8("Empresa não cadastrada."));
    EXPECT_EQ(icon, QMessageBox::Critical);
}

TEST(QtDialogService, SearchRowsReturnsThePickOrMinusOne)
{
    TQtDialogService dialogs;
    const std::vector<QStringList> rows{{"01", "Empresa Um"}, {"02", "Empresa Dois"}};
    dialogs.OnSearchDialog = [](TSearchDialog& d) {
        QTimer::singleShot(0, &d, [&d] {
            QTest::keyClicks(d.FilterEdit(), "dois");
            QTest::keyClick(d.FilterEdit(), Qt::Key_Enter);
        });
    };
    EXPECT_EQ(dialogs.SearchRows("Empresa", "Nada", {"Código", "Nome"}, rows), 1);
    dialogs.OnSearchDialog = [](TSearchDialog& d) {
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.FilterEdit(), Qt::Key_Escape); });
    };
    EXPECT_EQ(dialogs.SearchRows("Empresa", "Nada", {"Código", "Nome"}, rows), -1);
}

TEST(QtDialogService, SearchAlignsEachColumnAsItsFieldAmountsToTheRight)
{
    TClientDataSet cds{"cdsOutrasInf"};
    cds.AddField("DSREGY672", TFieldType::ftString, 40).SetDisplayLabel("Descrição");
    cds.AddField("VRREGY672EMPR", TFieldType::ftFloat).SetDisplayLabel("Valor");
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName("DSREGY672").SetAsString("Estoques");
    cds.FieldByName("VRREGY672EMPR").SetAsFloat(1234.5);
    cds.Post();
    TDataSource dts{&cds};
    TQtDialogService dialogs;
    std::vector<Qt::Alignment> alignments;
    dialogs.OnSearchDialog = [&](TSearchDialog& d) {
        for (int c = 0; c < d.List()->model()->columnCount(); ++c)
            alignments.push_back(Qt::Alignment(d.List()->model()->index(0, c).data(Qt::TextAlignmentRole).toInt()) &
                                 Qt::AlignHorizontal_Mask);
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.FilterEdit(), Qt::Key_Escape); });
    };
    EXPECT_FALSE(dialogs.Search(dts, "Localizar", "Nada"));
    ASSERT_EQ(alignments.size(), 2U);
    EXPECT_NE(alignments[0], Qt::AlignRight);
    EXPECT_EQ(alignments[1], Qt::AlignRight);
}

TEST(QtDialogService, SearchListsTheVisibleFieldsUnderTheirLabelsAndMovesToThePick)
{
    TClientDataSet cds{"qryContCtbl"};
    cds.AddField("CDCONTCTBL", TFieldType::ftString, 20).SetDisplayLabel("Conta");
    cds.AddField("NMCONTCTBL", TFieldType::ftString, 40).SetDisplayLabel("Nome");
    cds.AddField("INTERNO", TFieldType::ftFloat).SetVisible(false);
    cds.CreateDataSet();
    const char* rows[][2] = {{"11101", "Caixa"}, {"11201", "Bancos"}, {"31101", "Receita de Serviços"}};
    for (const auto& r : rows) {
        cds.Append();
        cds.FieldByName("CDCONTCTBL").SetAsString(r[0]);
        cds.FieldByName("NMCONTCTBL").SetAsString(r[1]);
        cds.Post();
    }
    cds.First();
    TDataSource dts{&cds};
    TQtDialogService dialogs;
    QStringList titles;
    QString caption, notFound;
    dialogs.OnSearchDialog = [&](TSearchDialog& d) {
        caption = d.windowTitle();
        notFound = d.NotFoundLabel()->text();
        for (int c = 0; c < d.List()->model()->columnCount(); ++c)
            titles << d.List()->model()->headerData(c, Qt::Horizontal).toString();
        QTimer::singleShot(0, &d, [&d] {
            QTest::keyClicks(d.FilterEdit(), "servicos");
            QTest::keyClick(d.FilterEdit(), Qt::Key_Return);
        });
    };
    EXPECT_TRUE(dialogs.Search(dts, "Conta Contábil", "Conta Contábil não cadastrada."));
    EXPECT_EQ(titles, (QStringList{"Conta", "Nome"}));
    EXPECT_EQ(caption, QString::fromUtf8("Conta Contábil"));
    EXPECT_EQ(notFound, QString::fromUtf8("Conta Contábil não cadastrada."));
    EXPECT_EQ(cds.RecNo(), 3);
    EXPECT_EQ(cds.FieldByName("CDCONTCTBL").AsString(), "31101");

    cds.First();
    dialogs.OnSearchDialog = [](TSearchDialog& d) {
        QTimer::singleShot(0, &d, [&d] { QTest::keyClick(d.FilterEdit(), Qt::Key_Escape); });
    };
    EXPECT_FALSE(dialogs.Search(dts, "Conta", "Nada"));
    EXPECT_EQ(cds.RecNo(), 1) << "a cancelled search leaves the cursor alone";
}

TEST(QtDialogService, DialogDuringAWaitShowsTheArrow)
{
    TQtDialogService dialogs;
    dialogs.BusyStart();
    Qt::CursorShape during = Qt::WaitCursor;
    dialogs.OnMessageBox = [&](QMessageBox& box) {
        during = QApplication::overrideCursor()->shape();
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
    };
    dialogs.ShowError("falha");
    EXPECT_EQ(during, Qt::ArrowCursor);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    dialogs.BusyStop();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
