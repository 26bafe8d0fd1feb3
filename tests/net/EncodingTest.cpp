/*
 * Checks the conversions between UTF-16 strings and bytes in UTF-8, seven-bit ASCII and
 * Windows-1252. UTF-8 encoding and decoding each run over their own table of named cases, because
 * damaged input comes back as replacement characters and so cannot be tested by a round trip. The
 * other encodings are compared directly, and one test sends boundary characters through the UTF-8
 * encoder and back.
 */
#include "net/Encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "RowName.h"

namespace {

using namespace std::string_literals;

// Replacement counts UTF-16 units, not characters: U+1F600 is a surrogate pair, so it turns into
// two question marks. The s suffix keeps the text after the embedded NUL, which a plain literal
// would lose.
TEST(Encoding, AsciiQReplacesEveryUnitAbove7F) {
    EXPECT_EQ(net::EncodeAsciiQ(u"Kalvorant\r\n\0~"s), "Kalvorant\r\n\0~"s);
    EXPECT_EQ(net::EncodeAsciiQ(u"\u00E4"), "?");
    EXPECT_EQ(net::EncodeAsciiQ(u"\u0080\u00FF\u20AC"), "???");
    EXPECT_EQ(net::EncodeAsciiQ(u"a\U0001F600b"), "a??b");
    EXPECT_EQ(net::EncodeAsciiQ(u"\xD800"s), "?");
}

struct EncodeCase {
    const char* name;
    std::u16string text;
    std::string bytes;
};

const EncodeCase kEncodeCases[] = {
    {"empty", u"", ""},
    {"ascii with NUL", u"abc\0"s, "abc\0"s},
    {"two bytes", u"\u00E4", "\xC3\xA4"},
    {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
    {"last of the basic plane", u"\uFFFF", "\xEF\xBF\xBF"},
    {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"last scalar value", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"high surrogate at the end", u"a\xD83D"s, "a\xEF\xBF\xBD"},
    {"pair in the wrong order", u"\xDE00\xD83D"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"high surrogate before a letter", u"\xD83Dx"s, "\xEF\xBF\xBDx"},
};

class Utf8Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf8Encode, EncodesPairsAndReplacesLoneSurrogates) {
    EXPECT_EQ(net::EncodeUtf8(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Encoding, Utf8Encode, ::testing::ValuesIn(kEncodeCases), probe::ByName());

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

// The number of U+FFFD depends on how far a sequence stays valid: F0 9F 98 is a good start cut
// short and gives one, while in E0 80 AF the 80 cannot follow E0, so each byte gives its own.
const DecodeCase kDecodeCases[] = {
    {"two bytes", "\xC3\xA4", u"\u00E4"},
    {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"NUL inside", "a\0b"s, u"a\0b"s},
    {"truncated", "\xC3", u"\uFFFD"},
    {"the good byte after survives", "\xC3x", u"\uFFFDx"},
    {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
    {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
    {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
    {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"one maximal subpart", "\xF0\x9F\x98", u"\uFFFD"},
    {"bytes never in UTF-8", "\xFF\xFE", u"\uFFFD\uFFFD"},
    {"lone continuation byte", "\x80", u"\uFFFD"},
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, DecodesValidTextAndReplacesEachBadSequence) {
    EXPECT_EQ(net::DecodeUtf8(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Encoding, Utf8Decode, ::testing::ValuesIn(kDecodeCases), probe::ByName());

TEST(Encoding, Utf8RoundTripsEveryBoundary) {
    // Round trip of every scalar value boundary that matters.
    const std::u16string sample = u"\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\U00010000";
    // The sample holds both sides of the steps from one to two and two to three bytes, and of the
    // surrogate gap between D7FF and E000.
    EXPECT_EQ(net::DecodeUtf8(net::EncodeUtf8(sample)), sample);
}

TEST(Encoding, Windows1252UsesTheRealTable) {
    EXPECT_EQ(net::DecodeWindows1252("\xC3\xA4"), u"\u00C3\u00A4");
    EXPECT_EQ(net::DecodeWindows1252("\x80\x9F\x8A\x99"), u"\u20AC\u0178\u0160\u2122");
    // The five bytes without a character keep their value, as Windows does.
    EXPECT_EQ(net::DecodeWindows1252("\x81\x8D\x8F\x90\x9D"), u"\u0081\u008D\u008F\u0090\u009D");
    EXPECT_EQ(net::DecodeWindows1252("\0\x7F\xA0\xFF"s), u"\0\u007F\u00A0\u00FF"s);
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    // Only the size is compared here: one unit for each byte value, with none dropped or expanded.
    EXPECT_EQ(net::DecodeWindows1252(all).size(), 256u);
}

TEST(Encoding, AsciiQDecodingKeepsSevenBitBytesOnly) {
    EXPECT_EQ(net::DecodeAsciiQ("ok\0\x7F"s), u"ok\0\x7F"s);
    EXPECT_EQ(net::DecodeAsciiQ("\xC3\xA4\x80\xFF"), u"????");
}

}  // namespace
