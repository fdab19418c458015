#pragma once
// The view of a TDBText: the display text of its field in the current row. It
// takes the room its row gives it and cuts a longer text with "…" (the whole text
// in its tooltip), so that nothing beside it moves with the length of the text.

#include <QLabel>

class TFormView;
class TDBText;

class TDBTextView : public QLabel {
    Q_OBJECT
public:
    TDBTextView(TFormView& form, TDBText& text, QWidget* parent);
    void Refresh();
    /// The whole text (the label shows it cut to its width).
    const QString& FullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();

    TDBText& m_text;
    QString m_full;
};
