/*
 * Forwards a page reference to the base control's pointer version of SetActivePage.
 */
#include "host/nor/pagecontrol98.h"

bool TCustomPageControl98::SetActivePage(TTabSheet& sheet) { return TPageControl::SetActivePage(&sheet); }
