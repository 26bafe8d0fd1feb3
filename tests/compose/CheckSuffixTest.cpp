#include "compose/CheckSuffix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>

namespace {

using compose::AppendCheckSuffix;
using compose::CheckChoice;
using compose::Crc16Hex;
using compose::Sum8Hex;

struct Vector {
    const char* name;
    std::u16string text;
    std::u16string crc;
    std::u16string sum;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const Vector& row, std::ostream* os) {
    *os << row.name;
}

class CheckValues : public testing::TestWithParam<Vector> {};

TEST_P(CheckValues, MatchPublishedValues) {
    const Vector& v = GetParam();
    EXPECT_EQ(Crc16Hex(v.text), v.crc);
    EXPECT_EQ(Sum8Hex(v.text), v.sum);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckValues,
                         testing::Values(Vector{"abc", u"abc", u"9738", u"26"},
                                         Vector{"check", u"123456789", u"BB3D", u"DD"},
                                         Vector{"leading_zeros", u"CA", u"00F1", u"84"},
                                         Vector{"empty", u"", u"0000", u"00"},
                                         Vector{"sum_below_16", u"\x01\x02", u"5180", u"03"},
                                         // Only the low byte of a unit counts.
                                         Vector{"ascii_d", u"d", u"EB01", u"64"},
                                         Vector{"high_byte_ignored", u"\u0164", u"EB01", u"64"},
                                         // U+1F600 is the two units D83D DE00.
                                         Vector{"surrogate_pair", u"\U0001F600", u"9010", u"3D"}),
                         [](const testing::TestParamInfo<Vector>& info) {
                             return std::string(info.param.name);
                         });

// The definition, bit by bit, to check the table-driven version against.
std::uint16_t BitwiseCrc(const std::u16string& text) {
    std::uint16_t reg = 0;
    for (char16_t unit : text) {
        std::uint8_t data = static_cast<std::uint8_t>(unit & 0xFF);
        for (int i = 0; i < 8; ++i) {
            if ((data ^ reg) & 1) {
                reg = static_cast<std::uint16_t>((reg >> 1) ^ 0xA001);
            } else {
                reg = static_cast<std::uint16_t>(reg >> 1);
            }
            data >>= 1;
        }
    }
    return reg;
}

TEST(CheckValues, TableCrcEqualsBitwiseDefinitionAndSumEqualsLowBytes) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(unit(rng)));
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04X", BitwiseCrc(text));
        unsigned lowSum = 0;
        for (char16_t u : text) lowSum = (lowSum + (u & 0xFF)) & 0xFF;
        char expectedSum[3];
        std::snprintf(expectedSum, sizeof expectedSum, "%02X", lowSum);
        ASSERT_EQ(Crc16Hex(text), std::u16string(expected, expected + 4)) << "round " << round;
        ASSERT_EQ(Sum8Hex(text), std::u16string(expectedSum, expectedSum + 2)) << "round " << round;
    }
}

TEST(AppendCheckSuffix, AppendsTheChosenValueOnly) {
    struct Row {
        CheckChoice choice;
        std::u16string text;
        std::u16string expected;
    } rows[] = {
        {CheckChoice::None, u"abc", u"abc"},
        {CheckChoice::Crc16, u"abc", u"abc9738"},
        {CheckChoice::Sum8, u"abc", u"abc26"},
        {CheckChoice::None, u"", u""},
        {CheckChoice::Crc16, u"", u"0000"},
        {CheckChoice::Sum8, u"", u"00"},
        // No delimiter between a text ending in hex digits and its suffix.
        {CheckChoice::Crc16, u"123456789", u"123456789BB3D"},
        // Blanks at the ends are covered, not trimmed.
        {CheckChoice::Sum8, u" a ", u" a " + Sum8Hex(u" a ")},
    };
    for (auto& row : rows) {
        std::u16string text = row.text;
        AppendCheckSuffix(text, row.choice);
        EXPECT_EQ(text, row.expected);
    }
}

// Exact bytes: each byte one unit, the digits appended as ASCII.
TEST(AppendCheckSuffix, OverExactBytes) {
    using namespace std::string_literals;
    struct Row {
        CheckChoice choice;
        std::string bytes;
        std::string expected;
    } rows[] = {
        {CheckChoice::None, "\xff\x02"s, "\xff\x02"s},
        {CheckChoice::Crc16, "123456789"s, "123456789BB3D"s},
        {CheckChoice::Sum8, "\xff\x02"s,
         "\xff\x02"
         "01"s},
        // A NUL inside is a byte like any other.
        {CheckChoice::Sum8, "a\0b"s,
         "a\0b"
         "C3"s},
        {CheckChoice::Crc16, ""s, "0000"s},
    };
    for (auto& row : rows) {
        std::string bytes = row.bytes;
        AppendCheckSuffix(bytes, row.choice);
        EXPECT_EQ(bytes, row.expected);
    }
}

}  // namespace
