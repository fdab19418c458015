#include "host/vcl/buttonflat.h"

#include "host/vcl/forms.h"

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
    // What is still being typed in a cell goes first; a refused text stops the command.
    if (TForm* form = ParentForm())
        form->EndEdit();
    if (OnClick)
        OnClick(*this);
    return true;
}
