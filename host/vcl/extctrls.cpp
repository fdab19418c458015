/*
 * Stores a panel's caption and calls ViewChanged only when the text differs.
 */
#include "host/vcl/extctrls.h"

void TPanel::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
}
