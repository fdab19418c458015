#include "host/qt/dbtextview.h"

#include "host/qt/formview.h"
#include "host/vcl/dbctrls.h"

TDBTextView::TDBTextView(TFormView& form, TDBText& text, QWidget* parent) : QLabel(parent), m_text(text)
{
    form.Watch(text.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(text.Name()));
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Refresh();
}

void TDBTextView::Refresh()
{
    try {
        setText(QString::fromStdString(m_text.Caption()));
    } catch (const std::exception&) {
        setText(QString());  // a failing get-text handler while drawing leaves it blank
    }
    setEnabled(m_text.Enabled());
    setVisible(m_text.Visible());
}
