/*
 * Drives net::StrToInt and net::PortFromText from two tables, so a new case is one more row and
 * not a new test. A row's text goes through the function, and the result is compared with the
 * expected number or, where there is none, with the exact ConvertError message. Two last tests pin
 * how an empty text fails and how the error reads in UTF-16 and in UTF-8.
 */
#include "net/IntText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RowName.h"
#include "net/Error.h"

namespace {

using namespace std::string_literals;

struct Row {
    const char* name;
    std::u16string text;
    std::optional<std::int32_t> value;  // nullopt: must fail
};

// Hex texts are read as a 32-bit pattern, decimal ones as a signed value: $80000000 gives
// INT32_MIN, while 2147483648 must fail. Leading zeros do not count towards the eight hex digits,
// so $00000000FFFFFFFF is still -1 but $100000000 is too long.
const Row kRows[] = {
    {"decimal", u"64937", 64937},
    {"zero", u"0", 0},
    {"leading zeros", u"00000000000012", 12},
    {"leading blank", u" 12", 12},
    {"leading blanks and minus", u"   -7", -7},
    {"plus", u"+5", 5},
    {"minus one", u"-1", -1},
    {"int32 max", u"2147483647", 2147483647},
    {"int32 min", u"-2147483648", INT32_MIN},
    {"dollar hex", u"$FF", 255},
    {"dollar hex lower case", u"$ff", 255},
    {"0x hex", u"0x1F", 31},
    {"0X hex mixed case", u"0X1f", 31},
    {"x prefix", u"x10", 16},
    {"capital X prefix", u"X10", 16},
    {"minus dollar hex", u"-$10", -16},
    {"dollar hex int32 max", u"$7FFFFFFF", 2147483647},
    {"dollar hex wraps to int32 min", u"$80000000", INT32_MIN},
    {"dollar hex all ones", u"$FFFFFFFF", -1},
    {"dollar hex leading zeros all ones", u"$00000000FFFFFFFF", -1},
    {"empty", u"", std::nullopt},
    {"blank only", u" ", std::nullopt},
    {"trailing blank", u"12 ", std::nullopt},
    {"blank inside", u"1 2", std::nullopt},
    {"leading tab", u"\t12", std::nullopt},
    {"plus alone", u"+", std::nullopt},
    {"minus alone", u"-", std::nullopt},
    {"plus minus", u"+-1", std::nullopt},
    {"minus blank", u"- 1", std::nullopt},
    {"dollar alone", u"$", std::nullopt},
    {"0x alone", u"0x", std::nullopt},
    {"dollar non-hex digit", u"$G", std::nullopt},
    {"exponent", u"1e3", std::nullopt},
    {"letters after", u"12abc", std::nullopt},
    {"binary prefix", u"0b101", std::nullopt},
    {"eleven digits", u"99999999999", std::nullopt},
    {"int32 max plus one", u"2147483648", std::nullopt},
    {"int32 min minus one", u"-2147483649", std::nullopt},
    {"dollar hex nine digits", u"$100000000", std::nullopt},
    {"full-width digits", u"\uFF11\uFF12", std::nullopt},  // full-width digits
    {"NUL inside",
     u"12\0"
     u"34"s,
     std::nullopt},  // NUL must not end the text early
    {"NUL at the end", u"12\0"s, std::nullopt},
    {"lone surrogate", u"1\xD800"s, std::nullopt},             // lone surrogate
    {"mathematical digit zero", u"\U0001D7CE", std::nullopt},  // mathematical digit zero
};

class StrToIntRows : public ::testing::TestWithParam<Row> {};

TEST_P(StrToIntRows, AcceptsTheIntegerRulesAndRejectsEverythingElse) {
    const Row& row = GetParam();
    // Tests whether a value is present, not whether it is nonzero, so the row for "0" takes this
    // branch too.
    if (row.value) {
        EXPECT_EQ(net::StrToInt(row.text), *row.value);
    } else {
        try {
            // Must throw to pass. Another exception type is not caught here and fails the test in
            // the framework.
            net::StrToInt(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const net::ConvertError& e) {
            EXPECT_EQ(e.message(), u"''" + row.text + u"'' ist kein gültiger Integer-Wert");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StrToInt, StrToIntRows, ::testing::ValuesIn(kRows), probe::ByName());

struct PortCase {
    const char* name;
    std::u16string text;
    std::uint16_t port;
};

// The port is the integer modulo 65536: 70000 - 65536 = 4464, -1 becomes 65535, and $FFFF0050
// keeps 0x0050 = 80.
const PortCase kPortCases[] = {
    {"default port", u"64937", 64937},
    {"wraps", u"70000", 4464},
    {"wraps to zero", u"65536", 0},
    {"largest", u"65535", 65535},
    {"minus one", u"-1", 65535},
    {"hex, high bits dropped", u"$FFFF0050", 80},
    {"blank and 0x hex", u" 0x1F90", 8080},
};

class PortText : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortText, KeepsTheLow16Bits) {
    EXPECT_EQ(net::PortFromText(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(PortFromText, PortText, ::testing::ValuesIn(kPortCases), probe::ByName());

// No fallback to port 0 on empty text: the error of the integer conversion comes through.
TEST(PortFromText, EmptyTextIsAConversionError) {
    EXPECT_THROW(net::PortFromText(u""), net::ConvertError);
}

TEST(ConvertError, EmptyTextGivesFourApostrophes) {
    EXPECT_EQ(net::ConvertError(u"").message(), u"'''' ist kein gültiger Integer-Wert");
    // what() carries the same message in UTF-8, where ä is the bytes C3 A4 and ü is C3 BC.
    EXPECT_STREQ(net::ConvertError(u"ä").what(),
                 "''\xC3\xA4'' ist kein g\xC3\xBCltiger Integer-Wert");
}

}  // namespace
