// The "ECF" menu and the Y672 dialog of the desktop host against a real
// ger17900-server, driven through the widgets with keys and clicks, checked on
// the widgets and in the server's database.
#include "host/config/config.h"
#include "host/qt/formview.h"
#include "host/qt/qtdialogservice.h"
#include "host/vcl/forms.h"
#include "shell/ecfdialog.h"
#include "shell/mainwindow.h"
#include "shell/packageloader.h"
#include "tests/support/server_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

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

const QString kRecord2015 = "|Y672|150000,00|180000,00|70000,00|98000,99|45230,17|66950,35||68000,00|98000,50|"
                            "130500,50|61000,00|76000,00|320500,99|12000,00||1250000,00|||1|1|";

struct EcfDialogTest : ::testing::Test {
    TServerProcess server;
    TConfigScope config{ServerConfig(server)};
    TApplication app;
    TPackageLoader loader{GER_PACKAGE_FILE, TPackageLoader::HostPackages()};
    std::unique_ptr<TMainWindow> window;
    std::unique_ptr<TQtDialogService> dialogs;
    QString chosenFile;  // what the file dialog "picks"
    std::function<void(QMessageBox&)> answer;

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
        dialogs->OnMessageBox = [](QMessageBox& box) { QTimer::singleShot(0, &box, [&box] { box.accept(); }); };
        app.SetDialogs(dialogs.get());
        window->resize(1100, 720);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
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

    /// Runs an entry of the "ECF" menu and answers the dialog.
    TEcfDialog& Menu(const char* action)
    {
        QMenu* ecf = window->menuBar()->findChild<QMenu*>("mnuECF");
        EXPECT_NE(ecf, nullptr);
        QAction* entry = nullptr;
        for (QAction* a : ecf->actions())
            if (a->objectName() == action)
                entry = a;
        EXPECT_NE(entry, nullptr) << action;
        entry->trigger();
        Settle();
        TEcfDialog* d = EcfDialogOf(*window);
        EXPECT_NE(d, nullptr);
        d->ChooseFile = [this](bool, const QString&, const QString&) { return chosenFile; };
        d->OnMessageBox = [this](QMessageBox& box) { QTimer::singleShot(0, &box, [this, &box] { answer(box); }); };
        return *d;
    }

    static void TypeInto(QWidget* w, const QString& text)
    {
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(w, text);
        Settle();
    }
    static void Press(TEcfDialog& d, const char* button)
    {
        auto* b = d.findChild<QPushButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
        Settle();
    }
    /// Moves a closed box with the arrow keys, as a user does, to the item holding `data`.
    static void Choose(QComboBox* box, const QVariant& data)
    {
        box->setFocus();
        const int target = box->findData(data);
        ASSERT_GE(target, 0);
        while (box->currentIndex() != target) {
            QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
            Settle();
        }
    }
    /// Answers a message box with the button of this text, remembering its question.
    std::function<void(QMessageBox&)> Answer(const QString& button, QString* asked)
    {
        return [button, asked](QMessageBox& box) {
            *asked = box.text();
            for (QAbstractButton* b : box.buttons())
                if (b->text() == button)
                    b->click();
        };
    }
    void Header(TEcfDialog& d, const char* company, const char* year)
    {
        TypeInto(d.CompanyEdit(), company);
        TypeInto(d.YearEdit(), year);
    }
    std::string Db(const std::string& sql) const { return QueryText(server.DbFile(), sql); }
    static QStringList Column(QTableWidget* t, int column)
    {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r)
            out << t->item(r, column)->text();
        return out;
    }
};

