#pragma once
// The view of a TPanel (or any plain container): a frame whose children the
// form view builds; it follows the model's caption, enabled and visible states.

#include <QFrame>

class TWinControl;

class TPanelView : public QFrame {
    Q_OBJECT
public:
    /// vertical: children stacked, else in a row.
    TPanelView(TWinControl& panel, bool vertical, QWidget* parent);
    ~TPanelView() override;
    void Refresh();

private:
    TWinControl& m_panel;
    std::size_t m_subscription;
};
