#pragma once
// Small rules shared by the handler groups of the screen GER17900 (not part of the
// screen's interface).

#include "host/db/field.h"
#include "host/nor/consiste.h"
#include "host/nor/nor_msg.h"
#include "host/vcl/controls.h"
#include "host/vcl/sysutils.h"

#include <cmath>
#include <string_view>

namespace ger17900 {

/// The line code CDREGY672 as a whole number (null reads 0); a code too large to be
/// a whole number of the layout reads as 19, above every limit the rules test.
inline long long CodigoLinha(const TField& code)
{
    const double value = code.AsFloat();
    if (!std::isfinite(value) || std::fabs(value) > 1e15)
        return value < 0 ? -1 : 19;
    return std::llround(value);
}

/// Refuses the running action: the focus to control, the message of key shown,
/// then the silent abort.
[[noreturn]] inline void Recusa(TWinControl& control, const TMessages& messages, std::string_view key)
{
    control.SetFocus();
    MensErro(messages.Msg(key), true);
    Abort();
}

/// The same with the focus on the grid column of field.
[[noreturn]] inline void Recusa(TField& field, const TMessages& messages, std::string_view key)
{
    field.FocusControl();
    MensErro(messages.Msg(key), true);
    Abort();
}

}  // namespace ger17900
