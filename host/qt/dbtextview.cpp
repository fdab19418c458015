/*
 * Keeps the whole field text in m_full and shows a cut copy of it: a model change fetches the text
 * again, while a resize only cuts the kept one anew.
 */
#include "host/qt/dbtextview.h"

#include "host/qt/formview.h"
#include "host/vcl/dbctrls.h"

#include <QFontMetrics>

TDBTextView::TDBTextView(TFormView& form, TDBText& text, QWidget* parent) : QLabel(parent), m_text(text)
{
    form.Watch(text.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(text.Name()));
    setTextFormat(Qt::PlainText);
    // Ignored takes the text's own width out of the layout's sums; otherwise a newly cut text
    // could change the very width it was cut for.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(40);
    Refresh();
}

void TDBTextView::Refresh()
{
    try {
        m_full = QString::fromStdString(m_text.Caption());
    } catch (const std::exception&) {
        m_full.clear();  // a failing get-text handler while drawing leaves it blank
    }
    Elide();
    setEnabled(m_text.Enabled());
    setVisible(m_text.Visible());
}

void TDBTextView::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TDBTextView::Elide()
{
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, contentsRect().width()));
    if (text() != shown)
        setText(shown);
    setToolTip(shown != m_full ? m_full : QString());
}
