// The desktop host with the real package against a real ger17900-server, driven
// through the widgets with keys and clicks as a user would, checked on the
// widgets and in the server's database.
#include "host/config/config.h"
#include "host/qt/commandbarview.h"
#include "host/qt/dbgridmodel.h"
#include "host/qt/dbgridview.h"
#include "host/qt/formview.h"
#include "host/qt/pagecontrolview.h"
#include "host/qt/qtdialogservice.h"
#include "host/qt/searchdialog.h"
#include "host/vcl/forms.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// One text value of a query on the server's SQLite file ("" when no row).
std::string QueryText(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            if (const unsigned char* text = sqlite3_column_text(stmt, 0))
                result = reinterpret_cast<const char*>(text);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return result;
}

struct UserStory : ::testing::Test {
    TServerProcess server;
    TConfigScope config{ServerConfig(server)};
    TApplication app;
    TPackageLoader loader{GER_PACKAGE_FILE, TPackageLoader::HostPackages()};
    std::unique_ptr<TMainWindow> window;
    std::unique_ptr<TQtDialogService> dialogs;
    QStringList messages;  // every message box, as "text" or "text?Sim" for an answered question
    std::function<void(TSearchDialog&)> searchScript;
    TFormView* view = nullptr;

    static TConfig ServerConfig(const TServerProcess& s)
    {
        TConfig cfg = CurrentConfig();
        cfg.Server.Host = "127.0.0.1";
        cfg.Server.Port = s.Port();
        cfg.Database.Kind = TDatabaseKind::dkSQLite;
        cfg.Database.Database = s.DbFile();
        return cfg;
    }

    void SetUp() override
    {
        app.Install();
        window = std::make_unique<TMainWindow>(app, loader);
        dialogs = std::make_unique<TQtDialogService>(window.get());
        dialogs->OnMessageBox = [this](QMessageBox& box) {
            QAbstractButton* yes = box.button(QMessageBox::Yes);
            messages << (yes != nullptr ? box.text() + "?" + yes->text() : box.text());
            QTimer::singleShot(0, &box, [&box, yes] {
                if (yes != nullptr)
                    yes->click();
                else
                    box.accept();
            });
        };
        dialogs->OnSearchDialog = [this](TSearchDialog& d) {
            if (searchScript)
                QTimer::singleShot(0, &d, [this, &d] { searchScript(d); });
        };
        app.SetDialogs(dialogs.get());
        window->resize(1100, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->ModulesMenu()->actions().at(0)->trigger();
        ASSERT_NE(window->MdiArea()->activeSubWindow(), nullptr) << messages.join(" | ").toStdString();
        view = qobject_cast<TFormView*>(window->MdiArea()->activeSubWindow()->widget());
        ASSERT_NE(view, nullptr);
        Settle();
    }

    void TearDown() override
    {
        window->Shutdown();
        window.reset();
        app.SetDialogs(nullptr);
    }

    static void Settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QWidget* W(const char* name) const { return view->ViewByName(name); }
    QLineEdit* Edit(const char* name) const { return qobject_cast<QLineEdit*>(W(name)); }
    TDBGridView* Grid(const char* name) const { return qobject_cast<TDBGridView*>(W(name)); }
    static void Type(const char* text)
    {
        QTest::keyClicks(QApplication::focusWidget(), text);
        Settle();
    }
    static void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, mods);
        Settle();
    }
    static void Click(TDBGridView* grid, int row, int column)
    {
        const QModelIndex index = grid->model()->index(row, column);
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(index).center());
        Settle();
    }
    static int RowOfCode(TDBGridView* grid, const QString& code)
    {
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (grid->model()->index(r, 0).data().toString() == code)
                return r;
        return -1;
    }
    void Command(const char* button)
    {
        auto* bar = qobject_cast<TCommandBarView*>(W("panMenu"));
        ASSERT_NE(bar, nullptr);
        QAction* action = nullptr;
        for (QAction* a : view->RecordMenu()->actions())
            if (a->objectName() == button)
                action = a;
        ASSERT_NE(action, nullptr) << button;
        ASSERT_TRUE(action->isEnabled()) << button;
        QTest::mouseClick(bar->widgetForAction(action), Qt::LeftButton);
        Settle();
    }
    std::string Db(const std::string& sql) const { return QueryText(server.DbFile(), sql); }
    void EnterHeader()
    {
        ASSERT_EQ(QApplication::focusWidget(), W("medCdEmpresa"));
        Type("1");
        Key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), W("medRef"));
        Type("2019");
        Key(Qt::Key_Tab);
    }
};

