#pragma once
// Pagecontrol98: the page control of the host's screens.

#include "host/vcl/comctrls.h"

/// The page control of the base screen. Screens switch pages by code through
/// SetActivePage; a switch by code runs neither OnChanging nor OnChange (only the
/// user's page change does), and it shows a disabled page too.
class TCustomPageControl98 : public TPageControl {
public:
    explicit TCustomPageControl98(TComponent* owner) : TPageControl(owner) {}

    /// Makes sheet, a page of this control, the one shown. Returns false when the
    /// focus could not leave the page shown before (an exit handler kept it there);
    /// throws EInvalidOperation for a page of another control.
    bool SetActivePage(TTabSheet& sheet);
    using TPageControl::SetActivePage;
};
