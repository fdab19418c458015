#include "host/qt/maskeditview.h"

#include "host/qt/formview.h"
#include "host/qt/qtkeys.h"
#include "host/vcl/mask.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>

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
    // The model's selection, the caret at its own end.
    const int caret = m_edit.CaretPos();
    const int anchor = caret == m_edit.SelStart() ? m_edit.SelStart() + m_edit.SelLength() : m_edit.SelStart();
    if (anchor == caret) {
        deselect();
        setCursorPosition(caret);
    } else {
        setSelection(anchor, caret - anchor);
    }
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

void TMaskEditView::Key(int key, unsigned shift)
{
    const auto code = static_cast<TWord>(key);
    m_form.Run([this, code, shift] { m_edit.KeyDown(code, shift); });
    Refresh();
}

void TMaskEditView::keyPressEvent(QKeyEvent* event)
{
    if (m_form.Detached()) {
        event->ignore();
        return;
    }
    const TKeyStroke stroke = KeyStrokeOf(*event);
    const bool ctrl = (stroke.Shift & ssCtrl) != 0;
    const bool alt = (stroke.Shift & ssAlt) != 0;
    // Ctrl with the caret keys moves as without it.
    const TShiftState shift = stroke.Shift & ssShift;
    switch (stroke.Key) {
    case VK_BACK:
        m_form.Run([this] { m_edit.KeyPress(U'\b'); });
        Refresh();
        return;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END: Key(stroke.Key, shift); return;
    case VK_DELETE:
    case VK_RETURN:
    case VK_F4: Key(stroke.Key, ssNone); return;
    case VK_DOWN:
        if (alt) {
            Key(VK_DOWN, ssAlt);
            return;
        }
        break;
    case 'A':
        if (ctrl && !alt) {
            Key('A', ssCtrl);
            return;
        }
        break;
    default: break;
    }
    if (event->matches(QKeySequence::Paste)) {
        TypeText(QApplication::clipboard()->text());
        return;
    }
    const QString text = event->text();
    if (!ctrl && !alt && !text.isEmpty() && text.at(0).isPrint()) {
        TypeText(text);
        return;
    }
    // Escape, arrows up and down and shortcuts belong to the form and the window.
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
    event->accept();
    m_dragAnchor = -1;
    // The focus came first (the form's enter events); a refused move leaves the
    // click unanswered.
    if (event->button() != Qt::LeftButton || !m_edit.Focused())
        return;
    const int position = cursorPositionAt(event->position().toPoint());
    m_form.Run([this, position] { m_edit.ClickAt(position); });
    m_dragAnchor = m_edit.CaretPos();
    Refresh();
}

void TMaskEditView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (m_dragAnchor < 0 || !(event->buttons() & Qt::LeftButton) || !m_edit.Focused())
        return;
    const int position = cursorPositionAt(event->position().toPoint());
    const int anchor = m_dragAnchor;
    if (position == m_edit.CaretPos() && m_edit.SelLength() == std::abs(position - anchor))
        return;
    m_form.Run([this, anchor, position] { m_edit.Select(anchor, position); });
    Refresh();
}

void TMaskEditView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    m_dragAnchor = -1;
}

void TMaskEditView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton || !m_edit.Focused())
        return;
    m_form.Run([this] { m_edit.SelectAll(); });
    Refresh();
}

void TMaskEditView::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Qt selects on its own terms; the widget shows the model's selection instead.
    Refresh();
}
