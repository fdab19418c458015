/*
 * Shows four navigation buttons in a row and ties them to a navigator model. A click runs the
 * model's BtnClick through the form, and Refresh, called by the model's notifications, brings the
 * buttons' states and hints up to date.
 */
#include "host/qt/dbnavigatorview.h"

#include "host/qt/formview.h"
#include "host/vcl/dbctrls.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {
// Both tables and m_buttons share one index, so an entry moved in one must be moved in the others.
constexpr TNavigateBtn kButtons[] = {TNavigateBtn::nbFirst, TNavigateBtn::nbPrior, TNavigateBtn::nbNext,
                                     TNavigateBtn::nbLast};
const char* const kGlyphs[] = {"|\u25C0", "\u25C0", "\u25B6", "\u25B6|"};
}  // namespace

TDBNavigatorView::TDBNavigatorView(TFormView& form, TDBNavigator& navigator, QWidget* parent)
    : QWidget(parent), m_form(form), m_navigator(navigator)
{
    form.Watch(navigator.OnViewChanged, [this] { Refresh(); });
    setObjectName(QString::fromStdString(navigator.Name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        auto* button = new QToolButton(this);
        button->setText(QString::fromUtf8(kGlyphs[i]));
        button->setFocusPolicy(Qt::NoFocus);
        // Copied per pass so that each button's handler keeps its own value.
        const TNavigateBtn which = kButtons[i];
        connect(button, &QToolButton::clicked, this,
                [this, which] { m_form.Run([this, which] { m_navigator.BtnClick(which); }); });
        layout->addWidget(button);
        m_buttons[i] = button;
    }
    Refresh();
}

void TDBNavigatorView::Refresh()
{
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setEnabled(m_navigator.ButtonEnabled(kButtons[i]));
        m_buttons[i]->setToolTip(QString::fromStdString(m_navigator.ButtonHint(kButtons[i])));
    }
    // Disabling the whole widget also disables its buttons, whatever the model said of each one
    // above.
    setEnabled(m_navigator.Enabled());
    setVisible(m_navigator.Visible());
}
