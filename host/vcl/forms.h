#pragma once
// Forms and the application object.
//
// TForm owns its components and holds the focus chain. Moving the focus from a
// control A to a control B runs, in this order:
//   1. the exit event of A, then of each container of A that does not contain B,
//      innermost first;
//   2. the enter event of each container of B that did not contain A, outermost
//      first, then of B itself.
// So a move between two children of one container runs only the children's
// events, and the form itself has none.
// A handler that moves the focus (SetFocus) ends the running move: its remaining
// events do not run. A nested move started by an exit handler starts from the
// control whose exit is running (that control counts as still entered, and its
// exit is not run a second time); one started by an enter handler from the
// control being entered. An exception from an exit handler ends the move with
// the focus on the control where it started (exits already run are not undone)
// and travels on; an exception from an enter handler leaves the focus on the
// target, skips the remaining enters and travels on.
//
// TApplication creates and owns the forms, holds the dialog service and the
// application-wide cursor, and runs every user action through Dispatch.

#include "host/vcl/controls.h"
#include "host/vcl/dialogs.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class TApplication;

enum class TCloseAction { caNone, caHide, caFree, caMinimize };
enum class TFormStyle { fsNormal, fsMDIChild };
enum class TWindowState { wsNormal, wsMinimized };

/// A window: the root of a tree of controls and the owner of its components.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);
    TFormStyle FormStyle() const { return m_formStyle; }
    /// An MDI child's default close action is caMinimize, a normal form's caHide.
    void SetFormStyle(TFormStyle value) { m_formStyle = value; }
    TWindowState WindowState() const { return m_windowState; }
    void SetWindowState(TWindowState value);

    /// The control that holds the focus, or null. While a focus move runs, the
    /// deepest control that is entered (the platform's way).
    TWinControl* ActiveControl() const { return m_active; }
    /// Moves the focus to control (see the top of this file). Returns false when
    /// a handler moved the focus elsewhere and so ended this move. Throws
    /// EInvalidOperation when control is not on this form or cannot take the focus.
    bool FocusControl(TWinControl& control);

    /// The focusable controls in tab order: depth first through containers in
    /// TabOrder, only those showing, enabled and with TabStop.
    std::vector<TWinControl*> TabOrderList() const;
    /// Focuses the next (or previous) control of the tab order after current
    /// (null: from the start or the end), wrapping around. Returns false when
    /// there is none other or a handler ended the move.
    bool SelectNext(TWinControl* current, bool goForward);
    /// The user presses Tab (backward: Shift+Tab): a focused control that wants
    /// tabs (a grid with dgTabs) takes it, else the focus moves in tab order.
    void PressTab(bool backward = false);
    /// Whether Alt+ch is the accelerator of a control showing and enabled on the form.
    bool HasAcceleratorKey(char32_t ch) const;
    /// The user presses Alt+ch: the first control showing and enabled whose
    /// accelerator it is acts on it (TControl::DialogChar); false when none does.
    bool PressAccelerator(char32_t ch);
    /// The user turns the page (Ctrl+Tab, Ctrl+PgDn forward; Ctrl+Shift+Tab,
    /// Ctrl+PgUp back) of the page control that holds the focus, else of the
    /// form's first page control (TPageControl::SelectNextPage).
    bool PressPageKey(bool goForward);
    /// The user clicks a control: a focusable control takes the focus first
    /// (with its events); a disabled or hidden one ignores the click.
    /// Returns whether the control received the click (the focus move, if any, went through).
    bool ClickControl(TControl& control);

    /// Ends the in-place edit of the focused control (TWinControl::EndEdit). Every
    /// command button, menu entry, navigator button, page change, search button and
    /// Close runs it before anything else, so nothing typed is lost by them; what it
    /// throws ends that user action before it does anything.
    void EndEdit() override;

    /// Makes the form visible and fires OnShow (once per hidden-to-shown change).
    void Show();
    /// Hides the form (fires OnHide); the focus stays where it is.
    void Hide();
    /// EndEdit, OnCloseQuery, then OnClose with the default action of the form style;
    /// the action then hides, minimises or releases the form, or (caNone) nothing.
    /// Returns whether the form closed (OnCloseQuery let it).
    bool Close();
    /// Has the application destroy the form once the outermost running Dispatch
    /// ends (or with the application, when none runs). A form not owned by an
    /// application is only hidden.
    void Release();

    /// Runs OnCreate; the application calls it once the form is built.
    void DoCreate();

    /// What a status bar shows for the form (which data it holds, the state of the
    /// last save); "" for nothing. Views read it after every user action.
    virtual std::string StatusText() const { return {}; }
    /// The user clicked the status bar's text: nothing unless the form says otherwise.
    virtual void StatusClick() {}

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnDestroy;
    std::function<void(TObject& sender, bool& canClose)> OnCloseQuery;
    std::function<void(TObject& sender, TCloseAction& action)> OnClose;