TEST_F(EcfDialogTest, TheRecordItsFindingsAndValuesFromTheImportedTrialBalance)
{
    TEcfDialog& d = Menu("actRegistroY672");
    ASSERT_TRUE(d.isVisible());
    EXPECT_TRUE(d.CompanyEdit()->text().isEmpty()) << "no screen open: nothing to take";
    Header(d, "01", "2015");
    Press(d, "btnGerar");
    // The demo company's stored profile, shown in the boxes.
    EXPECT_EQ(d.EscrituracaoBox()->currentData().toString(), "L");
    EXPECT_EQ(d.FormaTribBox()->currentData().toInt(), 5);
    EXPECT_EQ(d.ProfileLabel()->text(),
              QString::fromUtf8("perfil gravado de 2015: escrituração L, forma de tributação 5"));
    // Without a trial balance the C lines count 0, and the record is an error.
    EXPECT_EQ(d.RecordEdit()->toPlainText(), "|Y672|150000,00|180000,00|0,00|0,00|45230,17|0,00||0,00|98000,50|0,00|"
                                             "61000,00|0,00|320500,99|12000,00||1250000,00|||1|1|");
    ASSERT_EQ(d.FindingsTable()->rowCount(), 1);
    EXPECT_EQ(d.FindingsTable()->item(0, 0)->text(), "ERRO");
    EXPECT_EQ(d.FindingsTable()->item(0, 1)->text(), "registro");
    EXPECT_EQ(d.FindingsTable()->item(0, 2)->text(),
              QString::fromUtf8("sem balancete de 2015: importe-o antes de gerar o registro"));
    EXPECT_TRUE(d.FindingsTable()->item(0, 2)->font().bold());

    // "Salvar…" of a record with an ERRO asks first; "Não" writes nothing.
    chosenFile = QString::fromStdString(server.Dir()) + "/Y672.txt";
    QString asked;
    answer = Answer(QString::fromUtf8("Não"), &asked);
    Press(d, "btnSalvar");
    EXPECT_EQ(asked, QString::fromUtf8("O registro tem 1 erro. Salvar assim mesmo?"));
    EXPECT_FALSE(QFile::exists(chosenFile));

    // "Importar balancete…": the file goes to the server and the record follows it.
    chosenFile = GER_DOCS_DIR "/balancete-01-2015.csv";
    Press(d, "btnImportar");
    EXPECT_TRUE(d.StatusLabel()->text().startsWith(QString::fromUtf8("Balancete de 2015 importado: 11 contas.")))
        << d.StatusLabel()->text().toStdString();
    EXPECT_EQ(d.RecordEdit()->toPlainText(), kRecord2015);
    EXPECT_EQ(d.FindingsTable()->rowCount(), 0);
    QTreeWidget* values = d.ValuesTree();
    ASSERT_EQ(values->topLevelItemCount(), 7);
    QTreeWidgetItem* line7 = values->topLevelItem(2);
    EXPECT_EQ(line7->text(0), "7");
    EXPECT_EQ(line7->text(1), QString::fromUtf8("Saldo de Conta Contábil"));
    EXPECT_EQ(line7->text(3), "66.950,35");
    ASSERT_EQ(line7->childCount(), 3);
    EXPECT_EQ(line7->child(1)->text(2), "1.1.1.02.0001");
    EXPECT_EQ(line7->child(1)->text(3), "48.400,35");
    // The trial balance's accounts that no line links, listed apart.
    QTreeWidgetItem* unlinked = values->topLevelItem(6);
    EXPECT_EQ(unlinked->text(0), "Sem linha");
    ASSERT_EQ(unlinked->childCount(), 2);
    EXPECT_EQ(unlinked->child(0)->text(2), "2.3.1.01.0001");
    EXPECT_EQ(unlinked->child(0)->text(3), "180.000,00C");
    EXPECT_EQ(unlinked->child(0)->toolTip(2),
              QString::fromUtf8("NOTA: conta 231010001 com saldo (anterior 150.000,00C, "
                                "atual 180.000,00C) sem linha que a vincule"));

    // Books kept under presumed profit, chosen by the user: stored for the
    // company and year, and the record checked with it (ERROs, marked).
    Choose(d.EscrituracaoBox(), "C");
    EXPECT_EQ(Db("SELECT IDTIPESCPRE || NRFORMATRIB FROM PERFILECF WHERE CDEMPRESA = '01' AND NRANO = 2015"), "C5");
    EXPECT_EQ(d.EscrituracaoBox()->currentData().toString(), "C");
    EXPECT_EQ(d.FormaTribBox()->currentData().toInt(), 5);
    ASSERT_EQ(d.FindingsTable()->rowCount(), 11);
    EXPECT_EQ(d.FindingsTable()->item(0, 0)->text(), "ERRO");
    EXPECT_EQ(d.FindingsTable()->item(0, 1)->text(), "2");
    EXPECT_TRUE(d.FindingsTable()->item(0, 2)->font().bold());
    EXPECT_EQ(d.FindingsTable()->item(0, 2)->foreground().color(), QColor(0xb0, 0x00, 0x20));
    EXPECT_FALSE(d.FindingsTable()->item(0, 0)->icon().isNull());
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Registro com 11 erro(s) e 0 aviso(s)."));

    // "Salvar…" asks, and "Sim" writes the record as one line of a text file.
    chosenFile = QString::fromStdString(server.Dir()) + "/Y672.txt";
    answer = Answer("Sim", &asked);
    Press(d, "btnSalvar");
    EXPECT_EQ(asked, QString::fromUtf8("O registro tem 11 erros. Salvar assim mesmo?"));
    QFile saved(chosenFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), kRecord2015 + "\r\n");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Registro gravado em %1.").arg(chosenFile));

    // Back to the cash book: kept, and the record has nothing to ask about.
    Choose(d.EscrituracaoBox(), "L");
    EXPECT_EQ(Db("SELECT IDTIPESCPRE FROM PERFILECF WHERE CDEMPRESA = '01' AND NRANO = 2015"), "L");
    EXPECT_EQ(d.FindingsTable()->rowCount(), 0);
    asked.clear();
    Press(d, "btnSalvar");
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Registro gravado em %1.").arg(chosenFile));
}

