// The escape reader: each escape's byte, plain characters as UTF-8, and what a bad escape says.
#include "compose/Escapes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;
using compose::EscapeError;
using compose::UnescapeBytes;

struct GoodCase {
    const char* name;
    std::u16string text;
    // The s suffix keeps the literal's full length, so a zero byte inside it counts: "a\0b"s is
    // three bytes, where a plain C string would end after the first.
    std::string bytes;
};

// GoogleTest finds this overload through the row's namespace and prints the name in a failure;
// without it the row would show as a dump of its raw memory.
void PrintTo(const GoodCase& row, std::ostream* os) {
    *os << row.name;
}

class Unescape : public testing::TestWithParam<GoodCase> {};

TEST_P(Unescape, GivesTheBytes) {
    EXPECT_EQ(UnescapeBytes(GetParam().text), GetParam().bytes);
}

// The reader takes exactly two digits after \x: \x411 is 0x41, the letter A, and then a plain 1.
// The expected bytes for \012 are written as two literals because C++ would read "\012" as one
// octal escape, the line feed. The function at the end makes each row's name part of its test's
// name, so names must be unique within the table.
INSTANTIATE_TEST_SUITE_P(
    Table, Unescape,
    testing::Values(
        GoodCase{"empty", u"", ""s}, GoodCase{"plain_ascii", u"AB c", "AB c"s},
        GoodCase{"hex_lower", u"\\x0d", "\r"s}, GoodCase{"hex_upper", u"\\xFF", "\xff"s},
        GoodCase{"hex_then_digit", u"\\x411", "A1"s}, GoodCase{"cr", u"\\r", "\r"s},
        GoodCase{"lf", u"\\n", "\n"s}, GoodCase{"tab", u"\\t", "\t"s},
        GoodCase{"nul", u"a\\0b", "a\0b"s},
        // \0 is one byte; the digits after it are plain.
        GoodCase{"nul_then_digits", u"\\012",
                 "\0"
                 "12"s},
        GoodCase{"backslash", u"\\\\", "\\"s},
        // An escaped backslash does not start another escape.
        GoodCase{"backslash_then_n", u"\\\\n", "\\n"s},
        GoodCase{"escapes_between_text", u"\\x02STATUS\\x03\\r\\n", "\x02STATUS\x03\r\n"s},
        // Plain characters are their UTF-8, wherever they stand.
        GoodCase{"umlaut", u"\u00e4", "\xc3\xa4"s}, GoodCase{"latin1_top", u"\u00ff", "\xc3\xbf"s},
        GoodCase{"euro", u"\u20ac\\x00",
                 "\xe2\x82\xac"
                 "\0"s},
        GoodCase{"surrogate_pair", u"\U0001F600", "\xf0\x9f\x98\x80"s},
        GoodCase{"lone_surrogate", std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"s},
        // A NUL character typed as it is goes out as the byte 0.
        GoodCase{"nul_character", std::u16string(1, u'\0'), "\0"s}),
    [](const testing::TestParamInfo<GoodCase>& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    std::u16string text;
    EscapeError::Kind kind;
    // Counts UTF-16 units from 0 and points at the backslash, not at the character that spoils the
    // escape: in \r\n\q the two good escapes fill units 0 to 3, so the bad one is at 4.
    std::size_t position;
    // The text at fault, from the backslash on. For a short \x it takes in up to two units after
    // the x, hex digits or not, as in \xG1.
    std::u16string escape;
    std::string message;
};

void PrintTo(const BadCase& row, std::ostream* os) {
    *os << row.name;
}

class UnescapeRejects : public testing::TestWithParam<BadCase> {};

TEST_P(UnescapeRejects, SaysWhatAndWhere) {
    const BadCase& c = GetParam();
    try {
        UnescapeBytes(c.text);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and still fails the row.
        ADD_FAILURE() << "no error";
    } catch (const EscapeError& error) {
        EXPECT_EQ(error.WhatKind(), c.kind);
        EXPECT_EQ(error.Position(), c.position);
        EXPECT_EQ(error.Escape(), c.escape);
        EXPECT_EQ(std::string(error.what()), c.message);
    }
}

const std::string kNotAnEscape = " is not an escape (\\xHH, \\r, \\n, \\t, \\0, \\\\)";
const std::string kShortHex = "\\x needs two hex digits, as in \\x0D";

// Capitals matter after the backslash: \N is refused although \n is a line feed. The emoji is a
// surrogate pair, so its escape is three UTF-16 units long, while the message holds it as five
// bytes of UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, UnescapeRejects,
    testing::Values(
        BadCase{"unknown_letter", u"a\\qb", EscapeError::Kind::Unknown, 1, u"\\q",
                "\\q" + kNotAnEscape},
        BadCase{"upper_case_escape", u"\\N", EscapeError::Kind::Unknown, 0, u"\\N",
                "\\N" + kNotAnEscape},
        // An octal-looking escape is not read as one.
        BadCase{"digit_other_than_zero", u"\\1", EscapeError::Kind::Unknown, 0, u"\\1",
                "\\1" + kNotAnEscape},
        BadCase{"blank_after_backslash", u"a\\ b", EscapeError::Kind::Unknown, 1, u"\\ ",
                "\\ " + kNotAnEscape},
        BadCase{"non_ascii_after_backslash", u"\\\u00e4", EscapeError::Kind::Unknown, 0,
                u"\\\u00e4", "\\\xc3\xa4" + kNotAnEscape},
        // The whole character is named, not half of it.
        BadCase{"pair_after_backslash", u"\\\U0001F600", EscapeError::Kind::Unknown, 0,
                u"\\\U0001F600", "\\\xf0\x9f\x98\x80" + kNotAnEscape},
        BadCase{"lone_backslash", u"ab\\", EscapeError::Kind::LoneBackslash, 2, u"\\",
                "a lone \\ at the end (write \\\\ for a backslash)"},
        BadCase{"only_backslash", u"\\", EscapeError::Kind::LoneBackslash, 0, u"\\",
                "a lone \\ at the end (write \\\\ for a backslash)"},
        BadCase{"hex_no_digits", u"\\x", EscapeError::Kind::ShortHex, 0, u"\\x", kShortHex},
        BadCase{"hex_one_digit", u"\\x4", EscapeError::Kind::ShortHex, 0, u"\\x4", kShortHex},
        BadCase{"hex_not_hex", u"\\xG1", EscapeError::Kind::ShortHex, 0, u"\\xG1", kShortHex},
        BadCase{"hex_second_not_hex", u"ok\\x4z", EscapeError::Kind::ShortHex, 2, u"\\x4z",
                kShortHex},
        // Only the first bad escape is named; the good ones before it are read.
        BadCase{"first_bad_one", u"\\r\\n\\q\\w", EscapeError::Kind::Unknown, 4, u"\\q",
                "\\q" + kNotAnEscape}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

}  // namespace
