#pragma once
// Menu entries and their keyboard shortcuts.

#include "host/vcl/controls.h"

#include <string>

/// A key with its modifiers that runs a command from anywhere on its form; a Key
/// of 0 is no shortcut. Keys are the virtual key codes of controls.h (letters and
/// digits: their upper-case character).
struct TShortCut {
    TWord Key = 0;
    TShiftState Shift = ssNone;
    bool operator==(const TShortCut&) const = default;
};

/// The shortcut as menus show it: "Ctrl+S", "Shift+F5", "F5"; "" for none.
std::string ShortCutToText(TShortCut shortCut);

/// One entry of a menu: caption, enabled and visible states and a click event.
/// A command button and its menu entry keep separate enabled states.
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool value);
    bool Visible() const { return m_visible; }
    void SetVisible(bool value);
    TShortCut ShortCut() const { return m_shortCut; }
    void SetShortCut(TShortCut value);

    /// The user picks the entry: when it is enabled and visible, the open in-place
    /// edit of the form that owns it is ended (TForm::EndEdit), then OnClick runs;
    /// returns whether it ran.
    bool Click();

    TNotifyEvent OnClick;
    /// Views subscribe here; fired after any change of caption or state.
    TViewNotifier OnViewChanged;

private:
    std::string m_caption;
    bool m_enabled = true;
    bool m_visible = true;
    TShortCut m_shortCut;
};
