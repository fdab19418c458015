#pragma once
// The view of a TDBText: the display text of its field in the current row.

#include <QLabel>

class TFormView;
class TDBText;

class TDBTextView : public QLabel {
    Q_OBJECT
public:
    TDBTextView(TFormView& form, TDBText& text, QWidget* parent);
    void Refresh();

private:
    TDBText& m_text;
};