TEST_F(UserStory, LinesAndAnAccountFromTheHeaderToTheDatabase)
{
    EnterHeader();
    ASSERT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(Edit("medCdEmpresa")->text(), QString("01"));
    EXPECT_EQ(Edit("medNmEmpresa")->text(), QString::fromUtf8("Comercial Paulista de Alimentos Ltda"));
    TDBGridView* lines = Grid("dbgPadrao");
    ASSERT_NE(lines, nullptr);
    ASSERT_GT(lines->model()->rowCount(), 10);
    for (int r = 0; r < lines->model()->rowCount(); ++r)
        EXPECT_LE(lines->model()->index(r, 0).data().toInt(), 18) << "the 2019 layout ends at line 18";

    // Line 3 becomes a typed value: the type from the combo, the value typed, Down saves it.
    const int line3 = RowOfCode(lines, "3");
    ASSERT_GE(line3, 0);
    Click(lines, line3, 2);
    ASSERT_TRUE(lines->PickCombo()->isVisible());
    const int valor = lines->PickCombo()->findText("Valor");
    ASSERT_GE(valor, 0);
    emit lines->PickCombo()->activated(valor);
    Settle();
    EXPECT_EQ(lines->model()->index(line3, 2).data().toString(), QString("Valor"));
    Click(lines, line3, 3);
    Type("1234,56");
    Key(Qt::Key_Down);
    ASSERT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(lines->currentIndex().row(), line3 + 1);
    EXPECT_EQ(lines->model()->index(line3, 3).data().toString(), QString("1.234,56"));
    const std::string where =
        " FROM Y672EMPR WHERE CDEMPRESA = '01' AND CDREGY672 = 3 AND DTREFERENCIA LIKE '2019-12-31%'";
    EXPECT_EQ(Db("SELECT IDTIPO" + where), "V");
    EXPECT_EQ(Db("SELECT VRREGY672EMPR" + where), "1234.56");

    // Line 7 becomes an account balance, saved by moving down, then back to it.
    const int line7 = RowOfCode(lines, "7");
    Click(lines, line7, 2);
    emit lines->PickCombo()->activated(lines->PickCombo()->findText(QString::fromUtf8("Saldo de Conta Contábil")));
    Settle();
    Key(Qt::Key_Down);
    Key(Qt::Key_Up);
    ASSERT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    const std::string line7Where =
        " FROM Y672EMPR WHERE CDEMPRESA = '01' AND CDREGY672 = 7 AND DTREFERENCIA LIKE '2019-12-31%'";
    EXPECT_EQ(Db("SELECT IDTIPO" + line7Where), "C");
    const std::string line7Seq = Db("SELECT NRSEQUENCIAL" + line7Where);

    // The accounts page: insert, pick the account in the search dialog by its filter, confirm.
    auto* pages = qobject_cast<TPageControlView*>(W("pgcPadrao"));
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(pages->isTabEnabled(1));
    QTest::mouseClick(pages->tabBar(), Qt::LeftButton, Qt::NoModifier, pages->tabBar()->tabRect(1).center());
    Settle();
    ASSERT_EQ(pages->currentIndex(), 1);
    Command("sbtIncluir");
    TDBGridView* accounts = Grid("dbgContas");
    ASSERT_NE(accounts, nullptr);
    ASSERT_EQ(accounts->model()->rowCount(), 1);
    Click(accounts, 0, 0);
    ASSERT_TRUE(accounts->EllipsisButton()->isVisible());
    int listed = -1;
    int names = -1;
    searchScript = [&listed, &names](TSearchDialog& d) {
        QTest::keyClicks(d.FilterEdit(), "bradesco");
        names = d.VisibleRows();
        d.FilterEdit()->clear();
        QTest::keyClicks(d.FilterEdit(), "111020004");
        listed = d.VisibleRows();
        QTest::keyClick(d.FilterEdit(), Qt::Key_Return);
    };
    QTest::mouseClick(accounts->EllipsisButton(), Qt::LeftButton);
    Settle();
    EXPECT_EQ(names, 2) << "two banks carry the name";
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(accounts->model()->index(0, 1).data().toString(), QString("Banco Bradesco"));
    Command("sbtConfirmar");
    ASSERT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    const std::string accountWhere =
        " FROM CONTY672EMPR WHERE NRSEQY672EMPR = " + line7Seq + " AND CDCONTCTBL = '111020004'";
    EXPECT_EQ(Db("SELECT COUNT(*)" + accountWhere), "1");

    // Deleting it asks first; "Sim" deletes it on the server too.
    Command("sbtExcluir");
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Confirma exclusão??&Sim")});
    EXPECT_EQ(accounts->model()->rowCount(), 0);
    EXPECT_EQ(Db("SELECT COUNT(*)" + accountWhere), "0");
}

TEST_F(UserStory, RefusedCompanyCodeKeepsTheKeyboardInTheCompanyEdit)
{
    QLineEdit* company = Edit("medCdEmpresa");
    ASSERT_EQ(QApplication::focusWidget(), company);
    Type("98");
    Key(Qt::Key_Tab);
    EXPECT_EQ(messages, QStringList{QString::fromUtf8("Empresa não cadastrada.")});
    EXPECT_EQ(QApplication::focusWidget(), company);
    EXPECT_EQ(company->text(), QString("98"));
    EXPECT_EQ(Grid("dbgPadrao")->model()->rowCount(), 0);
}

TEST_F(UserStory, ClosingTheScreenReleasesItAndTheNextOpeningMakesAFreshOne)
{
    EnterHeader();
    QMdiSubWindow* child = window->MdiArea()->activeSubWindow();
    ASSERT_NE(child, nullptr);
    child->close();  // the base screen's close frees the screen
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settle();
    EXPECT_TRUE(window->MdiArea()->subWindowList().isEmpty());

    window->OpenScreen();
    ASSERT_EQ(window->MdiArea()->subWindowList().size(), 1);
    view = qobject_cast<TFormView*>(window->MdiArea()->activeSubWindow()->widget());
    ASSERT_NE(view, nullptr);
    Settle();
    EXPECT_EQ(QApplication::focusWidget(), W("medCdEmpresa"));
    EXPECT_EQ(Edit("medCdEmpresa")->text(), QString("  ")) << "an untouched company code shows its two blanks";
    EXPECT_EQ(Grid("dbgPadrao")->model()->rowCount(), 0);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
}

}  // namespace
