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

constexpr LocalDateTime kExampleClock{2024, 3, 5, 9, 5, 3};

TEST(OrderTelegram, WorkedExampleWithEachCheckOption) {
    const std::u16string plain = ComposeOrderTelegram(Defaults(), kExampleClock);
    EXPECT_EQ(plain, u"TMSNG 2 3 182007 0 20030401 20 3750 2 050324 090503 ");
    EXPECT_EQ(plain.size(), 52u);
    EXPECT_EQ(compose::Crc16Hex(plain), u"7584");
    EXPECT_EQ(compose::Sum8Hex(plain), u"FC");

    OrderFields ready = Defaults();
    ready.request = false;
    const std::u16string fertig = ComposeOrderTelegram(ready, kExampleClock);
    EXPECT_EQ(fertig, u"TMSNG 2 3 182007 1 20030401 20 3750 2 050324 090503 ");
    EXPECT_EQ(compose::Crc16Hex(fertig), u"B5A8");
    EXPECT_EQ(compose::Sum8Hex(fertig), u"FD");
}

TEST(OrderTelegram, FieldsAreTrimmedAndEmptyFieldsKeepTheirSeparators) {
    struct Row {
        const char* name;
        OrderFields fields;
        std::u16string expected;
    } rows[] = {
        {"empty works number and position",
         {u"", u"20030401", u"", u"3750", u"2", true},
         u"TMSNG 2 3  0 20030401  3750 2 050324 090503 "},
        {"all empty", {u"", u"", u"", u"", u"", true}, u"TMSNG 2 3  0     050324 090503 "},
        {"blanks and controls only count as empty",
         {u"  ", u"\t\r\n", u"\x01", u" ", u"\x1F ", true},
         u"TMSNG 2 3  0     050324 090503 "},
        {"outer blanks dropped, inner kept",
         {u" 182007 ", u"  2003 0401\t", u"\n20", u"3750  ", u"\x00\x32 "s, true},
         u"TMSNG 2 3 182007 0 2003 0401 20 3750 2 050324 090503 "},
        {"non-digits copied unchanged",
         {u"ab", u"\u00E4\U0001F600", u"-1", u"x", u"?", false},
         u"TMSNG 2 3 ab 1 \u00E4\U0001F600 -1 x ? 050324 090503 "},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ComposeOrderTelegram(row.fields, kExampleClock), row.expected) << row.name;
    }
    EXPECT_EQ(ComposeOrderTelegram(rows[0].fields, kExampleClock).size(), 44u);
    EXPECT_EQ(ComposeOrderTelegram(rows[1].fields, kExampleClock).size(), 31u);
}

TEST(OrderTelegram, LongestInputsGive71Characters) {
    const OrderFields longest{std::u16string(10, u'9'), std::u16string(15, u'A'),
                              std::u16string(5, u'8'),  std::u16string(7, u'7'),
                              std::u16string(3, u'6'),  true};
    EXPECT_EQ(ComposeOrderTelegram(longest, kExampleClock).size(), 71u);
}

TEST(OrderTelegram, DateAndTimeTokens) {
    struct Row {
        LocalDateTime clock;
        std::u16string tail;
    } rows[] = {
        {{2000, 1, 1, 0, 0, 0}, u"010100 000000 "},
        {{1999, 12, 31, 23, 59, 59}, u"311299 235959 "},
        {{2105, 7, 9, 13, 4, 0}, u"090705 130400 "},
    };
    for (const auto& row : rows) {
        const std::u16string t = ComposeOrderTelegram(Defaults(), row.clock);
        ASSERT_GE(t.size(), 14u);
        EXPECT_EQ(t.substr(t.size() - 14), row.tail);
    }
}

TEST(Trimmed, RemovesUnitsUpToSpaceAtBothEndsOnly) {
    EXPECT_EQ(compose::Trimmed(u"\x00 a b\x7F \x01"s), u"a b\x7F");
    EXPECT_EQ(compose::Trimmed(u" \t "), u"");
    EXPECT_EQ(compose::Trimmed(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");
}

}  // namespace
