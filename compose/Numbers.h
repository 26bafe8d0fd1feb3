#pragma once

// Digits as a user types them: one hex digit, one whole number in a range, one length of time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace compose {

// 0..15 for 0-9, a-f and A-F; -1 for any other code unit.
int HexDigitValue(char16_t c);

// A decimal whole number in [low, high]: ASCII digits only, no sign, blanks,
// point or other base; leading zeros are fine. nullopt for anything else,
// a number too large for 64 bits included.
std::optional<std::uint64_t> ParseWholeNumber(std::u16string_view text, std::uint64_t low,
                                              std::uint64_t high);

// The unit of a time typed without one.
enum class TimeUnit { Milliseconds, Seconds };

// A length of time as typed, in milliseconds: decimal digits, perhaps a point
// with digits after it, then a unit (ms, s, min or h) or none (bareUnit).
// nullopt for anything else: a sign, blanks, an unknown unit, a fraction of
// a millisecond (nothing is rounded), more than 64 bits of milliseconds.
std::optional<std::uint64_t> ParseMilliseconds(std::u16string_view text, TimeUnit bareUnit);

}  // namespace compose
