#include "net/IntText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/Error.h"

namespace {

using namespace std::string_literals;

struct Row {
    std::u16string text;
    std::optional<std::int32_t> value;  // nullopt: must fail
};

TEST(StrToInt, AcceptsTheIntegerRulesAndRejectsEverythingElse) {
    const Row rows[] = {
        {u"64937", 64937},
        {u"0", 0},
        {u"00000000000012", 12},
        {u" 12", 12},
        {u"   -7", -7},
        {u"+5", 5},
        {u"-1", -1},
        {u"2147483647", 2147483647},
        {u"-2147483648", INT32_MIN},
        {u"$FF", 255},
        {u"$ff", 255},
        {u"0x1F", 31},
        {u"0X1f", 31},
        {u"x10", 16},
        {u"X10", 16},
        {u"-$10", -16},
        {u"$7FFFFFFF", 2147483647},
        {u"$80000000", INT32_MIN},
        {u"$FFFFFFFF", -1},
        {u"$00000000FFFFFFFF", -1},
        {u"", std::nullopt},
        {u" ", std::nullopt},
        {u"12 ", std::nullopt},
        {u"1 2", std::nullopt},
        {u"\t12", std::nullopt},
        {u"+", std::nullopt},
        {u"-", std::nullopt},
        {u"+-1", std::nullopt},
        {u"- 1", std::nullopt},
        {u"$", std::nullopt},
        {u"0x", std::nullopt},
        {u"$G", std::nullopt},
        {u"1e3", std::nullopt},
        {u"12abc", std::nullopt},
        {u"0b101", std::nullopt},
        {u"99999999999", std::nullopt},
        {u"2147483648", std::nullopt},
        {u"-2147483649", std::nullopt},
        {u"$100000000", std::nullopt},
        {u"\uFF11\uFF12", std::nullopt},  // full-width digits
        {u"12\0"
         u"34"s,
         std::nullopt},  // NUL must not end the text early
        {u"12\0"s, std::nullopt},
        {u"1\xD800"s, std::nullopt},    // lone surrogate
        {u"\U0001D7CE", std::nullopt},  // mathematical digit zero
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        if (row.value) {
            EXPECT_EQ(net::StrToInt(row.text), *row.value);
        } else {
            try {
                net::StrToInt(row.text);
                ADD_FAILURE() << "accepted";
            } catch (const net::ConvertError& e) {
                EXPECT_EQ(e.message(), u"''" + row.text + u"'' ist kein gültiger Integer-Wert");
            }
        }
    }
}

TEST(PortFromText, KeepsTheLow16Bits) {
    const std::pair<std::u16string, std::uint16_t> rows[] = {
        {u"64937", 64937}, {u"70000", 4464},   {u"65536", 0},      {u"65535", 65535},
        {u"-1", 65535},    {u"$FFFF0050", 80}, {u" 0x1F90", 8080},
    };
    for (const auto& [text, port] : rows) EXPECT_EQ(net::PortFromText(text), port);
    EXPECT_THROW(net::PortFromText(u""), net::ConvertError);
}

TEST(ConvertError, EmptyTextGivesFourApostrophes) {
    EXPECT_EQ(net::ConvertError(u"").message(), u"'''' ist kein gültiger Integer-Wert");
    EXPECT_STREQ(net::ConvertError(u"ä").what(),
                 "''\xC3\xA4'' ist kein g\xC3\xBCltiger Integer-Wert");
}

}  // namespace
