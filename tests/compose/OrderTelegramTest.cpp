/*
 * Checks the text that ComposeOrderTelegram builds from a set of order fields and a clock reading,
 * both its characters and its length. The clock is passed in as a value, so the expected date and
 * time are fixed and no test depends on when it runs. Defaults() and kExampleClock supply
 * whichever input a test does not vary. Trimmed, which decides what is dropped at the ends of a
 * text, has a test of its own at the end.
 */
#include "compose/OrderTelegram.h"

#include <gtest/gtest.h>

#include "compose/CheckSuffix.h"
#include "compose/Text.h"

namespace {

using namespace std::string_literals;
using compose::ComposeOrderTelegram;
using compose::LocalDateTime;
using compose::OrderFields;

OrderFields Defaults() {
    return {u"182007", u"20030401", u"20", u"3750", u"2", true};
}

// Month, day, hour, minute and second are single digits, so the expected 050324 090503 shows the
// zero put before each as well as the order day, month, year.
constexpr LocalDateTime kExampleClock{2024, 3, 5, 9, 5, 3};

TEST(OrderTelegram, WorkedExampleWithEachCheckOption) {
    const std::u16string plain = ComposeOrderTelegram(Defaults(), kExampleClock);
    EXPECT_EQ(plain, u"TMSNG 2 3 182007 0 20030401 20 3750 2 050324 090503 ");
    EXPECT_EQ(plain.size(), 52u);
    EXPECT_EQ(compose::Crc16Hex(plain), u"7584");
    EXPECT_EQ(compose::Sum8Hex(plain), u"FC");

    OrderFields ready = Defaults();
    // The flag after the first field is 0 for a request and 1 otherwise. That one character raises
    // the sum by 1, from FC to FD, while the CRC changes altogether.
    ready.request = false;
    const std::u16string fertig = ComposeOrderTelegram(ready, kExampleClock);
    EXPECT_EQ(fertig, u"TMSNG 2 3 182007 1 20030401 20 3750 2 050324 090503 ");
    EXPECT_EQ(compose::Crc16Hex(fertig), u"B5A8");
    EXPECT_EQ(compose::Sum8Hex(fertig), u"FD");
}

struct FieldsCase {
    const char* name;
    OrderFields fields;
    std::u16string expected;
};

class OrderFieldsTest : public testing::TestWithParam<FieldsCase> {};

TEST_P(OrderFieldsTest, FieldsAreTrimmedAndEmptyFieldsKeepTheirSeparators) {
    EXPECT_EQ(ComposeOrderTelegram(GetParam().fields, kExampleClock), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    OrderTelegram, OrderFieldsTest,
    testing::Values(
        FieldsCase{"EmptyWorksNumberAndPosition",
                   {u"", u"20030401", u"", u"3750", u"2", true},
                   u"TMSNG 2 3  0 20030401  3750 2 050324 090503 "},
        FieldsCase{"AllEmpty", {u"", u"", u"", u"", u"", true}, u"TMSNG 2 3  0     050324 090503 "},
        FieldsCase{"BlanksAndControlsOnlyCountAsEmpty",
                   {u"  ", u"\t\r\n", u"\x01", u" ", u"\x1F ", true},
                   u"TMSNG 2 3  0     050324 090503 "},
        FieldsCase{"OuterBlanksDroppedInnerKept",
                   {u" 182007 ", u"  2003 0401\t", u"\n20", u"3750  ", u"\x00\x32 "s, true},
                   u"TMSNG 2 3 182007 0 2003 0401 20 3750 2 050324 090503 "},
        FieldsCase{"NonDigitsCopiedUnchanged",
                   {u"ab", u"\u00E4\U0001F600", u"-1", u"x", u"?", false},
                   u"TMSNG 2 3 ab 1 \u00E4\U0001F600 -1 x ? 050324 090503 "}),
    [](const testing::TestParamInfo<FieldsCase>& info) { return std::string(info.param.name); });

TEST(OrderTelegram, EmptyFieldsGive44And31Characters) {
    EXPECT_EQ(
        ComposeOrderTelegram({u"", u"20030401", u"", u"3750", u"2", true}, kExampleClock).size(),
        44u);
    // The default telegram has 52 characters, of which its five text fields hold 6 + 8 + 2 + 4 + 1
    // = 21. Without them 31 remain: the fixed start, the flag, the clock and the separators.
    EXPECT_EQ(ComposeOrderTelegram({u"", u"", u"", u"", u"", true}, kExampleClock).size(), 31u);
}

TEST(OrderTelegram, LongestInputsGive71Characters) {
    const OrderFields longest{std::u16string(10, u'9'), std::u16string(15, u'A'),
                              std::u16string(5, u'8'),  std::u16string(7, u'7'),
                              std::u16string(3, u'6'),  true};
    // The 31 fixed characters plus 10 + 15 + 5 + 7 + 3 = 40 from the fields.
    EXPECT_EQ(ComposeOrderTelegram(longest, kExampleClock).size(), 71u);
}

struct ClockCase {
    const char* name;
    LocalDateTime clock;
    std::u16string tail;
};

class OrderClockTest : public testing::TestWithParam<ClockCase> {};

TEST_P(OrderClockTest, DateAndTimeTokens) {
    const std::u16string t = ComposeOrderTelegram(Defaults(), GetParam().clock);
    // Guards the subtraction below: size() is unsigned, so a shorter text would wrap it to a huge
    // start and substr would throw. The 14 are six digits and a blank, twice.
    ASSERT_GE(t.size(), 14u);
    EXPECT_EQ(t.substr(t.size() - 14), GetParam().tail);
}

INSTANTIATE_TEST_SUITE_P(
    OrderTelegram, OrderClockTest,
    testing::Values(ClockCase{"FirstSecondOf2000", {2000, 1, 1, 0, 0, 0}, u"010100 000000 "},
                    ClockCase{"LastSecondOf1999", {1999, 12, 31, 23, 59, 59}, u"311299 235959 "},
                    ClockCase{"Afternoon", {2105, 7, 9, 13, 4, 0}, u"090705 130400 "}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

TEST(Trimmed, RemovesUnitsUpToSpaceAtBothEndsOnly) {
    // The unit's number decides, not its kind: 0x7F is a control character and 0xA0 a no-break
    // space, yet both lie above 0x20 and stay.
    EXPECT_EQ(compose::Trimmed(u"\x00 a b\x7F \x01"s), u"a b\x7F");
    EXPECT_EQ(compose::Trimmed(u" \t "), u"");
    EXPECT_EQ(compose::Trimmed(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");
}

}  // namespace