TEST_F(EcfDialogTest, TheStatementOfTheRecordShownGoesToAPdf)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2015");
    chosenFile = QString::fromStdString(server.Dir()) + "/demonstrativo.pdf";
    // Nothing shown yet: nothing to print.
    Press(d, "btnExportarPdf");
    EXPECT_FALSE(QFile::exists(chosenFile));
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Gere o registro antes de imprimir o demonstrativo."));

    chosenFile = GER_DOCS_DIR "/balancete-01-2015.csv";
    Press(d, "btnImportar");
    chosenFile = QString::fromStdString(server.Dir()) + "/demonstrativo.pdf";
    Press(d, "btnExportarPdf");
    ASSERT_TRUE(QFile::exists(chosenFile)) << d.StatusLabel()->text().toStdString();
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Demonstrativo gravado em %1.").arg(chosenFile));
    // Its text as pdftotext reads it: the company by name, a field by its official
    // name, an account through the mask with its name from the chart.
    std::string text;
    if (FILE* pipe = popen(("pdftotext -layout '" + chosenFile.toStdString() + "' -").c_str(), "r")) {
        char buf[4096];
        while (fgets(buf, sizeof buf, pipe))
            text += buf;
        pclose(pipe);
    }
    for (const char* part : {"Demonstrativo do Registro Y672", "Comercial Paulista de Alimentos Ltda", "VL_CAIXA",
                             "1.1.1.01.0001", "66950,35", "gravado de 2015: escrituração L"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    if (const char* keep = std::getenv("GER17900_KEEP_STATEMENT"))
        QFile::copy(chosenFile, keep);
}

TEST_F(EcfDialogTest, TheHostWritesTheStatementWithoutAWindow)
{
    const std::string host = std::filesystem::path(TServerProcess::BinaryPath()).parent_path() / "ger17900-host";
    const std::string dir = server.Dir();
    std::ofstream(dir + "/host.ini") << "[server]\nhost = 127.0.0.1\nport = " << server.Port() << "\n";
    std::string out;
    ASSERT_EQ(TServerProcess::RunTool({"import-balancete", "--db", server.Db(), "--company", "01", "--year", "2015",
                                       GER_DOCS_DIR "/balancete-01-2015.csv"},
                                      &out),
              0)
        << out;
    auto run = [&](const std::string& company, const std::string& pdf) {
        const std::string command = "env -u DISPLAY -u QT_QPA_PLATFORM " + host + " report-y672 --config " + dir +
                                    "/host.ini --company " + company + " --year 2015 --pdf " + pdf + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        out.clear();
        char buf[4096];
        while (pipe && fgets(buf, sizeof buf, pipe))
            out += buf;
        return pipe ? WEXITSTATUS(pclose(pipe)) : -1;
    };
    EXPECT_EQ(run("01", dir + "/r.pdf"), 0) << out;
    EXPECT_NE(out.find("demonstrativo do registro Y672 de 2015 da empresa 01 gravado em"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::file_size(dir + "/r.pdf") > 1000);
    EXPECT_EQ(run("07", dir + "/r7.pdf"), 2) << out;
    EXPECT_NE(out.find("Empresa 07 não cadastrada."), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir + "/r7.pdf"));
}

TEST_F(EcfDialogTest, AnImportSaysWhatItCheckedAndWhatIsWorthALook)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2015");
    chosenFile = QString::fromStdString(server.Dir()) + "/balancete.csv";
    std::ofstream(chosenFile.toStdString())
        << "Tipo;Conta;Descrição;Saldo Anterior;Débitos;Créditos;Saldo Atual\n"
           "S;1.1.1.01;Caixa;12.500,00D;380.000,00;377.250,00;15.250,00D\n"
           "A;1.1.1.01.0001;Caixa da loja;12.500,00D;380.000,00;377.250,00;15.250,00D\n";
    Press(d, "btnImportar");
    EXPECT_TRUE(d.StatusLabel()->text().startsWith(
        QString::fromUtf8("Balancete de 2015 importado: 1 contas; 1 linha sintética conferida.")))
        << d.StatusLabel()->text().toStdString();
    ASSERT_EQ(d.DetailsList()->count(), 1);
    EXPECT_EQ(
        d.DetailsList()->item(0)->text(),
        QString::fromUtf8("linha 3: conta \"1.1.1.01.0001\": o arquivo a descreve como \"Caixa da loja\", o plano "
                          "de contas como \"Caixa Geral\""));
}

