#include "host/qt/maskeditview.h"

#include "host/qt/formview.h"
#include "host/vcl/mask.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>

TMaskEditView::TMaskEditView(TFormView& form, TMaskEdit& edit, QWidget* parent)
    : QLineEdit(parent), m_form(form), m_edit(edit)
{
    form.Watch(edit.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(edit.Name()));
    setContextMenuPolicy(Qt::NoContextMenu);  // cut and paste go through the model only
    setDragEnabled(false);
    setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    Refresh();
}

void TMaskEditView::Refresh()
{
    if (m_form.Detached())
        return;
    const QString shown = QString::fromStdString(m_edit.EditText());
    if (QLineEdit::text() != shown)
        setText(shown);
    deselect();
    setCursorPosition(m_edit.SelStart());
    setReadOnly(m_edit.ReadOnly());
    setEnabled(m_edit.Enabled());
    setVisible(m_edit.Visible());
    setToolTip(QString::fromStdString(m_edit.Hint()));
    // A masked edit is as wide as its mask; a plain one as its length allows.
    const int chars = m_edit.IsMasked() ? static_cast<int>(m_edit.Mask().Length()) + 2
                                        : (m_edit.MaxLength() > 0 ? std::min(m_edit.MaxLength(), 40) : 30);
    setFixedWidth(fontMetrics().horizontalAdvance(QString(chars, QChar('0'))) + 12);
}

void TMaskEditView::TypeText(const QString& text)
{
    const std::string utf8 = text.toStdString();
    m_form.Run([this, utf8] {
        for (char32_t ch : Utf8Decode(utf8))
            m_edit.KeyPress(ch);
    });
    Refresh();
}

void TMaskEditView::keyPressEvent(QKeyEvent* event)
{
    if (m_form.Detached()) {
        event->ignore();
        return;
    }
    const int key = event->key();
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    auto moveTo = [this](int position) {
        m_form.Run([this, position] { m_edit.SetSelStart(position); });
        Refresh();
    };
    const int length = static_cast<int>(Utf8Decode(m_edit.EditText()).size());
    switch (key) {
    case Qt::Key_Backspace:
        m_form.Run([this] { m_edit.KeyPress(U'\b'); });
        Refresh();
        return;
    case Qt::Key_Left: moveTo(std::max(0, m_edit.SelStart() - 1)); return;
    case Qt::Key_Right: moveTo(std::min(length, m_edit.SelStart() + 1)); return;
    case Qt::Key_Home: moveTo(0); return;
    case Qt::Key_End: moveTo(length); return;
    case Qt::Key_Delete:
        // The model edits at the cursor by typing and backspacing only.
        return;
    default: break;
    }
    if (event->matches(QKeySequence::Paste)) {
        TypeText(QApplication::clipboard()->text());
        return;
    }
    const QString text = event->text();
    if (!ctrl && !text.isEmpty() && text.at(0).isPrint()) {
        TypeText(text);
        return;
    }
    // Enter, Escape, arrows up and down and shortcuts belong to the form and the window.
    event->ignore();
}

void TMaskEditView::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().isEmpty())
        TypeText(event->commitString());
    event->accept();
}

void TMaskEditView::mousePressEvent(QMouseEvent* event)
{
    QLineEdit::mousePressEvent(event);
    const int position = cursorPosition();
    m_form.Run([this, position] { m_edit.SetSelStart(position); });
    Refresh();
}

void TMaskEditView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void TMaskEditView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

void TMaskEditView::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Qt selects the whole text on a Tab; the model has no selection, so the
    // widget shows the model's cursor instead.
    Refresh();
}
