#include "host/vcl/stdctrls.h"

void TLabel::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
}

bool TLabel::HasAccelerator(char32_t ch) const { return m_focusControl != nullptr && IsAccel(ch, m_caption); }

bool TLabel::DialogChar(char32_t ch)
{
    if (!HasAccelerator(ch) || !m_focusControl->CanFocus())
        return false;
    m_focusControl->SetFocus();
    return true;
}

void TLabel::SetFontBold(bool value)
{
    if (value == m_fontBold)
        return;
    m_fontBold = value;
    ViewChanged();
}
