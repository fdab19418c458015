#pragma once
// The view of a TMaskEdit. The model holds the mask, the text and the cursor;
// the widget only shows the edit text (literals and blanks included) and hands
// every key to the model: printable characters to KeyPress, Backspace as
// character 8, cursor keys and clicks to SelStart, a paste to TypeText. Qt's
// own input mask is not used (its mask characters mean other things).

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
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void TypeText(const QString& text);

    TFormView& m_form;
    TMaskEdit& m_edit;
};
