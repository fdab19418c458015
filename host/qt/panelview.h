#pragma once
// The view of a TPanel (or any plain container): a frame whose children the
// form view builds; it follows the model's caption, enabled and visible states.

#include <QFrame>

class TFormView;
class TWinControl;

class TPanelView : public QFrame {
    Q_OBJECT
public:
    /// vertical: children stacked, else in a row.
    TPanelView(TFormView& form, TWinControl& panel, bool vertical, QWidget* parent);
    void Refresh();

private:
    TWinControl& m_panel;
};
