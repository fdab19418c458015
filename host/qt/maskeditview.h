#pragma once
// The view of a TMaskEdit. The model holds the mask, the text, the caret and the
// selection; the widget only shows the edit text (literals and blanks included)
// with the model's selection, and hands every key and click to the model:
// printable characters to KeyPress, Backspace as character 8, Delete, the cursor
// keys (with Shift), Ctrl+A, Enter and F4 / Alt+Down to KeyDown, a click to
// ClickAt, a drag to Select, a paste to TypeText. Qt's own input mask and editing
// are not used (its mask characters mean other things).

#include <QLineEdit>

class TFormView;
class TMaskEdit;

class TMaskEditView : public QLineEdit {
    Q_OBJECT
public:
    TMaskEditView(TFormView& form, TMaskEdit& edit, QWidget* parent);
    void Refresh();
    TMaskEdit& Model() const { return m_edit; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void TypeText(const QString& text);
    void Key(int key, unsigned shift);

    TFormView& m_form;
    TMaskEdit& m_edit;
    int m_dragAnchor = -1;
};
