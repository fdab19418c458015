/*
 * Builds the shown name of a shortcut and runs a menu entry, whose setters notify the views only
 * on a real change and whose click ends the owning form's edit before calling the handler.
 */
#include "host/vcl/menus.h"

#include "host/vcl/forms.h"

std::string ShortCutToText(TShortCut shortCut)
{
    const TWord key = shortCut.Key;
    // Function keys are counted from VK_F2: VK_F2 - 1 gives 1 and VK_F2 + 10 gives 12. A key
    // without a name returns "" before the modifiers are added, so no bare "Ctrl+" appears.
    std::string name;
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        name = std::string(1, static_cast<char>(key));
    else if (key >= VK_F2 - 1 && key <= VK_F2 + 10)  // F1 to F12
        name = "F" + std::to_string(key - (VK_F2 - 2));
    else if (key == VK_DELETE)
        name = "Del";
    else if (key == VK_INSERT)
        name = "Ins";
    else if (key == VK_RETURN)
        name = "Enter";
    else
        return {};
    std::string text;
    if (shortCut.Shift & ssCtrl)
        text += "Ctrl+";
    if (shortCut.Shift & ssAlt)
        text += "Alt+";
    if (shortCut.Shift & ssShift)
        text += "Shift+";
    return text + name;
}

void TMenuItem::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    OnViewChanged.Notify();
}

void TMenuItem::SetEnabled(bool value)
{
    if (value == m_enabled)
        return;
    m_enabled = value;
    OnViewChanged.Notify();
}

void TMenuItem::SetVisible(bool value)
{
    if (value == m_visible)
        return;
    m_visible = value;
    OnViewChanged.Notify();
}

void TMenuItem::SetShortCut(TShortCut value)
{
    if (value == m_shortCut)
        return;
    m_shortCut = value;
    OnViewChanged.Notify();
}

bool TMenuItem::Click()
{
    if (!m_enabled || !m_visible)
        return false;
    // Stops at the nearest form up the owner chain; without one, OnClick follows directly.
    for (TComponent* owner = Owner(); owner != nullptr; owner = owner->Owner()) {
        if (auto* form = dynamic_cast<TForm*>(owner)) {
            form->EndEdit();
            break;
        }
    }
    if (OnClick)
        OnClick(*this);
    return true;
}
