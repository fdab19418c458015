#pragma once
// Consiste: the shared library's checks and text/number helpers used by every screen.

#include "host/db/db.h"

#include <boost/json/value.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

/// An application-server reply that is not of the agreed form
/// {"ok":true,"data":...} / {"ok":false,"message":"..."}.
/// The text says so in the user's words; Detail quotes the reply (cut short).
class EServerReply : public EHostError {
public:
    using EHostError::EHostError;
};

/// Shows text as an error through the application's dialog service. With abort
/// true the running operation is then abandoned silently (Abort(): control does
/// not come back); with abort false the call returns after the dialog.
void MensErro(const std::string& text, bool abort);

/// Checks a load or save reply of the application server and returns its payload
/// (the "data" member, null when the reply carries none).
/// - {"ok":true,...}: returns "data".
/// - {"ok":false,"message":m}: MensErro(m, abort); with abort false, returns null.
/// - anything else (not an object, "ok" missing or not a boolean, a refusal without
///   a text message): throws EServerReply, which the application shows as an error.
/// helpContext is the help topic of the message; 0 for none.
boost::json::value CheckResultServ(const boost::json::value& reply, bool abort, int helpContext);

/// Text with the blanks (and control characters) at both ends removed.
std::string AllTrim(std::string_view text);

/// True when text is empty or holds only blanks, like an untouched masked edit.
bool EmptyString(std::string_view text);

/// A code in its stored form: trimmed, and when it is all digits and shorter than
/// width, left-padded with zeros to width ("1" -> "01" for width 2). An empty or
/// blank text gives an empty text; other texts are only trimmed.
std::string Ajusta(std::string_view text, int width);

/// value rounded to decimals places (0..15), half away from zero on the value as
/// written in decimal: RoundDec(2.675, 2) is 2.68 although the double nearest to
/// 2.675 lies just below it. NaN and infinities come back unchanged; decimals out
/// of range throws std::invalid_argument.
double RoundDec(double value, int decimals);
