#include "shell/ecfdialog.h"

#include "host/config/config.h"
#include "host/frm/cabecalhotela.h"
#include "host/net/netconnection.h"
#include "host/vcl/forms.h"
#include "shell/ecfclient.h"
#include "shell/ecfstatement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPageSize>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSaveFile>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString TypeName(const std::string& type)
{
    if (type == "C")
        return QString::fromUtf8("Saldo de Conta Contábil");
    if (type == "A")
        return QString::fromUtf8("Lançamentos Contábeis");
    return Q(type);
}

QString Money(double value) { return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(value, 'f', 2); }

const char* const kFormas[] = {
    "1 \u2013 Lucro Real",
    "2 \u2013 Lucro Real/Arbitrado",
    "3 \u2013 Lucro Presumido/Real",
    "4 \u2013 Lucro Presumido/Real/Arbitrado",
    "5 \u2013 Lucro Presumido",
    "6 \u2013 Lucro Arbitrado",
    "7 \u2013 Lucro Presumido/Arbitrado",
    "8 \u2013 Imune do IRPJ",
    "9 \u2013 Isento do IRPJ",
};

}  // namespace

TEcfDialog::TEcfDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("dlgEcf");
    setWindowTitle(QString::fromUtf8("ECF \u2014 Registro Y672"));
    setModal(false);

    m_company = new QLineEdit(this);
    m_company->setObjectName("edtEmpresa");
    m_company->setMaxLength(2);
    m_company->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), m_company));
    m_company->setMaximumWidth(60);
    m_year = new QLineEdit(this);
    m_year->setObjectName("edtAno");
    m_year->setMaxLength(4);
    m_year->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,4}"), m_year));
    m_year->setMaximumWidth(80);
    m_escrituracao = new QComboBox(this);
    m_escrituracao->setObjectName("cbxEscrituracao");
    m_escrituracao->addItem(QString::fromUtf8("(não informada)"), QString());
    m_escrituracao->addItem(QString::fromUtf8("L \u2013 Livro Caixa"), QString("L"));
    m_escrituracao->addItem(QString::fromUtf8("C \u2013 Contábil"), QString("C"));
    m_formaTrib = new QComboBox(this);
    m_formaTrib->setObjectName("cbxFormaTrib");
    m_formaTrib->addItem(QString::fromUtf8("(não informada)"), 0);
    for (int i = 0; i < 9; ++i)
        m_formaTrib->addItem(QString::fromUtf8(kFormas[i]), i + 1);
    auto* generate = new QPushButton(QString::fromUtf8("&Gerar"), this);
    generate->setObjectName("btnGerar");
    generate->setDefault(true);

    auto* header = new QGridLayout;
    header->addWidget(new QLabel(QString::fromUtf8("&Empresa"), this), 0, 0);
    header->addWidget(m_company, 0, 1);
    header->addWidget(new QLabel(QString::fromUtf8("&Ano-calendário"), this), 0, 2);
    header->addWidget(m_year, 0, 3);
    header->addWidget(new QLabel(QString::fromUtf8("Escrituração"), this), 0, 4);
    header->addWidget(m_escrituracao, 0, 5);
    header->addWidget(new QLabel(QString::fromUtf8("Forma de tributação"), this), 0, 6);
    header->addWidget(m_formaTrib, 0, 7);
    header->addWidget(generate, 0, 8);
    header->setColumnStretch(9, 1);
    for (int col : {0, 2})
        if (auto* label = qobject_cast<QLabel*>(header->itemAtPosition(0, col)->widget()))
            label->setBuddy(col == 0 ? m_company : m_year);

    m_profile = new QLabel(this);
    m_profile->setObjectName("lblPerfil");
    m_profile->setWordWrap(true);

    m_record = new QPlainTextEdit(this);
    m_record->setObjectName("edtRegistro");
    m_record->setReadOnly(true);
    m_record->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_record->setPlaceholderText(QString::fromUtf8("|Y672|…|"));
    m_record->setWordWrapMode(QTextOption::WrapAnywhere);
    m_record->setFixedHeight(m_record->fontMetrics().lineSpacing() * 3 + 12);

    m_findings = new QTableWidget(0, 3, this);
    m_findings->setObjectName("tblAchados");
    m_findings->setHorizontalHeaderLabels({QString::fromUtf8("Nível"), "Linha", "Mensagem"});
    m_findings->horizontalHeader()->setStretchLastSection(true);
    m_findings->verticalHeader()->setVisible(false);
    m_findings->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_findings->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_findings->setWordWrap(true);

    m_values = new QTreeWidget(this);
    m_values->setObjectName("treValores");
    m_values->setHeaderLabels({"Linha", "Tipo", "Conta", "Valor"});
    m_values->setRootIsDecorated(true);
    m_values->header()->setStretchLastSection(false);
    m_values->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* split = new QSplitter(Qt::Vertical, this);
    auto* findingsBox = new QWidget(split);
    auto* fl = new QVBoxLayout(findingsBox);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->addWidget(new QLabel(QString::fromUtf8("Ocorrências"), findingsBox));
    fl->addWidget(m_findings);
    auto* valuesBox = new QWidget(split);
    auto* vl = new QVBoxLayout(valuesBox);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addWidget(new QLabel(QString::fromUtf8("Valores calculados (linhas C e A) e suas contas"), valuesBox));
    vl->addWidget(m_values);

    m_status = new QLabel(this);
    m_status->setObjectName("lblStatus");
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detailsCaption = new QLabel(this);
    m_details = new QListWidget(this);
    m_details->setObjectName("lstDetalhes");
    m_details->setMaximumHeight(120);
    m_detailsCaption->hide();
    m_details->hide();

    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton(QString::fromUtf8("&Salvar…"), this);
    save->setObjectName("btnSalvar");
    auto* print = new QPushButton(QString::fromUtf8("Im&primir…"), this);
    print->setObjectName("btnImprimir");
    auto* pdf = new QPushButton(QString::fromUtf8("Exportar P&DF…"), this);
    pdf->setObjectName("btnExportarPdf");
    auto* all = new QPushButton(QString::fromUtf8("&Todas as empresas…"), this);
    all->setObjectName("btnTodasEmpresas");
    auto* merge = new QPushButton(QString::fromUtf8("I&nserir no arquivo ECF…"), this);
    merge->setObjectName("btnInserirEcf");
    auto* import = new QPushButton(QString::fromUtf8("&Importar balancete…"), this);
    import->setObjectName("btnImportar");
    auto* copy = new QPushButton(QString::fromUtf8("&Copiar do ano anterior…"), this);
    copy->setObjectName("btnCopiar");
    auto* close = new QPushButton(QString::fromUtf8("&Fechar"), this);
    close->setObjectName("btnFechar");
    buttons->addWidget(save);
    buttons->addWidget(print);
    buttons->addWidget(pdf);
    buttons->addWidget(merge);
    buttons->addWidget(all);
    buttons->addWidget(import);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_profile);
    layout->addWidget(new QLabel(QString::fromUtf8("Registro Y672"), this));
    layout->addWidget(m_record);
    layout->addWidget(split, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_detailsCaption);
    layout->addWidget(m_details);
    layout->addLayout(buttons);

    connect(generate, &QPushButton::clicked, this, [this] { Generate(); });
    // Only the user's choice stores a profile; the boxes set from a reply do not.
    connect(m_escrituracao, QOverload<int>::of(&QComboBox::activated), this, &TEcfDialog::StoreProfile);
    connect(m_formaTrib, QOverload<int>::of(&QComboBox::activated), this, &TEcfDialog::StoreProfile);
    connect(save, &QPushButton::clicked, this, &TEcfDialog::Save);
    connect(print, &QPushButton::clicked, this, &TEcfDialog::Print);
    connect(pdf, &QPushButton::clicked, this, &TEcfDialog::ExportPdf);
    connect(merge, &QPushButton::clicked, this, &TEcfDialog::MergeIntoEcf);
    connect(all, &QPushButton::clicked, this, &TEcfDialog::AllCompanies);
    connect(import, &QPushButton::clicked, this, &TEcfDialog::ImportBalance);
    connect(copy, &QPushButton::clicked, this, &TEcfDialog::CopyPreviousYear);
    connect(close, &QPushButton::clicked, this, &QDialog::close);

    ChooseFile = [this](bool saving, const QString& caption, const QString& suggested) {
        const QString filter = suggested.endsWith(".pdf") ? QString::fromUtf8("PDF (*.pdf);;Todos os arquivos (*)")
                               : saving                   ? QString::fromUtf8("Texto (*.txt);;Todos os arquivos (*)")
                                        : QString::fromUtf8("Balancete CSV (*.csv *.txt);;Todos os arquivos (*)");
        return saving ? QFileDialog::getSaveFileName(this, caption, suggested, filter)
                      : QFileDialog::getOpenFileName(this, caption, suggested, filter);
    };
    ChooseFolder = [this](const QString& caption, const QString& suggested) {
        return QFileDialog::getExistingDirectory(this, caption, suggested);
    };
    resize(960, 620);
}