TEST_F(EcfDialogTest, TheRecordGoesIntoAnEcfFileChosen)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2015");
    const QString dir = QString::fromStdString(server.Dir());
    const QString ecf = dir + "/ECF-2015.txt";
    const std::string original = "|0000|LECF|0002|11222333000181|X|0|0|||01012015|31122015|N||0||\r\n"
                                 "|0001|0|\r\n|0010||N|N|5|T||PPPP||L||||N|N|\r\n|0990|4|\r\n"
                                 "|Y001|1|\r\n|Y990|2|\r\n"
                                 "|9001|0|\r\n|9900|0000|1|\r\n|9900|0001|1|\r\n|9900|0010|1|\r\n|9900|0990|1|\r\n"
                                 "|9900|Y001|1|\r\n|9900|Y990|1|\r\n|9900|9001|1|\r\n|9900|9900|10|\r\n"
                                 "|9900|9990|1|\r\n|9900|9999|1|\r\n|9990|13|\r\n|9999|19|\r\n";
    std::ofstream(ecf.toStdString(), std::ios::binary) << original;
    // The file to read, then the name to save under.
    QStringList picks;
    d.ChooseFile = [&picks](bool, const QString&, const QString& suggested) {
        const QString pick = picks.isEmpty() ? QString() : picks.takeFirst();
        return pick == "suggested" ? suggested : pick;
    };

    // No trial balance yet: an ERRO, so the user is asked; "Não" writes nothing.
    QString asked;
    answer = Answer(QString::fromUtf8("Não"), &asked);
    picks = {ecf, "suggested"};
    Press(d, "btnInserirEcf");
    EXPECT_EQ(asked, QString::fromUtf8("O registro tem 1 erro com o perfil do arquivo. Inserir assim mesmo?"));
    EXPECT_FALSE(QFile::exists(dir + "/ECF-2015-Y672.txt"));

    picks.clear();
    chosenFile = GER_DOCS_DIR "/balancete-01-2015.csv";
    d.ChooseFile = [&picks, this](bool, const QString&, const QString& suggested) {
        if (picks.isEmpty())
            return chosenFile;
        const QString pick = picks.takeFirst();
        return pick == "suggested" ? suggested : pick;
    };
    Press(d, "btnImportar");
    asked.clear();
    picks = {ecf, "suggested"};
    Press(d, "btnInserirEcf");
    EXPECT_TRUE(asked.isEmpty()) << asked.toStdString();
    EXPECT_EQ(d.StatusLabel()->text(),
              QString::fromUtf8("Registro Y672 inserido no bloco Y, gravado em %1 (arquivo do CNPJ 11222333000181).")
                  .arg(dir + "/ECF-2015-Y672.txt"));
    QFile merged(dir + "/ECF-2015-Y672.txt");
    ASSERT_TRUE(merged.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(merged.readAll());
    EXPECT_TRUE(text.contains("|Y001|0|\r\n" + kRecord2015 + "\r\n|Y990|3|\r\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("|9900|Y672|1|\r\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("|9999|21|\r\n")) << text.toStdString();
    QFile given(ecf);
    ASSERT_TRUE(given.open(QIODevice::ReadOnly));
    EXPECT_EQ(given.readAll().toStdString(), original) << "the file chosen is never changed";
}

TEST_F(EcfDialogTest, EveryCompanyOfTheYearInATable)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2015");
    chosenFile = GER_DOCS_DIR "/balancete-01-2015.csv";
    Press(d, "btnImportar");
    Press(d, "btnTodasEmpresas");
    auto* summary = d.findChild<QDialog*>("dlgTodasEmpresas");
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    auto* table = summary->findChild<QTableWidget*>("tblEmpresas");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->item(0, 0)->text(), "01");
    EXPECT_EQ(table->item(0, 1)->text(), QString::fromUtf8("Comercial Paulista de Alimentos Ltda"));
    EXPECT_EQ(table->item(0, 2)->text(), "0");
    EXPECT_EQ(table->item(0, 4)->text(), QString::fromUtf8("registro gerado"));
    EXPECT_EQ(table->item(1, 4)->text(), QString::fromUtf8("Não há linhas gravadas da empresa 02 para 2015."));
    auto* status = summary->findChild<QLabel*>("lblResumo");
    EXPECT_EQ(status->text(), QString::fromUtf8("1 de 5 empresas com registro; 0 com erros."));
    const QString folder = QString::fromStdString(server.Dir());
    d.ChooseFolder = [folder](const QString&, const QString&) { return folder; };
    auto* save = summary->findChild<QPushButton*>("btnSalvarPasta");
    QTest::mouseClick(save, Qt::LeftButton);
    Settle();
    EXPECT_EQ(status->text(), QString::fromUtf8("1 registros gravados em %1.").arg(folder));
    QFile written(folder + "/Y672-01-2015.txt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(written.readAll()), kRecord2015 + "\r\n");
}

