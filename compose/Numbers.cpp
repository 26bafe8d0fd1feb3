// Digits as a user types them: one hex digit, one whole number in a range.
#include "compose/Numbers.h"

#include <limits>

namespace compose {

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::optional<std::uint64_t> ParseWholeNumber(std::u16string_view text, std::uint64_t low,
                                              std::uint64_t high) {
    if (text.empty()) return std::nullopt;
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const unsigned digit = c - u'0';
        // Past 64 bits a number is past every high; stop before it wraps.
        if (number > (kLargest - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    if (number < low || number > high) return std::nullopt;
    return number;
}

}  // namespace compose