TEcfDialog::~TEcfDialog() = default;

TEcfClient& TEcfDialog::Client()
{
    if (!m_client)
        m_client = std::make_unique<TEcfClient>(CurrentConfig());
    return *m_client;
}

void TEcfDialog::SetCompanyAndYear(const QString& company, const QString& year)
{
    m_company->setText(company.trimmed());
    m_year->setText(year.trimmed());
}

void TEcfDialog::ShowStatus(const QString& text, bool fault)
{
    m_status->setText(text);
    m_status->setStyleSheet(fault ? "color: #b00020; font-weight: bold;" : "");
}

void TEcfDialog::ShowDetails(const QString& caption, const QStringList& lines)
{
    m_details->clear();
    m_details->addItems(lines);
    m_detailsCaption->setText(caption);
    m_detailsCaption->setVisible(!lines.isEmpty());
    m_details->setVisible(!lines.isEmpty());
}

void TEcfDialog::ClearRecord()
{
    m_shown.reset();
    m_record->clear();
    m_findings->setRowCount(0);
    m_values->clear();
}

bool TEcfDialog::Header(std::string& company, int& year)
{
    const QString c = m_company->text().trimmed();
    const QString y = m_year->text().trimmed();
    if (c.isEmpty() || y.size() != 4) {
        ShowStatus(QString::fromUtf8("Informe a empresa e o ano-calendário (quatro dígitos)."), true);
        (c.isEmpty() ? m_company : m_year)->setFocus();
        return false;
    }
    company = c.toStdString();
    year = y.toInt();
    return true;
}

