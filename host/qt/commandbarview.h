#pragma once
// The view of a command bar: a panel of TButtonFlat buttons (and labels, shown at
// its far end) as a tool bar.
// Each button is one action, shown in the bar and in the "Registro" menu, with
// the button's caption and enabled and visible states and its menu entry's
// shortcut (shown in the menu and the tooltip, live while the focus is inside the
// form's view); triggering it clicks the button through the dispatch.

#include "host/vcl/menus.h"

#include <QKeySequence>
#include <QToolBar>

#include <vector>

class QMenu;
class TButtonFlat;
class TFormView;
class TWinControl;

class TCommandBarView : public QToolBar {
    Q_OBJECT
public:
    /// menu: where the actions are also listed (may be null).
    TCommandBarView(TFormView& form, TWinControl& bar, QMenu* menu, QWidget* parent);
    void Refresh();

    /// The action of button, or null.
    QAction* ActionOf(const TButtonFlat& button) const;

    /// Whether control is a command bar: a container of command buttons and labels.
    static bool IsCommandBar(const TWinControl& control);
    /// The Qt key sequence of a menu entry's shortcut (empty for none).
    static QKeySequence KeySequence(TShortCut shortCut);

private:
    TFormView& m_form;
    TWinControl& m_bar;
    std::vector<std::pair<TButtonFlat*, QAction*>> m_actions;
};
