#include "host/vcl/menus.h"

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

bool TMenuItem::Click()
{
    if (!m_enabled || !m_visible)
        return false;
    if (OnClick)
        OnClick(*this);
    return true;
}