bool TEcfDialog::Guarded(const std::function<void()>& call)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    try {
        call();
        ok = true;
    } catch (const ERemoteError& e) {
        // The one request the server refuses as such is a body over its limit:
        // only a trial balance file makes one that large.
        ShowStatus(e.Code() == -32600 ? QString::fromUtf8("O arquivo é grande demais para enviar ao servidor (%1); "
                                                          "importe-o com ger17900-server import-balancete.")
                                            .arg(Q(e.what()))
                                      : QString::fromUtf8("Erro do servidor: ") + Q(e.what()),
                   true);
    } catch (const std::exception& e) {
        ShowStatus(Q(e.what()), true);
    }
    QApplication::restoreOverrideCursor();
    return ok;
}

bool TEcfDialog::Generate()
{
    ShowDetails({}, {});
    std::string company;
    int year = 0;
    if (!Header(company, year))
        return false;
    // No options: the server checks with the company's stored profile, which
    // the boxes then show.
    TEcfRecordReply reply;
    if (!Guarded([&] { reply = Client().Registro(company, year, std::string(), 0); }))
        return false;
    ClearRecord();
    ShowDetails({}, {});
    if (!reply.Ok) {
        ShowStatus(Q(reply.Message), true);
        return false;
    }
    m_shown = std::make_unique<TEcfRecordReply>(reply);
    {
        const QSignalBlocker blockE(m_escrituracao), blockF(m_formaTrib);
        m_escrituracao->setCurrentIndex(std::max(0, m_escrituracao->findData(Q(reply.Profile.Escrituracao))));
        m_formaTrib->setCurrentIndex(std::max(0, m_formaTrib->findData(reply.Profile.FormaTrib)));
    }
    m_profile->setText(Q(reply.Profile.Message));
    m_record->setPlainText(Q(reply.Record));

    int errors = 0;
    m_findings->setRowCount(static_cast<int>(reply.Findings.size()));
    for (int r = 0; r < static_cast<int>(reply.Findings.size()); ++r) {
        const TEcfFinding& f = reply.Findings[static_cast<std::size_t>(r)];
        const bool erro = f.Level == "ERRO";
        errors += erro ? 1 : 0;
        auto* level = new QTableWidgetItem(
            style()->standardIcon(erro ? QStyle::SP_MessageBoxCritical : QStyle::SP_MessageBoxWarning), Q(f.Level));
        auto* code = new QTableWidgetItem(f.Code == 0 ? QString("registro") : QString::number(f.Code));
        auto* message = new QTableWidgetItem(Q(f.Message));
        for (QTableWidgetItem* item : {level, code, message}) {
            if (erro) {
                item->setForeground(QColor(0xb0, 0x00, 0x20));
                QFont bold = item->font();
                bold.setBold(true);
                item->setFont(bold);
            }
            item->setToolTip(Q(f.Message));
        }
        m_findings->setItem(r, 0, level);
        m_findings->setItem(r, 1, code);
        m_findings->setItem(r, 2, message);
    }
    m_findings->resizeColumnToContents(0);
    m_findings->resizeColumnToContents(1);
    m_findings->resizeRowsToContents();

    for (const TEcfLineValue& v : reply.Values) {
        auto* line =
            new QTreeWidgetItem(m_values, {QString::number(v.Code), TypeName(v.Type), QString(), Money(v.Value)});
        line->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        for (const TEcfAccountValue& a : v.Accounts) {
            auto* account = new QTreeWidgetItem(
                line, {QString(), QString(), Q(MaskedAccount(a.Code, CurrentConfig().AccountMask)), Money(a.Value)});
            account->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        }
    }
    if (!reply.Unlinked.empty()) {
        // The closing balance with its side, as the trial balance writes it.
        auto balance = [](double v) { return Money(v < 0 ? -v : v) + (v < 0 ? "C" : v > 0 ? "D" : ""); };
        auto* group = new QTreeWidgetItem(
            m_values, {QString::fromUtf8("Sem linha"), QString::fromUtf8("contas com saldo no balancete")});
        for (const TEcfRecordReply::TUnlinked& u : reply.Unlinked) {
            auto* item =
                new QTreeWidgetItem(group, {QString(), QString(), Q(MaskedAccount(u.Code, CurrentConfig().AccountMask)),
                                            balance(u.Closing)});
            item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
            for (int column = 0; column < 4; ++column)
                item->setToolTip(column, Q(u.Message));
        }
    }
    m_values->expandAll();

    m_errors = errors;
    const int warnings = static_cast<int>(reply.Findings.size()) - errors;
    if (reply.Findings.empty())
        ShowStatus(QString::fromUtf8("Registro sem ocorrências."), false);
    else
        ShowStatus(QString::fromUtf8("Registro com %1 erro(s) e %2 aviso(s).").arg(errors).arg(warnings), errors > 0);
    return true;
}