TEST_F(EcfDialogTest, ARefusedTrialBalanceIsListedByLineAndNothingChanges)
{
    TEcfDialog& d = Menu("actImportarBalancete");
    chosenFile.clear();
    Header(d, "01", "2015");
    chosenFile = QString::fromStdString(server.Dir()) + "/bad.csv";
    {
        QFile bad(chosenFile);
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("conta;saldo_anterior;debitos;creditos;saldo_atual\n"
                  "1.1.1.01.0001;12.500,00D;380.000,00;377.250,00;15.250,00D\n"
                  "1.1.1.01.0099;0,00;0,00;0,00;0,00\n"
                  "1.1.1.02.0001;40.000,00D;910.400,35;902.000,00;48.400,00D\n");
    }
    Press(d, "btnImportar");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Balancete recusado, nada foi gravado: 2 linhas com erro."));
    ASSERT_TRUE(d.DetailsList()->isVisible());
    ASSERT_EQ(d.DetailsList()->count(), 2);
    EXPECT_EQ(d.DetailsList()->item(0)->text(),
              QString::fromUtf8("linha 3: conta \"1.1.1.01.0099\" não está no plano de contas"));
    EXPECT_EQ(d.DetailsList()->item(1)->text(),
              QString::fromUtf8("linha 4: saldo anterior + débitos - créditos = 48.400,35D, mas o saldo atual é "
                                "48.400,00D"));
    EXPECT_EQ(Db("SELECT COUNT(*) FROM BALANCETE"), "0");

    // A file over the server's request limit: said so, and the old list goes.
    chosenFile = QString::fromStdString(server.Dir()) + "/big.csv";
    {
        QFile big(chosenFile);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write("conta;saldo_anterior;debitos;creditos;saldo_atual\n");
        for (int i = 0; i < 30000; ++i)
            big.write("1.1.1.01.0001;0,00;0,00;0,00;0,00\n");
    }
    Press(d, "btnImportar");
    EXPECT_TRUE(
        d.StatusLabel()->text().startsWith(QString::fromUtf8("O arquivo é grande demais para enviar ao servidor")))
        << d.StatusLabel()->text().toStdString();
    EXPECT_FALSE(d.DetailsList()->isVisible());

    // A year that is not four digits is not sent.
    TypeInto(d.YearEdit(), "15");
    Press(d, "btnGerar");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Informe a empresa e o ano-calendário (quatro dígitos)."));
    // The server's refusal is shown as it says it.
    TypeInto(d.YearEdit(), "2013");
    Press(d, "btnGerar");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Ano mínimo para referência é 2014."));
    EXPECT_TRUE(d.RecordEdit()->toPlainText().isEmpty());
}

