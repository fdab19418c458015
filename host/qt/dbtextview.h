#pragma once
// The view of a TDBText: the display text of its field in the current row.

#include <QLabel>

class TDBText;

class TDBTextView : public QLabel {
    Q_OBJECT
public:
    TDBTextView(TDBText& text, QWidget* parent);
    ~TDBTextView() override;
    void Refresh();

private:
    TDBText& m_text;
    std::size_t m_subscription;
};
