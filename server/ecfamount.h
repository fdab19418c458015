#pragma once
// Amounts of the tax record and of the trial balance, held exactly as whole
// centavos. A sum of many accounts may pass the 64-bit range long before it
// passes the record's 19 digits, so sums are kept in 128 bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

__extension__ typedef __int128 TCents;

/// "1234,56", "-0,50": a comma, exactly two decimals, no thousands separator
/// (the record's form).
std::string FormatRecordAmount(TCents cents);
/// "1.234,56": with thousands separators (messages for the user).
std::string FormatBrAmount(TCents cents);
/// Digits the record's form of the amount takes, decimals included ("0,00": 3).
int AmountDigits(TCents cents);

/// Reads an amount in the Brazilian form: digits, optionally grouped by points
/// in threes ("1.234.567"), a comma and exactly two decimals ("1.234,56",
/// "1234,56"); no sign. At most `maxIntegerDigits` digits before the comma.
/// Answers nullopt for anything else.
std::optional<std::int64_t> ParseBrAmount(std::string_view text, int maxIntegerDigits = 15);

/// Largest magnitude of an amount, in centavos, that the record's N(19,2) field
/// holds: 99.999.999.999.999.999,99.
inline constexpr TCents kMaxRecordCents = static_cast<TCents>(9999999999999999999ULL);

/// The value of centavos as a real (for replies).
double ValueOfCents(TCents cents);
