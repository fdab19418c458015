#include "host/db/amount.h"

#include <charconv>
#include <cmath>
#include <cstring>

std::optional<std::int64_t> AmountCents(double value)
{
    if (!AmountWithinLimit(value))
        return std::nullopt;
    // As printf's "%.15g" writes it (to_chars is specified to), without its locale.
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, 15).ptr;
    *end = '\0';
    if (std::strchr(text, 'e'))  // below 0.0001: more than two decimals, unless zero
        return value == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
    const char* p = text;
    const bool negative = *p == '-';
    if (negative)
        ++p;
    std::int64_t whole = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        whole = whole * 10 + (*p - '0');
    int fraction = 0, digits = 0;
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9'; ++p, ++digits)
            fraction = fraction * 10 + (*p - '0');
    if (digits > 2)
        return std::nullopt;
    if (digits == 1)
        fraction *= 10;
    const std::int64_t cents = whole * 100 + fraction;
    return negative ? -cents : cents;
}

bool AmountWithinLimit(double amount) { return std::isfinite(amount) && std::fabs(amount) <= kMaxAmount; }
