// Hex digits and whole numbers as a user types them: the limits of each.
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
    std::uint64_t low;
    std::uint64_t high;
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

TEST(HexDigitValue, EveryUnitBelow256) {
    for (char16_t c = 0; c < 256; ++c) {
        int expected = -1;
        if (c >= u'0' && c <= u'9') expected = c - u'0';
        if (c >= u'a' && c <= u'f') expected = c - u'a' + 10;
        if (c >= u'A' && c <= u'F') expected = c - u'A' + 10;
        EXPECT_EQ(compose::HexDigitValue(c), expected) << int(c);
    }
    // A unit whose low byte is a hex digit is none.
    EXPECT_EQ(compose::HexDigitValue(char16_t(0x0141)), -1);
    EXPECT_EQ(compose::HexDigitValue(char16_t(0xFF10)), -1);
}

}  // namespace
