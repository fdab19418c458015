#pragma once
// Number and date texts as the user reads and types them, under injected format settings.

#include "host/db/db.h"

#include <stdexcept>
#include <string>
#include <string_view>

/// Separators of number texts. The default is Brazilian Portuguese: 1.234,56.
/// The two separators must differ.
struct TFormatSettings {
    char DecimalSeparator = ',';
    char ThousandSeparator = '.';
};

/// A text that is not a number (or date) of the expected form; the text quotes it.
class EConvertError : public EHostError {
public:
    using EHostError::EHostError;
};

/// Formats value by a picture made of '#', '0', ',' (thousands grouping, anywhere in the
/// whole part) and at most one '.' (the decimal point), e.g. "#0", "0.00", "#,##0.00":
/// - '0' digits are always written, '#' digits only when significant;
/// - the value is rounded half away from zero on its shortest decimal form (so 1.005
///   gives "1,01" with two places, as the user reads 1.005);
/// - the minus sign comes first ("-1.234,50"); a value that rounds to zero has no sign;
/// - the separators come from settings.
/// Throws EConvertError for an empty or unknown picture and for a non-finite value.
std::string FormatFloat(std::string_view picture, double value, const TFormatSettings& settings = {});

/// Shortest text that reads back as the same number, with the settings' decimal
/// separator and no grouping: 1234.5 -> "1234,5"; exponent form ("1,5E20") outside
/// 1e-5 .. 1e15.
std::string FloatToStr(double value, const TFormatSettings& settings = {});

/// Reads a number typed by the user: optional blanks around, an optional sign, digits
/// with the settings' decimal separator and, in the whole part, thousands separators
/// between groups of three digits ("1.234.567,89"), and an optional exponent as FloatToStr
/// writes it ("1,5E20"). Anything else, including an empty
/// text, throws EConvertError quoting the text; nothing is ever read as 0 by default.
double StrToFloat(std::string_view text, const TFormatSettings& settings = {});

/// "dd/mm/yyyy", followed by " hh:nn:ss" when the time of day is not midnight.
std::string DateTimeToStr(double dateTime);

/// Reads "dd/mm/yyyy" with an optional " hh:nn" or " hh:nn:ss" (blanks around allowed);
/// throws EConvertError for another form or a date that does not exist.
double StrToDateTime(std::string_view text);
