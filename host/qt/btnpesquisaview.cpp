/*
 * Mirrors a button model in a Qt widget: model changes arrive through Watch and lead to Refresh,
 * while clicks go back to the model through the form's Run.
 */
#include "host/qt/btnpesquisaview.h"

#include "host/qt/formview.h"
#include "host/vcl/btnpesquisa.h"

TBtnPesquisaView::TBtnPesquisaView(TFormView& form, TBtnPesquisa& button, QWidget* parent)
    : QToolButton(parent), m_form(form), m_button(button)
{
    form.Watch(button.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(button.Name()));
    setText(QString::fromUtf8("\u2026"));
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] { m_form.Run([this] { m_button.Click(); }); });
    // Copies the model's present state, without waiting for its first change.
    Refresh();
}

void TBtnPesquisaView::Refresh()
{
    setEnabled(m_button.Enabled());
    setVisible(m_button.Visible());
    setToolTip(QString::fromStdString(m_button.Hint()));
}