void TEcfDialog::Save()
{
    if (!Generate())
        return;
    if (m_errors > 0) {
        if (!Confirm(QString::fromUtf8("Salvar o registro Y672"),
                     m_errors == 1 ? QString::fromUtf8("O registro tem 1 erro. Salvar assim mesmo?")
                                   : QString::fromUtf8("O registro tem %1 erros. Salvar assim mesmo?").arg(m_errors))) {
            ShowStatus(QString::fromUtf8("Registro não gravado: corrija os erros ou confirme para gravar assim mesmo."),
                       true);
            return;
        }
    }
    const QString path =
        ChooseFile(true, QString::fromUtf8("Salvar o registro Y672"),
                   QString("Y672-%1-%2.txt").arg(m_company->text().trimmed(), m_year->text().trimmed()));
    if (path.isEmpty())
        return;
    QFile file(path);
    // One line, ended as SPED text files end their lines.
    const QByteArray line = m_record->toPlainText().toUtf8() + "\r\n";
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size() || !file.flush()) {
        ShowStatus(QString::fromUtf8("Não foi possível gravar %1: %2").arg(path, file.errorString()), true);
        return;
    }
    file.close();
    ShowStatus(QString::fromUtf8("Registro gravado em %1.").arg(path), false);
}

bool TEcfDialog::ChooseAndRead(const QString& caption, QString& path, QByteArray& bytes)
{
    path = ChooseFile(false, caption, QString());
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowStatus(QString::fromUtf8("Não foi possível ler %1: %2").arg(path, file.errorString()), true);
        return false;
    }
    bytes = file.readAll();
    return true;
}

