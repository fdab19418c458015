#include "host/qt/qtdialogservice.h"

#include "host/db/clientdataset.h"
#include "host/db/datasource.h"
#include "host/db/field.h"
#include "host/qt/busyindicator.h"
#include "host/qt/searchdialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <stdexcept>

namespace {
QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A closed dialog hands the keyboard back to the window it came from, also
// where no window manager does it (a bare virtual display).
class TReturnFocus {
public:
    explicit TReturnFocus(QWidget* parent) : m_window(parent != nullptr ? parent->window() : nullptr) {}
    ~TReturnFocus()
    {
        if (m_window != nullptr && m_window->isVisible()) {
            m_window->activateWindow();
            QApplication::setActiveWindow(m_window);
        }
    }
    TReturnFocus(const TReturnFocus&) = delete;
    TReturnFocus& operator=(const TReturnFocus&) = delete;

private:
    QPointer<QWidget> m_window;
};

// A dialog asked for in the middle of a wait must not show the wait cursor: the
// user is expected to act on it. The guard puts the arrow on top of the cursor
// stack for the dialog's life.
class TArrowWhileBusy {
public:
    explicit TArrowWhileBusy(const TBusyIndicator& busy) : m_active(busy.Depth() > 0)
    {
        if (m_active)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~TArrowWhileBusy()
    {
        if (m_active)
            QApplication::restoreOverrideCursor();
    }
    TArrowWhileBusy(const TArrowWhileBusy&) = delete;
    TArrowWhileBusy& operator=(const TArrowWhileBusy&) = delete;

private:
    bool m_active;
};
}  // namespace

TQtDialogService::TQtDialogService(QWidget* parent) : m_parent(parent), m_busy(std::make_unique<TBusyIndicator>(parent))
{}

TQtDialogService::~TQtDialogService() = default;

QWidget* TQtDialogService::DialogParent() const
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return m_parent.data();
}

void TQtDialogService::ShowError(const std::string& text)
{
    TArrowWhileBusy arrow(*m_busy);
    TReturnFocus back(DialogParent());
    QMessageBox box(QMessageBox::Critical, Title(), FromUtf8(text), QMessageBox::Ok, DialogParent());
    box.setObjectName("dlgErro");
    box.button(QMessageBox::Ok)->setText("OK");
    if (OnMessageBox)
        OnMessageBox(box);
    box.exec();
}

QString TQtDialogService::Title() const { return m_title.isEmpty() ? QApplication::applicationDisplayName() : m_title; }

TModalResult TQtDialogService::Confirm(const std::string& text)
{
    TArrowWhileBusy arrow(*m_busy);
    TReturnFocus back(DialogParent());
    QMessageBox box(QMessageBox::Question, Title(), FromUtf8(text), QMessageBox::Yes | QMessageBox::No, DialogParent());
    box.setObjectName("dlgConfirmacao");
    // S and N answer, as the underlined letters say.
    box.button(QMessageBox::Yes)->setText("&Sim");
    box.button(QMessageBox::No)->setText(QString::fromUtf8("&Não"));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (OnMessageBox)
        OnMessageBox(box);
    return box.exec() == QMessageBox::Yes ? TModalResult::mrYes : TModalResult::mrNo;
}

int TQtDialogService::SearchRows(const QString& caption, const QString& notFound, const QStringList& titles,
                                 const std::vector<QStringList>& rows, const std::vector<bool>& rightAligned)
{
    TArrowWhileBusy arrow(*m_busy);
    TReturnFocus back(DialogParent());
    TSearchDialog dialog(caption, notFound, titles, rows, DialogParent(), rightAligned);
    if (OnSearchDialog)
        OnSearchDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return -1;
    return dialog.PickedRow();
}

bool TQtDialogService::Search(TDataSource& source, const std::string& caption, const std::string& notFound)
{
    TClientDataSet* dataSet = source.DataSet();
    if (dataSet == nullptr || !dataSet->Active())
        throw std::runtime_error("Pesquisa sem conjunto de dados aberto.");
    std::vector<TField*> fields;
    QStringList titles;
    // Each column aligned as its field is (amounts to the right), as in the grid.
    std::vector<bool> rightAligned;
    for (TField* field : dataSet->Fields()) {
        if (!field->Visible())
            continue;
        fields.push_back(field);
        titles << FromUtf8(field->DisplayLabel());
        rightAligned.push_back(field->Alignment() == TAlignment::taRightJustify);
    }
    std::vector<QStringList> rows;
    rows.reserve(static_cast<std::size_t>(dataSet->RecordCount()));
    for (int r = 0; r < dataSet->RecordCount(); ++r) {
        QStringList texts;
        for (TField* field : fields)
            texts << FromUtf8(dataSet->DisplayTextAt(r, *field));
        rows.push_back(std::move(texts));
    }
    const int picked = SearchRows(FromUtf8(caption), FromUtf8(notFound), titles, rows, rightAligned);
    if (picked < 0)
        return false;
    dataSet->MoveTo(picked);
    return true;
}

void TQtDialogService::BusyStart() { m_busy->Start(); }

void TQtDialogService::BusyStop() { m_busy->Stop(); }
