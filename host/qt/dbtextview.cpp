#include "host/qt/dbtextview.h"

#include "host/vcl/dbctrls.h"

TDBTextView::TDBTextView(TDBText& text, QWidget* parent)
    : QLabel(parent), m_text(text), m_subscription(text.OnViewChanged.Subscribe([this] { Refresh(); })) {
    setObjectName(QString::fromStdString(text.Name()));
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    Refresh();
}

TDBTextView::~TDBTextView() { m_text.OnViewChanged.Unsubscribe(m_subscription); }

void TDBTextView::Refresh() {
    try {
        setText(QString::fromStdString(m_text.Caption()));
    } catch (const std::exception&) {
        setText(QString());  // a failing get-text handler while drawing leaves it blank
    }
    setEnabled(m_text.Enabled());
    setVisible(m_text.Visible());
}
