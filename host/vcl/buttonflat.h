#pragma once
// The flat command button of the command bar.

#include "host/vcl/controls.h"

#include <string>

class TMenuItem;

/// A flat command button: caption, hint, enabled and visible states, a click event
/// and the menu entry that offers the same command. The button never takes the
/// focus, so a click leaves the focused control (and its pending edit) alone. The
/// button's and the entry's enabled states are separate: setting one leaves the other.
class TButtonFlat : public TControl {
public:
    explicit TButtonFlat(TComponent* owner) : TControl(owner) {}

    const std::string& Caption() const { return m_caption; }
    void SetCaption(const std::string& value);

    /// The menu entry of the same command (not owned), or null.
    TMenuItem* MenuItem() const { return m_menuItem; }
    void SetMenuItem(TMenuItem* item) { m_menuItem = item; }

    /// The user clicks the button (or presses its menu entry's shortcut): when it is
    /// showing and enabled (its containers included), the form's open in-place edit
    /// is ended (TForm::EndEdit), then OnClick runs; returns whether it ran.
    bool Click();

    TNotifyEvent OnClick;

private:
    std::string m_caption;
    TMenuItem* m_menuItem = nullptr;
};
