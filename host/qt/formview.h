#pragma once
// The view of a form: builds a widget for every control of a TForm, in the
// form's containment order, and keeps the keyboard focus in step with the form's
// focus chain. The view renders and forwards; the form decides.
//
// Focus: a focus change that the user makes inside the view (a click, Tab, a
// mnemonic) is handed to the form (FocusControl, PressTab) through the
// application's dispatch; afterwards the Qt focus goes to whatever control the
// form holds, so a handler that refuses the move or sends the focus elsewhere is
// followed by the widgets. Any other arrival of the Qt focus (the window
// activated, maximised, restored or minimised, a dialog or a list closing, another
// window or application left) runs no exit or enter event: the Qt focus goes back
// to the control the form holds.
//
// Layout: the form stacks its top-level parts; a panel lays out its controls in
// a row unless it holds a page control or a grid (a data text in a row takes the
// room left over); a panel of command buttons is a tool bar whose actions also fill
// the view's "Registro" menu and answer their shortcuts while the focus is inside
// the view.

#include "host/vcl/classes.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;
class QMenuBar;
class TApplication;
class TControl;
class TForm;
class TWinControl;

class TFormView : public QWidget {
    Q_OBJECT
public:
    TFormView(TApplication& app, TForm& form, QWidget* parent = nullptr);
    ~TFormView() override;

    TForm& Form() const { return m_form; }
    TApplication& App() const { return m_app; }

    /// Runs a user action through the application's dispatch, then lets the Qt
    /// focus follow the form's; emits ActionDone after the outermost one.
    void Run(const std::function<void()>& action);
    /// Puts the Qt focus on the view of the form's active control.
    void SyncFocus();

    /// The widget that shows control, or null.
    QWidget* ViewOf(const TControl& control) const;
    /// The control a widget (or its nearest viewed ancestor) shows, or null.
    TControl* ControlOf(const QWidget* widget) const;
    /// Finds the widget of the control named name (letter case ignored), or null.
    QWidget* ViewByName(const std::string& name) const;

    /// The "Registro" menu, filled with the command bar's actions.
    QMenu* RecordMenu() const { return m_recordMenu; }

    /// Records that widget shows control (views call it as they are built).
    void Register(TControl& control, QWidget* widget);

    /// Subscribes a view to a model's change notification until the view is
    /// detached or destroyed; the views never unsubscribe themselves.
    void Watch(TViewNotifier& notifier, std::function<void()> refresh);
    /// Called once when the view detaches from the form.
    void OnDetach(std::function<void()> callback);
    /// Drops every subscription and stops forwarding: the form is about to be
    /// destroyed (its close action released it). The widgets stay until deleted.
    void Detach();
    bool Detached() const { return m_detached; }

signals:
    /// A user action ran (the status bar reads the form again).
    void ActionDone();

protected:
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Build(TWinControl& container, QWidget* host);
    QWidget* MakeView(TControl& control, QWidget* host);
    void OnFocusChanged(QWidget* old, QWidget* now);

    TApplication& m_app;
    TForm& m_form;
    QMenuBar* m_menuBar = nullptr;
    QMenu* m_recordMenu = nullptr;
    QHash<const TControl*, QWidget*> m_views;
    QHash<const QWidget*, TControl*> m_controls;
    int m_running = 0;
    bool m_detached = false;
    /// Why the Qt focus last arrived at a widget of this view.
    Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
    std::vector<std::pair<TViewNotifier*, std::size_t>> m_watches;
    std::vector<std::function<void()>> m_onDetach;
};
