#pragma once
// Controls: TControl (anything shown on a form) and TWinControl (a control that
// can hold the focus and contain other controls), with the key codes, shift
// states and cursor values that controls and views share.
//
// Every control carries OnViewChanged: a view subscribes to it and redraws from
// the control's getters whenever a setter or a user action changed what is shown.

#include "host/vcl/classes.h"

#include <cstdint>
#include <string>
#include <vector>

class TForm;
class TWinControl;

/// Virtual key codes, as the platform numbers them.
using TWord = std::uint16_t;
inline constexpr TWord VK_BACK = 8;
inline constexpr TWord VK_TAB = 9;
inline constexpr TWord VK_RETURN = 13;
inline constexpr TWord VK_ESCAPE = 27;
inline constexpr TWord VK_PRIOR = 33;
inline constexpr TWord VK_NEXT = 34;
inline constexpr TWord VK_END = 35;
inline constexpr TWord VK_HOME = 36;
inline constexpr TWord VK_LEFT = 37;
inline constexpr TWord VK_UP = 38;
inline constexpr TWord VK_RIGHT = 39;
inline constexpr TWord VK_DOWN = 40;
inline constexpr TWord VK_INSERT = 45;
inline constexpr TWord VK_DELETE = 46;
inline constexpr TWord VK_F2 = 113;
inline constexpr TWord VK_F3 = 114;
inline constexpr TWord VK_F4 = 115;
inline constexpr TWord VK_F5 = 116;

/// Modifier keys held with a key: a set of flags (ssShift | ssCtrl).
using TShiftState = unsigned;
inline constexpr TShiftState ssNone = 0;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;

/// Mouse cursor shapes, by the platform's numbers.
using TCursor = int;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crHourGlass = -11;

/// An operation that the control's state does not allow (focusing a disabled control).
class EInvalidOperation : public EHostError {
public:
    using EHostError::EHostError;
};

/// Whether the caption marks ch (letter case aside) as its accelerator: the letter
/// after a single "&" ("&&" stands for the ampersand itself).
bool IsAccel(char32_t ch, const std::string& caption);

/// The caption as shown, without the accelerator's mark ("&&" shows one "&").
std::string StripAccel(const std::string& caption);

/// Anything shown on a form. A control belongs to its owner (lifetime) and sits
/// in its parent (where it is shown); the two are independent.
class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return m_parent; }
    /// Moves the control into another container (or out of any, with null). A
    /// focused control that leaves its form loses the focus without events.
    void SetParent(TWinControl* parent);

    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    bool Visible() const { return m_visible; }
    void SetVisible(bool value);
    const std::string& Hint() const { return m_hint; }
    void SetHint(const std::string& value);

    /// Visible, and every container up to the form shows it (a page control
    /// shows only the controls of its active page; a form shows when visible).
    bool Showing() const;
    /// Enabled, and every container up to the form is enabled.
    bool EnabledInChain() const;

    /// The form the control sits on (through its parents), or null.
    TForm* ParentForm() const;

    /// Whether Alt+ch is the control's accelerator (a caption's letter marked "&").
    virtual bool HasAccelerator(char32_t ch) const
    {
        (void)ch;
        return false;
    }
    /// The user pressed Alt+ch: the control does what its accelerator does and
    /// returns true, or returns false when ch is not its accelerator.
    virtual bool DialogChar(char32_t ch)
    {
        (void)ch;
        return false;
    }

    /// Views subscribe here; fired after any change of what the control shows.
    TViewNotifier OnViewChanged;

protected:
    void ViewChanged() { OnViewChanged.Notify(); }

private:
    friend class TWinControl;
    TWinControl* m_parent = nullptr;
    bool m_enabled = true;
    bool m_visible = true;
    std::string m_hint;
};

/// A control that can take the focus and contain other controls. Its focusable
/// children form its tab list, in TabOrder.
class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;

    std::size_t ControlCount() const { return m_controls.size(); }
    TControl& Controls(std::size_t index) const { return *m_controls.at(index); }
    /// True for the control itself and for anything inside it, at any depth.
    bool ContainsControl(const TControl& control) const;

    /// Position among the parent's focusable children (0-based); -1 without parent.
    int TabOrder() const;
    /// Moves the control to that position of the parent's tab list (clamped); set
    /// before the control has a parent, it applies when the parent is set.
    void SetTabOrder(int value);
    bool TabStop() const { return m_tabStop; }
    void SetTabStop(bool value);
    /// The focusable children in tab order.
    const std::vector<TWinControl*>& TabList() const { return m_tabList; }

    /// Showing and enabled in the whole chain, on a form.
    bool CanFocus() const;
    /// Holds the focus of its form.
    bool Focused() const;
    /// Moves the focus of the form here, with the exit and enter events of
    /// TForm::FocusControl. Throws EInvalidOperation when it cannot take the focus.
    void SetFocus();

    /// Ends an in-place edit that the control holds open as Enter ends it (a grid
    /// writes its open cell editor to the field). A refused text throws, the edit
    /// staying open with it. Nothing for a control without such an edit.
    virtual void EndEdit() {}

    /// Whether the control handles Tab itself instead of the form moving the focus.
    virtual bool WantTabs() const { return false; }
    /// Tab (backward: Shift+Tab) pressed while the control holds the focus and wants tabs.
    virtual void TabKey(bool backward);

    /// Whether the control shows that child; a page control shows its active page only.
    virtual bool ShowsChild(const TControl& child) const;

    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

protected:
    /// The focus arrives at the control or at a control inside it.
    virtual void DoEnter();
    /// The focus leaves the control for a control outside it. An exception ends
    /// the focus move with the focus where it was.
    virtual void DoExit();

private:
    friend class TControl;
    friend class TForm;
    void AddChild(TControl& child);
    void RemoveChild(TControl& child);

    std::vector<TControl*> m_controls;
    std::vector<TWinControl*> m_tabList;
    bool m_tabStop = false;
    int m_pendingTabOrder = -1;
};
