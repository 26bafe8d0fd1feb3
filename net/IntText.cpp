// Integers and ports from the text of a field, by the window's rules.
#include "net/IntText.h"

#include <cstdint>

#include "net/Error.h"

namespace net {

namespace {

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

// Only ASCII digits count: full-width digits, NUL or anything after the last
// digit make the whole text invalid rather than being cut off.
std::int32_t StrToInt(std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == u' ') ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }

    if (i >= n) throw ConvertError(text);

    // The accumulator never exceeds 2^32 because every step is checked.
    std::uint64_t value = 0;
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < n; ++i) {
        const int digit =
            hex ? HexValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
        if (digit < 0) throw ConvertError(text);
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > limit) throw ConvertError(text);
    }

    // Hex uses all 32 bits, so values above 7FFFFFFF wrap to negative; the
    // arithmetic is unsigned to keep the wrap well-defined.
    std::uint32_t bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

std::uint16_t PortFromText(std::u16string_view text) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(StrToInt(text)) & 0xFFFFu);
}

}  // namespace net
