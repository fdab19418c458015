#include "host/qt/commandbarview.h"

#include "host/qt/formview.h"
#include "host/vcl/buttonflat.h"

#include <QAction>
#include <QMenu>

TCommandBarView::TCommandBarView(TFormView& form, TWinControl& bar, QMenu* menu, QWidget* parent)
    : QToolBar(parent), m_form(form), m_bar(bar) {
    setObjectName(QString::fromStdString(bar.Name()));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::NoFocus);
    m_subscriptions.push_back(bar.OnViewChanged.Subscribe([this] { Refresh(); }));
    for (std::size_t i = 0; i < bar.ControlCount(); ++i) {
        auto* button = dynamic_cast<TButtonFlat*>(&bar.Controls(i));
        if (button == nullptr) continue;
        auto* action = new QAction(this);
        action->setObjectName(QString::fromStdString(button->Name()));
        connect(action, &QAction::triggered, this, [this, button] { m_form.Run([button] { button->Click(); }); });
        addAction(action);
        if (menu != nullptr) menu->addAction(action);
        m_actions.emplace_back(button, action);
        m_subscriptions.push_back(button->OnViewChanged.Subscribe([this] { Refresh(); }));
        form.Register(*button, widgetForAction(action));
    }
    Refresh();
}

TCommandBarView::~TCommandBarView() {
    m_bar.OnViewChanged.Unsubscribe(m_subscriptions.front());
    for (std::size_t i = 0; i < m_actions.size(); ++i)
        m_actions[i].first->OnViewChanged.Unsubscribe(m_subscriptions[i + 1]);
}

bool TCommandBarView::IsCommandBar(const TWinControl& control) {
    if (control.ControlCount() == 0) return false;
    for (std::size_t i = 0; i < control.ControlCount(); ++i)
        if (dynamic_cast<const TButtonFlat*>(&control.Controls(i)) == nullptr) return false;
    return true;
}

QAction* TCommandBarView::ActionOf(const TButtonFlat& button) const {
    for (const auto& [b, action] : m_actions)
        if (b == &button) return action;
    return nullptr;
}

void TCommandBarView::Refresh() {
    for (const auto& [button, action] : m_actions) {
        action->setText(QString::fromStdString(button->Caption()));
        action->setToolTip(QString::fromStdString(button->Hint().empty() ? button->Caption() : button->Hint()));
        action->setEnabled(button->Enabled() && m_bar.Enabled());
        action->setVisible(button->Visible());
    }
    setVisible(m_bar.Visible());
}
