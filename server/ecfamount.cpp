#include "server/ecfamount.h"

#include <algorithm>

namespace {

std::string Digits(TCents cents)
{
    // The magnitude, written out backwards; the lowest value of the type has
    // no positive counterpart, so each digit is taken from the signed value.
    std::string out;
    do {
        const int digit = static_cast<int>(cents % 10);
        out.push_back(static_cast<char>('0' + (digit < 0 ? -digit : digit)));
        cents /= 10;
    } while (cents != 0);
    while (out.size() < 3)
        out.push_back('0');
    std::reverse(out.begin(), out.end());
    return out;
}

std::string Format(TCents cents, bool thousands)
{
    const std::string digits = Digits(cents);
    const std::string whole = digits.substr(0, digits.size() - 2);
    std::string out = cents < 0 ? "-" : "";
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (thousands && i > 0 && (whole.size() - i) % 3 == 0)
            out += '.';
        out += whole[i];
    }
    out += ',';
    out += digits.substr(digits.size() - 2);
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string FormatRecordAmount(TCents cents) { return Format(cents, false); }

std::string FormatBrAmount(TCents cents) { return Format(cents, true); }

int AmountDigits(TCents cents) { return static_cast<int>(Digits(cents).size()); }

std::optional<std::int64_t> ParseBrAmount(std::string_view text, int maxIntegerDigits)
{
    const auto comma = text.find(',');
    if (comma == std::string_view::npos || text.size() - comma != 3 || !IsDigit(text[comma + 1]) ||
        !IsDigit(text[comma + 2]))
        return std::nullopt;
    const std::string_view whole = text.substr(0, comma);
    if (whole.empty())
        return std::nullopt;
    std::string digits;
    const bool grouped = whole.find('.') != std::string_view::npos;
    // Grouped: 1 to 3 digits, then groups of a point and three digits.
    std::size_t run = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const char c = whole[i];
        if (IsDigit(c)) {
            digits += c;
            ++run;
            if (grouped && run > 3)
                return std::nullopt;
        } else if (c == '.' && grouped && run > 0 && (run == 3 || digits.size() == run)) {
            run = 0;
        } else {
            return std::nullopt;
        }
    }
    if (grouped && run != 3)
        return std::nullopt;
    const auto first = digits.find_first_not_of('0');
    const std::size_t significant = first == std::string::npos ? 0 : digits.size() - first;
    if (significant > static_cast<std::size_t>(maxIntegerDigits) || maxIntegerDigits > 16)
        return std::nullopt;
    std::int64_t cents = 0;
    for (char c : digits)
        cents = cents * 10 + (c - '0');
    cents = cents * 100 + (text[comma + 1] - '0') * 10 + (text[comma + 2] - '0');
    return cents;
}

double ValueOfCents(TCents cents) { return static_cast<double>(cents) / 100.0; }
