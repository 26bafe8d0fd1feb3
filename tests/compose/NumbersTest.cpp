// Hex digits, whole numbers and lengths of time as a user types them: the limits of each.
#include "compose/Numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace {

using compose::ParseWholeNumber;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct NumberCase {
    const char* name;
    std::u16string text;
    // Both limits are inclusive: with 1 to 10 the text 1 is read and 0 is not, and with 65535 on
    // top 65536 is refused.
    std::uint64_t low;
    std::uint64_t high;
    // Empty means refused. The parser gives no reason, so a number out of range, an overflow and a
    // malformed text look alike here.
    std::optional<std::uint64_t> expected;
};

void PrintTo(const NumberCase& row, std::ostream* os) {
    *os << row.name;
}

class WholeNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(WholeNumber, ReadsDigitsInRangeOnly) {
    EXPECT_EQ(ParseWholeNumber(GetParam().text, GetParam().low, GetParam().high),
              GetParam().expected);
}

// The row wraps_to_small shows why overflow needs a check of its own: 18446744073709551617 is 2^64
// + 1, which would wrap to 1 and pass the range 0 to 10. A limit on the count of digits would not
// do in its place, since a long run of leading zeros must still read as 42. The nineteen-digit row
// is 2^62 - 1, equal to its own upper limit.
INSTANTIATE_TEST_SUITE_P(
    Table, WholeNumber,
    testing::Values(
        NumberCase{"zero", u"0", 0, 10, 0}, NumberCase{"at_low", u"1", 1, 10, 1},
        NumberCase{"below_low", u"0", 1, 10, std::nullopt},
        NumberCase{"at_high", u"65535", 0, 65535, 65535},
        NumberCase{"above_high", u"65536", 0, 65535, std::nullopt},
        NumberCase{"leading_zeros", u"0007", 0, 10, 7},
        NumberCase{"many_leading_zeros", u"0000000000000000000000042", 0, 100, 42},
        // Nineteen digits, still in range: not cut off by the length.
        NumberCase{"nineteen_digits", u"4611686018427387903", 1,
                   std::numeric_limits<std::int64_t>::max() / 2, 4611686018427387903ULL},
        NumberCase{"largest_64_bit", u"18446744073709551615", 0, kMax, kMax},
        // One past 64 bits must not wrap round to a small number.
        NumberCase{"past_64_bits", u"18446744073709551616", 0, kMax, std::nullopt},
        NumberCase{"wraps_to_small", u"18446744073709551617", 0, 10, std::nullopt},
        NumberCase{"far_past_64_bits", u"999999999999999999999999", 0, kMax, std::nullopt},
        NumberCase{"empty", u"", 0, 10, std::nullopt},
        NumberCase{"plus_sign", u"+5", 0, 10, std::nullopt},
        NumberCase{"minus_sign", u"-1", 0, 10, std::nullopt},
        NumberCase{"leading_blank", u" 5", 0, 10, std::nullopt},
        NumberCase{"trailing_blank", u"5 ", 0, 10, std::nullopt},
        NumberCase{"hex_prefix", u"0x10", 0, 100, std::nullopt},
        NumberCase{"point", u"1.5", 0, 10, std::nullopt},
        NumberCase{"exponent", u"1e3", 0, 10000, std::nullopt},
        // Digits of other scripts are no decimal digits here.
        NumberCase{"arabic_indic_digit", u"\u0665", 0, 10, std::nullopt},
        NumberCase{"fullwidth_digit", u"\uFF15", 0, 10, std::nullopt}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

struct TimeCase {
    const char* name;
    std::u16string text;
    // The unit for a text that carries none: 5 gives 5000 with Seconds, while 2s gives 2000 even
    // with Milliseconds.
    compose::TimeUnit bare;
    std::optional<std::uint64_t> ms;
};

void PrintTo(const TimeCase& row, std::ostream* os) {
    *os << row.name;
}

class Milliseconds : public testing::TestWithParam<TimeCase> {};

TEST_P(Milliseconds, ReadsATimeWithOrWithoutItsUnit) {
    EXPECT_EQ(compose::ParseMilliseconds(GetParam().text, GetParam().bare), GetParam().ms);
}

constexpr auto kMs = compose::TimeUnit::Milliseconds;
constexpr auto kS = compose::TimeUnit::Seconds;

INSTANTIATE_TEST_SUITE_P(
    Table, Milliseconds,
    testing::Values(
        // A bare number keeps the option's unit.
        TimeCase{"bare_milliseconds", u"1500", kMs, 1500}, TimeCase{"bare_seconds", u"5", kS, 5000},
        TimeCase{"bare_seconds_fraction", u"0.5", kS, 500}, TimeCase{"bare_zero", u"0", kMs, 0},
        // A unit wins over the bare one, either way round.
        TimeCase{"ms_on_seconds", u"250ms", kS, 250}, TimeCase{"s_on_ms", u"2s", kMs, 2000},
        TimeCase{"s_fraction", u"1.5s", kMs, 1500}, TimeCase{"s_millisecond", u"0.001s", kMs, 1},
        TimeCase{"min", u"2min", kMs, 120000}, TimeCase{"min_fraction", u"0.5min", kS, 30000},
        TimeCase{"h", u"1h", kMs, 3600000}, TimeCase{"h_fraction", u"0.25h", kMs, 900000},
        TimeCase{"leading_zeros", u"007s", kMs, 7000},
        TimeCase{"trailing_zeros_of_fraction", u"1.500000000000s", kMs, 1500},
        // Nothing is rounded: a part of a millisecond is refused.
        TimeCase{"fraction_of_ms", u"0.5ms", kMs, std::nullopt},
        TimeCase{"bare_fraction_of_ms", u"1.5", kMs, std::nullopt},
        TimeCase{"seconds_past_ms", u"0.0005", kS, std::nullopt},
        TimeCase{"hour_fraction_not_whole", u"0.0000001h", kMs, std::nullopt},
        TimeCase{"long_fraction", u"1.0000000001s", kMs, std::nullopt},
        // 2^64 - 1 ms is the most; one more must not wrap round.
        TimeCase{"largest", u"18446744073709551615ms", kMs, kMax},
        TimeCase{"past_64_bits", u"18446744073709551616", kMs, std::nullopt},
        TimeCase{"most_hours", u"5124095576030h", kMs, 18446744073708000000ULL},
        TimeCase{"hours_past_64_bits", u"5124095576031h", kMs, std::nullopt},
        TimeCase{"fraction_past_64_bits", u"18446744073709551.616s", kMs, std::nullopt},
        TimeCase{"empty", u"", kMs, std::nullopt}, TimeCase{"unit_only", u"s", kMs, std::nullopt},
        TimeCase{"unknown_unit", u"1.5x", kMs, std::nullopt},
        TimeCase{"unit_in_capitals", u"5S", kMs, std::nullopt},
        TimeCase{"microseconds", u"5us", kMs, std::nullopt},
        TimeCase{"blank_before_unit", u"5 s", kMs, std::nullopt},
        TimeCase{"trailing_blank", u"5s ", kMs, std::nullopt},
        TimeCase{"minus", u"-1", kMs, std::nullopt}, TimeCase{"plus", u"+1s", kMs, std::nullopt},
        TimeCase{"no_digit_before_point", u".5s", kMs, std::nullopt},
        TimeCase{"no_digit_after_point", u"5.s", kMs, std::nullopt},
        TimeCase{"point_at_end", u"5.", kS, std::nullopt},
        TimeCase{"two_points", u"1.2.3s", kMs, std::nullopt},
        TimeCase{"two_units", u"1s500ms", kMs, std::nullopt},
        TimeCase{"exponent", u"1e3", kMs, std::nullopt},
        TimeCase{"fullwidth_digit", u"\uFF15s", kMs, std::nullopt}),
    [](const testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// Compares the function with a plain reading of the three digit ranges, so that the neighbours of
// a range, such as / and : or @ and G, are covered with the rest.
TEST(HexDigitValue, EveryUnitBelow256) {
    // The counter must be wider than eight bits: an 8-bit unsigned one would wrap from 255 to 0
    // and the loop would never end.
    for (char16_t c = 0; c < 256; ++c) {
        // -1 stands for no digit, since 0 is itself a value. The ranges do not overlap, so at most
        // one of the lines below changes it: for f it becomes 5 + 10 = 15.
        int expected = -1;
        if (c >= u'0' && c <= u'9') expected = c - u'0';
        if (c >= u'a' && c <= u'f') expected = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') expected = c - u'A' + 10;
        EXPECT_EQ(compose::HexDigitValue(c), expected) << int(c);
    }
    // A unit whose low byte is a hex digit is none.
    EXPECT_EQ(compose::HexDigitValue(char16_t(0x0141)), -1);
    // The full-width zero, a digit in another form: it must give -1 and not 0.
    EXPECT_EQ(compose::HexDigitValue(char16_t(0xFF10)), -1);
}

}  // namespace
