#pragma once
// The view of a TLabel: its caption, bold when the model says so.

#include <QLabel>

class TLabel;

class TLabelView : public QLabel {
    Q_OBJECT
public:
    TLabelView(TLabel& label, QWidget* parent);
    ~TLabelView() override;
    void Refresh();

private:
    TLabel& m_label;
    std::size_t m_subscription;
};