bool TEcfDialog::Confirm(const QString& caption, const QString& question)
{
    QMessageBox box(QMessageBox::Question, caption, question, QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton("Sim", QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8("Não"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    if (OnMessageBox)
        OnMessageBox(box);
    box.exec();
    return box.clickedButton() == yes;
}

bool TEcfDialog::Statement(TEcfStatement& out)
{
    if (!m_shown || m_record->toPlainText().isEmpty()) {
        ShowStatus(QString::fromUtf8("Gere o registro antes de imprimir o demonstrativo."), true);
        return false;
    }
    out.Company = m_company->text().trimmed().toStdString();
    out.Year = m_year->text().trimmed().toInt();
    out.CompanyName = m_shown->CompanyName;
    out.AccountMask = CurrentConfig().AccountMask;
    out.Record = *m_shown;
    return true;
}

void TEcfDialog::Print()
{
    TEcfStatement statement;
    if (!Statement(statement))
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName("Demonstrativo do Registro Y672");
    QPrintPreviewDialog preview(&printer, this);
    preview.setWindowTitle(QString::fromUtf8("Demonstrativo do Registro Y672 (Ctrl+P imprime)"));
    auto paint = [&statement](QPrinter* device) {
        QTextDocument document;
        LayOutEcfStatement(statement, document, *device);
        document.print(device);
    };
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, paint);
    // The preview's own print button is on a tool bar that Tab does not reach: Ctrl+P
    // asks for the printer and prints from the keyboard.
    auto* printKey = new QShortcut(QKeySequence::Print, &preview);
    connect(printKey, &QShortcut::activated, &preview, [&preview, &printer, paint] {
        QPrintDialog ask(&printer, &preview);
        if (ask.exec() != QDialog::Accepted)
            return;
        paint(&printer);
        preview.accept();
    });
    preview.exec();
}

void TEcfDialog::ExportPdf()
{
    TEcfStatement statement;
    if (!Statement(statement))
        return;
    const QString path = ChooseFile(
        true, QString::fromUtf8("Exportar o demonstrativo"),
        QString("Demonstrativo-Y672-%1-%2.pdf").arg(QString::fromStdString(statement.Company)).arg(statement.Year));
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteEcfStatementPdf(statement, path, &error)) {
        ShowStatus(QString::fromUtf8("Não foi possível gravar o demonstrativo: %1").arg(error), true);
        return;
    }
    ShowStatus(QString::fromUtf8("Demonstrativo gravado em %1.").arg(path), false);
}

void TEcfDialog::MergeIntoEcf()
{
    ShowDetails({}, {});
    std::string company;
    int year = 0;
    if (!Header(company, year))
        return;
    QString path;
    QByteArray read;
    if (!ChooseAndRead(QString::fromUtf8("Arquivo ECF de %1").arg(year), path, read))
        return;
    // Base64 makes it a third larger; the request must stay within the server's 1 MiB.
    constexpr qint64 kMaxBytes = 700 * 1024;
    if (read.size() > kMaxBytes) {
        ShowStatus(QString::fromUtf8("%1 é grande demais para enviar ao servidor (mais de 700 KB): use "
                                     "\"ger17900-server ecf-merge\" na linha de comando.")
                       .arg(path),
                   true);
        return;
    }
    const std::string bytes = read.toStdString();
    TEcfMergeReply reply;
    if (!Guarded([&] { reply = Client().MergeEcf(company, year, bytes, false); }))
        return;
    if (!reply.Ok && reply.Errors > 0) {
        if (!Confirm(QString::fromUtf8("Inserir o registro Y672"),
                     reply.Errors == 1
                         ? QString::fromUtf8("O registro tem 1 erro com o perfil do arquivo. Inserir assim mesmo?")
                         : QString::fromUtf8("O registro tem %1 erros com o perfil do arquivo. Inserir assim mesmo?")
                               .arg(reply.Errors))) {
            ShowStatus(Q(reply.Message), true);
            return;
        }
        if (!Guarded([&] { reply = Client().MergeEcf(company, year, bytes, true); }))
            return;
    }
    if (!reply.Ok) {
        ShowStatus(Q(reply.Message), true);
        return;
    }
    const QFileInfo source(path);
    const QString target = ChooseFile(true, QString::fromUtf8("Salvar o arquivo ECF com o registro Y672"),
                                      source.dir().filePath(source.completeBaseName() + "-Y672." + source.suffix()));
    if (target.isEmpty())
        return;
    if (QFileInfo(target).canonicalFilePath() == source.canonicalFilePath()) {
        ShowStatus(QString::fromUtf8("O arquivo ECF entregue não é alterado: escolha outro nome."), true);
        return;
    }
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(reply.File.data(), static_cast<qint64>(reply.File.size())) !=
            static_cast<qint64>(reply.File.size()) ||
        !out.commit()) {
        ShowStatus(QString::fromUtf8("Não foi possível gravar %1: %2").arg(target, out.errorString()), true);
        return;
    }
    // The file's CNPJ, which nothing here can check against the company: the person can.
    ShowStatus(QString::fromUtf8("Registro Y672 %1 em %2 (arquivo do CNPJ %3).")
                   .arg(reply.Replaced ? QString::fromUtf8("substituiu o que havia no arquivo, gravado")
                                       : QString::fromUtf8("inserido no bloco Y, gravado"),
                        target, Q(reply.Cnpj)),
               false);
}

