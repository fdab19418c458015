#pragma once
// Menu entries.

#include "host/vcl/classes.h"

#include <string>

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

    /// The user picks the entry: OnClick runs when the entry is enabled and
    /// visible; returns whether it ran.
    bool Click();

    TNotifyEvent OnClick;
    /// Views subscribe here; fired after any change of caption or state.
    TViewNotifier OnViewChanged;

private:
    std::string m_caption;
    bool m_enabled = true;
    bool m_visible = true;
};