TEST_F(EcfDialogTest, CopyFromThePreviousYearAsksThenListsWhatItLeftOut)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2016");
    const std::string audit = "SELECT COUNT(*) FROM LOGY672EMPR WHERE NMMETODO = 'copyYear'";

    QString asked;
    answer = [&asked](QMessageBox& box) {
        asked = box.text();
        for (QAbstractButton* b : box.buttons())
            if (b->text() == QString::fromUtf8("Não"))
                b->click();
    };
    Press(d, "btnCopiar");
    EXPECT_EQ(asked, QString::fromUtf8("Copiar os tipos e as contas das linhas de 2015 para 2016, empresa 01?\n"
                                       "Os valores digitados não são copiados."));
    EXPECT_EQ(Db(audit), "0") << "\"Não\" copies nothing";

    auto yes = [](QMessageBox& box, bool replace) {
        box.checkBox()->setChecked(replace);
        for (QAbstractButton* b : box.buttons())
            if (b->text() == "Sim")
                b->click();
    };
    answer = [&yes](QMessageBox& box) { yes(box, false); };
    Press(d, "btnCopiar");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("Copiadas 10 linha(s) e 10 conta(s) de 2015 para 2016. Na "
                                                         "tela, use Verificar para ver as linhas copiadas."));
    ASSERT_EQ(d.DetailsList()->count(), 10);
    EXPECT_EQ(d.DetailsList()->item(8)->text(),
              QString::fromUtf8("linha 20 de 2015: o leiaute de 2016 não tem linha para ela"));
    EXPECT_EQ(Db("SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'"), "10");
    EXPECT_EQ(Db(audit), "1");
    EXPECT_TRUE(d.RecordEdit()->toPlainText().startsWith("|Y672|||0,00|0,00|"));

    Press(d, "btnCopiar");
    EXPECT_EQ(d.StatusLabel()->text(), QString::fromUtf8("O ano 2016 da empresa 01 já tem 10 linhas gravadas; a cópia "
                                                         "só as substitui quando a substituição é pedida."));
    EXPECT_EQ(Db(audit), "1");

    answer = [&yes](QMessageBox& box) { yes(box, true); };
    Press(d, "btnCopiar");
    EXPECT_TRUE(d.StatusLabel()->text().contains(QString::fromUtf8("10 linha(s) gravada(s) substituída(s)")))
        << d.StatusLabel()->text().toStdString();
    EXPECT_EQ(Db(audit), "2");
    EXPECT_EQ(Db("SELECT COUNT(*) FROM Y672EMPR WHERE CDEMPRESA = '01' AND DTREFERENCIA = '2016-12-31'"), "10");
}

TEST_F(EcfDialogTest, CompanyAndYearComeFromTheOpenScreen)
{
    window->ModulesMenu()->actions().at(0)->trigger();
    Settle();
    ASSERT_NE(window->MdiArea()->activeSubWindow(), nullptr);
    auto* view = qobject_cast<TFormView*>(window->MdiArea()->activeSubWindow()->widget());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), view->ViewByName("medCdEmpresa"));
    QTest::keyClicks(QApplication::focusWidget(), "1");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Settle();
    QTest::keyClicks(QApplication::focusWidget(), "2018");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Settle();

    TEcfDialog& d = Menu("actRegistroY672");
    EXPECT_EQ(d.CompanyEdit()->text(), "01");
    EXPECT_EQ(d.YearEdit()->text(), "2018");
    // Opened with both, the record is asked for at once: the demo's 2018 lines
    // (line 7 of type C, no trial balance).
    EXPECT_EQ(d.RecordEdit()->toPlainText(), "|Y672|200000,00|||||0,00||||||||||||");
    EXPECT_EQ(Column(d.FindingsTable(), 1), (QStringList{"3", "registro"}));
}

TEST_F(EcfDialogTest, AnUnreachableServerIsShownNotThrown)
{
    TEcfDialog& d = Menu("actRegistroY672");
    Header(d, "01", "2015");
    server.Stop();
    Press(d, "btnGerar");
    EXPECT_FALSE(d.StatusLabel()->text().isEmpty());
    EXPECT_TRUE(d.StatusLabel()->styleSheet().contains("color")) << "shown as a fault";
    EXPECT_TRUE(d.RecordEdit()->toPlainText().isEmpty());
}

}  // namespace