void TEcfDialog::AllCompanies()
{
    ShowDetails({}, {});
    const QString yearText = m_year->text().trimmed();
    bool numeric = false;
    const int year = yearText.toInt(&numeric);
    if (!numeric || yearText.size() != 4) {
        ShowStatus(QString::fromUtf8("Informe o ano (AAAA)."), true);
        m_year->setFocus();
        return;
    }
    auto reply = std::make_shared<TEcfSummaryReply>();
    if (!Guarded([&] { *reply = Client().Registros(year); }))
        return;
    if (!reply->Ok) {
        ShowStatus(Q(reply->Message), true);
        return;
    }
    auto* summary = new QDialog(this);
    summary->setObjectName("dlgTodasEmpresas");
    summary->setAttribute(Qt::WA_DeleteOnClose);
    summary->setWindowTitle(QString::fromUtf8("Registros Y672 de %1 – todas as empresas").arg(year));
    auto* table = new QTableWidget(static_cast<int>(reply->Companies.size()), 5, summary);
    table->setObjectName("tblEmpresas");
    table->setHorizontalHeaderLabels({QString::fromUtf8("Empresa"), QString::fromUtf8("Nome"),
                                      QString::fromUtf8("Erros"), QString::fromUtf8("Avisos"),
                                      QString::fromUtf8("Situação")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    int withErrors = 0, records = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        const auto& c = reply->Companies[static_cast<std::size_t>(r)];
        const bool has = !c.Record.empty();
        records += has;
        withErrors += c.Errors > 0;
        table->setItem(r, 0, new QTableWidgetItem(Q(c.Code)));
        table->setItem(r, 1, new QTableWidgetItem(Q(c.Name)));
        for (int col : {2, 3}) {
            auto* item = new QTableWidgetItem(has ? QString::number(col == 2 ? c.Errors : c.Warnings) : QString());
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, col, item);
        }
        if (c.Errors > 0) {
            QFont bold = table->item(r, 2)->font();
            bold.setBold(true);
            table->item(r, 2)->setFont(bold);
            table->item(r, 2)->setForeground(QColor(0xb0, 0x00, 0x20));
        }
        table->setItem(r, 4, new QTableWidgetItem(has ? QString::fromUtf8("registro gerado") : Q(c.Message)));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    auto* status = new QLabel(QString::fromUtf8("%1 de %2 empresas com registro; %3 com erros.")
                                  .arg(records)
                                  .arg(table->rowCount())
                                  .arg(withErrors),
                              summary);
    status->setObjectName("lblResumo");
    auto* save = new QPushButton(QString::fromUtf8("&Salvar em pasta…"), summary);
    save->setObjectName("btnSalvarPasta");
    auto* close = new QPushButton(QString::fromUtf8("&Fechar"), summary);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(summary);
    layout->addWidget(table, 1);
    layout->addWidget(status);
    layout->addLayout(buttons);
    connect(close, &QPushButton::clicked, summary, &QDialog::close);
    connect(save, &QPushButton::clicked, summary, [this, reply, status, year] {
        const QString folder = ChooseFolder(QString::fromUtf8("Pasta dos registros Y672 de %1").arg(year), QString());
        if (folder.isEmpty())
            return;
        int written = 0;
        for (const auto& c : reply->Companies) {
            if (c.Record.empty())
                continue;
            QSaveFile file(QDir(folder).filePath(QString("Y672-%1-%2.txt").arg(Q(c.Code)).arg(year)));
            const QByteArray line = QByteArray::fromStdString(c.Record) + "\r\n";
            if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit()) {
                status->setText(
                    QString::fromUtf8("Não foi possível gravar %1: %2").arg(file.fileName(), file.errorString()));
                return;
            }
            ++written;
        }
        status->setText(QString::fromUtf8("%1 registros gravados em %2.").arg(written).arg(folder));
    });
    summary->resize(760, 360);
    summary->show();
}