private:
    friend class TControl;
    friend class TWinControl;
    /// A control leaves the form (destroyed or re-parented): drop the focus
    /// silently if it was inside it.
    void ControlRemoving(const TWinControl& control);
    bool IsExiting(const TWinControl& control) const;

    std::string m_caption;
    TFormStyle m_formStyle = TFormStyle::fsNormal;
    TWindowState m_windowState = TWindowState::wsNormal;
    TWinControl* m_active = nullptr;
    std::vector<const TWinControl*> m_exiting;
    std::uint64_t m_moveSerial = 0;
    bool m_destroying = false;
};

/// The application object: owner of the forms, holder of the dialog service
/// and of the application-wide cursor; Dispatch is the one entry of every user
/// action. The global Application points at the installed instance; tests
/// create their own and install it (Install), and it uninstalls itself when
/// destroyed.
class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;

    /// Makes this the instance that Application points at.
    void Install();

    /// Creates a form of kind T owned by the application, runs its OnCreate and
    /// returns it; the first form created becomes the main form. A form whose
    /// creation throws is destroyed and the exception travels on.
    template <class T, class... Args>
    T& CreateForm(Args&&... args)
    {
        auto* form = new T(this, std::forward<Args>(args)...);
        try {
            if (!m_mainForm)
                m_mainForm = form;
            form->DoCreate();
        } catch (...) {
            delete form;
            throw;
        }
        return *form;
    }

    TForm* MainForm() const { return m_mainForm; }

    TCursor ScreenCursor() const { return m_cursor; }
    void SetScreenCursor(TCursor value);

    /// The dialog service (not owned); Dialogs() throws EInvalidOperation when none is set.
    void SetDialogs(IDialogService* dialogs) { m_dialogs = dialogs; }
    IDialogService& Dialogs() const;
    bool HasDialogs() const { return m_dialogs != nullptr; }

    /// Runs one user action. EAbort ends it silently; any other exception is shown
    /// through the dialog service's ShowError (std::exception's what(), or a fixed
    /// text for other kinds). Nothing escapes. Forms released during the action
    /// are destroyed when the outermost dispatch ends.
    void Dispatch(const std::function<void()>& action) noexcept;
    /// Shows an exception as Dispatch does (EAbort: nothing).
    void ShowException(std::exception_ptr error) noexcept;

    /// Views subscribe here: the cursor changed.
    TViewNotifier OnViewChanged;

private:
    friend class TForm;
    void QueueRelease(TForm& form);
    void ProcessReleases();
    void FormDestroyed(const TForm& form);

    TForm* m_mainForm = nullptr;
    TCursor m_cursor = crDefault;
    IDialogService* m_dialogs = nullptr;
    std::vector<TForm*> m_released;
    int m_dispatchDepth = 0;
};

/// The installed application object, or null.
extern TApplication* Application;
