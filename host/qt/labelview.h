#pragma once
// The view of a TLabel: its caption, bold when the model says so.

#include <QLabel>

class TFormView;
class TLabel;

class TLabelView : public QLabel {
    Q_OBJECT
public:
    TLabelView(TFormView& form, TLabel& label, QWidget* parent);
    void Refresh();

private:
    TLabel& m_label;
};
