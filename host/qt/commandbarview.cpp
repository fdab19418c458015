#include "host/qt/commandbarview.h"

#include "host/qt/formview.h"
#include "host/qt/labelview.h"
#include "host/qt/qtkeys.h"
#include "host/vcl/buttonflat.h"
#include "host/vcl/menus.h"
#include "host/vcl/stdctrls.h"

#include <QAction>
#include <QMenu>

TCommandBarView::TCommandBarView(TFormView& form, TWinControl& bar, QMenu* menu, QWidget* parent)
    : QToolBar(parent), m_form(form), m_bar(bar)
{
    setObjectName(QString::fromStdString(bar.Name()));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::NoFocus);
    form.Watch(bar.OnViewChanged, [this] { Refresh(); });
    std::vector<TLabel*> labels;
    for (std::size_t i = 0; i < bar.ControlCount(); ++i) {
        auto* button = dynamic_cast<TButtonFlat*>(&bar.Controls(i));
        if (button == nullptr) {
            if (auto* label = dynamic_cast<TLabel*>(&bar.Controls(i)))
                labels.push_back(label);
            continue;
        }
        auto* action = new QAction(this);
        action->setObjectName(QString::fromStdString(button->Name()));
        // The shortcut works wherever the focus is inside the screen's view.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        form.addAction(action);
        if (TMenuItem* item = button->MenuItem())
            form.Watch(item->OnViewChanged, [this] { Refresh(); });
        connect(action, &QAction::triggered, this, [this, button] { m_form.Run([button] { button->Click(); }); });
        addAction(action);
        if (menu != nullptr)
            menu->addAction(action);
        m_actions.emplace_back(button, action);
        form.Watch(button->OnViewChanged, [this] { Refresh(); });
        form.Register(*button, widgetForAction(action));
    }
    // Labels of the bar (the screen code) stand at its far end.
    if (!labels.empty()) {
        auto* spacer = new QWidget(this);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        addWidget(spacer);
    }
    for (TLabel* label : labels) {
        auto* view = new TLabelView(form, *label, this);
        view->setContentsMargins(8, 0, 8, 0);
        addWidget(view);
        form.Register(*label, view);
    }
    Refresh();
}

QKeySequence TCommandBarView::KeySequence(TShortCut shortCut) { return KeySequenceOf(shortCut.Key, shortCut.Shift); }

bool TCommandBarView::IsCommandBar(const TWinControl& control)
{
    bool anyButton = false;
    for (std::size_t i = 0; i < control.ControlCount(); ++i) {
        const TControl& child = control.Controls(i);
        if (dynamic_cast<const TButtonFlat*>(&child) != nullptr)
            anyButton = true;
        else if (dynamic_cast<const TLabel*>(&child) == nullptr)
            return false;
    }
    return anyButton;
}

QAction* TCommandBarView::ActionOf(const TButtonFlat& button) const
{
    for (const auto& [b, action] : m_actions)
        if (b == &button)
            return action;
    return nullptr;
}

void TCommandBarView::Refresh()
{
    for (const auto& [button, action] : m_actions) {
        action->setText(QString::fromStdString(button->Caption()));
        const TShortCut shortCut = button->MenuItem() != nullptr ? button->MenuItem()->ShortCut() : TShortCut{};
        action->setShortcut(KeySequence(shortCut));
        QString tip = QString::fromStdString(button->Hint().empty() ? button->Caption() : button->Hint());
        if (const std::string keys = ShortCutToText(shortCut); !keys.empty())
            tip += " (" + QString::fromStdString(keys) + ")";
        action->setToolTip(tip);
        action->setEnabled(button->Enabled() && m_bar.Enabled());
        action->setVisible(button->Visible());
    }
    setVisible(m_bar.Visible());
}