void TEcfDialog::StoreProfile()
{
    ShowDetails({}, {});
    std::string company;
    int year = 0;
    if (!Header(company, year))
        return;
    TEcfReply reply;
    if (!Guarded([&] {
            reply = Client().SetProfile(company, year, m_escrituracao->currentData().toString().toStdString(),
                                        m_formaTrib->currentData().toInt());
        }))
        return;
    if (!reply.Ok) {
        ShowStatus(Q(reply.Message), true);
        return;
    }
    Generate();
}

void TEcfDialog::ImportBalance()
{
    ShowDetails({}, {});
    std::string company;
    int year = 0;
    if (!Header(company, year))
        return;
    QString path;
    QByteArray bytes;
    if (!ChooseAndRead(QString::fromUtf8("Importar balancete de %1").arg(year), path, bytes))
        return;
    TEcfImportReply reply;
    if (!Guarded([&] { reply = Client().Import(company, year, bytes.toStdString()); }))
        return;
    if (!reply.Ok) {
        ShowStatus(Q(reply.Message), true);
        QStringList lines;
        for (const std::string& d : reply.Details)
            lines << Q(d);
        ShowDetails(QString::fromUtf8("Linhas recusadas do balancete:"), lines);
        return;
    }
    Generate();
    QString checked;
    if (reply.Synthetic > 0)
        checked += QString::fromUtf8(reply.Synthetic == 1 ? "; %1 linha sintética conferida"
                                                          : "; %1 linhas sintéticas conferidas")
                       .arg(reply.Synthetic);
    if (reply.Totals > 0)
        checked += QString::fromUtf8("; totais conferidos");
    ShowStatus(QString::fromUtf8("Balancete de %1 importado: %2 contas%3%4. %5")
                   .arg(year)
                   .arg(reply.Accounts)
                   .arg(checked, reply.Replaced > 0 ? QString::fromUtf8(" (substituiu o anterior)") : QString())
                   .arg(m_status->text()),
               false);
    if (!reply.Notices.empty()) {
        QStringList lines;
        for (const std::string& n : reply.Notices)
            lines << Q(n);
        ShowDetails(QString::fromUtf8("Avisos do balancete (importado assim mesmo):"), lines);
    }
}

