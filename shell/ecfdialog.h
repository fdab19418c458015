#pragma once
// The desktop's "ECF" menu and its dialog "Registro Y672": company and
// calendar year (taken from the open screen when there is one), the company's
// tax profile of the year (escrituração and forma de tributação, stored on the
// server when chosen and shown as the server used it), the record as the
// application server composes it, its findings ("Ocorrências", ERRO marked),
// the computed values of the C and A lines with their accounts and the trial
// balance's accounts that no line links; "Salvar…" writes the record to a text
// file (asking first when it has an ERRO), "Importar balancete…" sends a trial balance file
// (the refusals listed by line), "Copiar do ano anterior…" copies the lines of
// the year before. The server decides everything; the dialog renders and
// forwards, and never lets an exception out of a Qt handler.

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class TApplication;
class TEcfClient;
struct TEcfRecordReply;
struct TEcfStatement;

class TEcfDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEcfDialog(QWidget* parent = nullptr);
    ~TEcfDialog() override;

    /// Fills company and year (as the screen's header shows them).
    void SetCompanyAndYear(const QString& company, const QString& year);

    /// "Gerar": asks the server for the record of the company and year.
    /// Answers whether a record came.
    bool Generate();
    /// "Salvar…": the record of the company and year, written to a file chosen;
    /// a record with an ERRO only after the user confirms.
    void Save();
    /// "Imprimir…": the statement of the record shown (Demonstrativo do Registro Y672),
    /// in a print preview that prints it.
    void Print();
    /// "Exportar PDF…": the statement written to a PDF file chosen.
    void ExportPdf();
    /// "Inserir no arquivo ECF…": the record put into an ECF file chosen (checked with
    /// the file's own profile; a record with an ERRO after the user confirms), the
    /// result saved under a name chosen (NAME-Y672.txt beside it suggested).
    void MergeIntoEcf();
    /// "Todas as empresas…": every company's record of the year, a line each in a table
    /// (code, name, errors, warnings, what became of it), with "Salvar em pasta…"
    /// writing each record to Y672-CC-YYYY.txt in a folder chosen.
    void AllCompanies();
    /// Chooses a folder (the caption, a suggestion); "" when the user gave up.
    std::function<QString(const QString& caption, const QString& suggested)> ChooseFolder;
    /// A profile chosen in the boxes: stored for the company and year, the record shown again.
    void StoreProfile();
    /// "Importar balancete…": a file chosen, sent to the server, the record shown again.
    void ImportBalance();
    /// "Copiar do ano anterior…": after a confirmation, the year before copied
    /// into the year, the record shown again.
    void CopyPreviousYear();

    /// Chooses a file: save or open, the dialog's caption and a suggested name.
    /// Answers the path, or "" when the user gave up. Defaults to QFileDialog.
    std::function<QString(bool save, const QString& caption, const QString& suggested)> ChooseFile;
    /// Called with each message box right before it runs modally (tests answer it).
    std::function<void(QMessageBox&)> OnMessageBox;

    QLineEdit* CompanyEdit() const { return m_company; }
    QLineEdit* YearEdit() const { return m_year; }
    QComboBox* EscrituracaoBox() const { return m_escrituracao; }
    QComboBox* FormaTribBox() const { return m_formaTrib; }
    QPlainTextEdit* RecordEdit() const { return m_record; }
    QTableWidget* FindingsTable() const { return m_findings; }
    QTreeWidget* ValuesTree() const { return m_values; }
    QLabel* StatusLabel() const { return m_status; }
    QLabel* ProfileLabel() const { return m_profile; }
    QListWidget* DetailsList() const { return m_details; }

private:
    /// Company and year as typed; false (with the status saying why) when they
    /// cannot form a request.
    bool Header(std::string& company, int& year);
    /// Runs a server call with the wait cursor; a failure is shown, not thrown.
    bool Guarded(const std::function<void()>& call);
    void ShowStatus(const QString& text, bool fault);
    void ShowDetails(const QString& caption, const QStringList& lines);
    void ClearRecord();
    TEcfClient& Client();

    QLineEdit* m_company = nullptr;
    QLineEdit* m_year = nullptr;
    QComboBox* m_escrituracao = nullptr;
    QComboBox* m_formaTrib = nullptr;
    QPlainTextEdit* m_record = nullptr;
    QTableWidget* m_findings = nullptr;
    QTreeWidget* m_values = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_profile = nullptr;
    int m_errors = 0;  ///< ERROs of the record shown
    /// The record shown, for its statement; null when none is shown.
    std::unique_ptr<TEcfRecordReply> m_shown;
    /// A file chosen to open and read whole; false (with a status when it cannot be
    /// read) when there is none.
    bool ChooseAndRead(const QString& caption, QString& path, QByteArray& bytes);
    /// Asks a question with "Sim" and "Não" (the default, and Esc's); true for Sim.
    bool Confirm(const QString& caption, const QString& question);
    /// The statement of the record shown, or false (with a status) when none is shown.
    bool Statement(TEcfStatement& out);
    QLabel* m_detailsCaption = nullptr;
    QListWidget* m_details = nullptr;
    std::unique_ptr<TEcfClient> m_client;
};

/// Adds the "ECF" menu to the main window: "Registro Y672…", "Salvar…",
/// "Importar balancete…", "Copiar do ano anterior…". Each opens the one dialog
/// (a child of the window), filled from the open screen's header, and runs its
/// action.
void InstallEcfMenu(QMainWindow& window, TApplication& app);

/// The dialog of a main window, or null before the menu was first used.
TEcfDialog* EcfDialogOf(QMainWindow& window);
