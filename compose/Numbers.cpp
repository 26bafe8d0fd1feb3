// Digits as a user types them: one hex digit, one whole number in a range, one length of time.
#include "compose/Numbers.h"

#include <limits>
#include <utility>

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

std::optional<std::uint64_t> ParseMilliseconds(std::u16string_view text, TimeUnit bareUnit) {
    const std::size_t point = text.find_first_not_of(u"0123456789");
    const std::u16string_view whole = text.substr(0, point);
    std::u16string_view fraction;
    std::u16string_view unit;
    if (point != std::u16string_view::npos) {
        unit = text.substr(point);
        if (unit.front() == u'.') {
            const std::size_t end = unit.find_first_not_of(u"0123456789", 1);
            fraction = unit.substr(1, end == std::u16string_view::npos ? end : end - 1);
            unit = end == std::u16string_view::npos ? std::u16string_view() : unit.substr(end);
            // "5." and ".5" look like typing slips: digits on both sides of the point.
            if (fraction.empty()) return std::nullopt;
        }
    }
    if (whole.empty()) return std::nullopt;

    static constexpr std::pair<std::u16string_view, std::uint64_t> kUnits[] = {
        {u"ms", 1}, {u"s", 1000}, {u"min", 60000}, {u"h", 3600000}};
    std::uint64_t scale = bareUnit == TimeUnit::Seconds ? 1000 : 1;
    if (!unit.empty()) {
        scale = 0;
        for (const auto& [name, milliseconds] : kUnits)
            if (unit == name) scale = milliseconds;
        if (scale == 0) return std::nullopt;
    }

    // The fraction in milliseconds must come out whole: "1.5ms" is refused, "1.50s" is not.
    while (!fraction.empty() && fraction.back() == u'0') fraction.remove_suffix(1);
    std::uint64_t part = 0;
    if (!fraction.empty()) {
        // Past nine digits no fraction of an hour is a whole number of milliseconds.
        if (fraction.size() > 9) return std::nullopt;
        std::uint64_t tenths = 1;
        for (const char16_t c : fraction) {
            part = part * 10 + static_cast<unsigned>(c - u'0');
            tenths *= 10;
        }
        if (part * scale % tenths != 0) return std::nullopt;
        part = part * scale / tenths;
    }
    const std::optional<std::uint64_t> units =
        ParseWholeNumber(whole, 0, std::numeric_limits<std::uint64_t>::max());
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    if (!units || *units > (kLargest - part) / scale) return std::nullopt;
    return *units * scale + part;
}

}  // namespace compose