void TEcfDialog::CopyPreviousYear()
{
    ShowDetails({}, {});
    std::string company;
    int year = 0;
    if (!Header(company, year))
        return;
    QMessageBox box(QMessageBox::Question, QString::fromUtf8("Copiar do ano anterior"),
                    QString::fromUtf8("Copiar os tipos e as contas das linhas de %1 para %2, empresa %3?\n"
                                      "Os valores digitados não são copiados.")
                        .arg(year - 1)
                        .arg(year)
                        .arg(Q(company)),
                    QMessageBox::NoButton, this);
    QPushButton* yes = box.addButton("Sim", QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8("Não"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    auto* replace = new QCheckBox(QString::fromUtf8("Substituir as linhas já gravadas em %1").arg(year), &box);
    box.setCheckBox(replace);
    if (OnMessageBox)
        OnMessageBox(box);
    box.exec();
    if (box.clickedButton() != yes)
        return;
    TEcfCopyReply reply;
    if (!Guarded([&] { reply = Client().Copy(company, year - 1, year, replace->isChecked()); }))
        return;
    if (!reply.Ok) {
        ShowStatus(Q(reply.Message), true);
        ShowDetails({}, {});
        return;
    }
    QStringList left;
    for (const TEcfFinding& l : reply.LeftOut)
        left << QString::fromUtf8("linha %1 de %2: %3").arg(l.Code).arg(year - 1).arg(Q(l.Message));
    Generate();
    ShowStatus(QString::fromUtf8("Copiadas %1 linha(s) e %2 conta(s) de %3 para %4%5. Na tela, use Verificar para "
                                 "ver as linhas copiadas.")
                   .arg(reply.Copied.size())
                   .arg(reply.AccountsCopied)
                   .arg(year - 1)
                   .arg(year)
                   .arg(reply.Replaced > 0
                            ? QString::fromUtf8("; %1 linha(s) gravada(s) substituída(s)").arg(reply.Replaced)
                            : QString()),
               false);
    ShowDetails(QString::fromUtf8("Linhas deixadas de fora:"), left);
}

namespace {

/// Company and year of the open screen's header, when a screen is open.
void ScreenHeader(TApplication& app, QString& company, QString& year)
{
    for (std::size_t i = 0; i < app.ComponentCount(); ++i) {
        auto* form = dynamic_cast<TForm*>(&app.Components(i));
        if (form == nullptr || !form->Visible())
            continue;
        if (const auto* header = dynamic_cast<const ICabecalhoTela*>(form)) {
            company = Q(header->EmpresaDoCabecalho()).trimmed();
            year = Q(header->AnoDoCabecalho()).trimmed();
            return;
        }
    }
}

}  // namespace

TEcfDialog* EcfDialogOf(QMainWindow& window) { return window.findChild<TEcfDialog*>("dlgEcf"); }

void InstallEcfMenu(QMainWindow& window, TApplication& app)
{
    QMenu* menu = window.menuBar()->addMenu("E&CF");
    menu->setObjectName("mnuECF");
    auto open = [&window, &app]() -> TEcfDialog& {
        TEcfDialog* dialog = EcfDialogOf(window);
        const bool fresh = dialog == nullptr;
        if (fresh)
            dialog = new TEcfDialog(&window);
        QString company, year;
        ScreenHeader(app, company, year);
        if (!company.isEmpty() || fresh)
            dialog->SetCompanyAndYear(company, year);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return *dialog;
    };
    struct TEntry {
        const char* Name;
        const char* Text;
        void (*Run)(TEcfDialog&);
    } entries[] = {
        {"actRegistroY672", "&Registro Y672…",
         [](TEcfDialog& d) {
             if (!d.CompanyEdit()->text().isEmpty() && d.YearEdit()->text().size() == 4)
                 d.Generate();
         }},
        {"actSalvarY672", "&Salvar…", [](TEcfDialog& d) { d.Save(); }},
        {"actImportarBalancete", "&Importar balancete…", [](TEcfDialog& d) { d.ImportBalance(); }},
        {"actCopiarAnoAnterior", "&Copiar do ano anterior…", [](TEcfDialog& d) { d.CopyPreviousYear(); }},
    };
    for (const TEntry& e : entries) {
        QAction* action = menu->addAction(QString::fromUtf8(e.Text));
        action->setObjectName(e.Name);
        auto run = e.Run;
        QObject::connect(action, &QAction::triggered, &window, [open, run] { run(open()); });
    }
}
