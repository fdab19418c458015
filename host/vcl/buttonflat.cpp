#include "host/vcl/buttonflat.h"

void TButtonFlat::SetCaption(const std::string& value)
{
    if (value == m_caption)
        return;
    m_caption = value;
    ViewChanged();
}

bool TButtonFlat::Click()
{
    if (!Showing() || !EnabledInChain())
        return false;
    if (OnClick)
        OnClick(*this);
    return true;
}
