#include "host/vcl/stdctrls.h"

void TLabel::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
}

void TLabel::SetFontBold(bool value)
{
    if (value == m_fontBold)
        return;
    m_fontBold = value;
    ViewChanged();
}
