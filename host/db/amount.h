#pragma once
// Amounts of money as the record sets carry them: a real with at most two decimals
// (the lines' VRREGY672EMPR). The one limit that the screen applies when a value is
// typed and the application server applies when it stores one.

#include <cstdint>
#include <optional>

/// The largest amount, in whole cents: fifteen significant digits, all that a real
/// (IEEE double) holds exactly, two of them the cents: 9.999.999.999.999,99.
inline constexpr std::int64_t kMaxAmountCents = 999'999'999'999'999;
/// kMaxAmountCents as a real.
inline constexpr double kMaxAmount = 9'999'999'999'999.99;

/// The amount in whole cents: value is finite, has at most two decimals when written
/// with the fifteen significant digits a double holds (0.1 + 0.2 is 30 cents,
/// 10000000.125 has three), and lies within -kMaxAmountCents .. kMaxAmountCents;
/// nothing otherwise.
std::optional<std::int64_t> AmountCents(double value);

/// amount lies within -kMaxAmount .. kMaxAmount (a non-finite one does not). The
/// amounts compared are those that are stored, in whole cents: the screen rounds a
/// typed value to two decimals first, the server refuses one with more decimals.
bool AmountWithinLimit(double amount);
