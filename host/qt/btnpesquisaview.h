#pragma once
// The view of a TBtnPesquisa: a small "…" button beside its edit; a click runs
// the model's search through the dispatch. It never takes the keyboard focus.

#include <QToolButton>

class TBtnPesquisa;
class TFormView;

class TBtnPesquisaView : public QToolButton {
    Q_OBJECT
public:
    TBtnPesquisaView(TFormView& form, TBtnPesquisa& button, QWidget* parent);
    void Refresh();

private:
    TFormView& m_form;
    TBtnPesquisa& m_button;
};
