#include "net/Encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(Encoding, AsciiQReplacesEveryUnitAbove7F) {
    EXPECT_EQ(net::EncodeAsciiQ(u"Kalvorant\r\n\0~"s), "Kalvorant\r\n\0~"s);
    EXPECT_EQ(net::EncodeAsciiQ(u"\u00E4"), "?");
    EXPECT_EQ(net::EncodeAsciiQ(u"\u0080\u00FF\u20AC"), "???");
    EXPECT_EQ(net::EncodeAsciiQ(u"a\U0001F600b"), "a??b");
    EXPECT_EQ(net::EncodeAsciiQ(u"\xD800"s), "?");
}

TEST(Encoding, Utf8EncodesPairsAndReplacesLoneSurrogates) {
    const std::pair<std::u16string, std::string> rows[] = {
        {u"", ""},
        {u"abc\0"s, "abc\0"s},
        {u"\u00E4", "\xC3\xA4"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {u"a\xD83D"s, "a\xEF\xBF\xBD"},                  // high surrogate at the end
        {u"\xDE00\xD83D"s, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
        {u"\xD83Dx"s, "\xEF\xBF\xBDx"},
    };
    for (const auto& [text, bytes] : rows) EXPECT_EQ(net::EncodeUtf8(text), bytes);
}

TEST(Encoding, Utf8DecodesValidTextAndReplacesEachBadSequence) {
    const std::pair<std::string, std::u16string> rows[] = {
        {"\xC3\xA4", u"\u00E4"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"a\0b"s, u"a\0b"s},
        {"\xC3", u"\uFFFD"},                                // truncated
        {"\xC3x", u"\uFFFDx"},                              // the good byte after survives
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF0\x9F\x98", u"\uFFFD"},                        // one maximal subpart
        {"\xFF\xFE", u"\uFFFD\uFFFD"},
        {"\x80", u"\uFFFD"},
    };
    for (const auto& [bytes, text] : rows) EXPECT_EQ(net::DecodeUtf8(bytes), text);
    // Round trip of every scalar value boundary that matters.
    const std::u16string sample = u"\u007F\u0080\u07FF\u0800\uD7FF\uE000\uFFFD\U00010000";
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
    EXPECT_EQ(net::DecodeWindows1252(all).size(), 256u);
}

TEST(Encoding, AsciiQDecodingKeepsSevenBitBytesOnly) {
    EXPECT_EQ(net::DecodeAsciiQ("ok\0\x7F"s), u"ok\0\x7F"s);
    EXPECT_EQ(net::DecodeAsciiQ("\xC3\xA4\x80\xFF"), u"????");
}

}  // namespace
