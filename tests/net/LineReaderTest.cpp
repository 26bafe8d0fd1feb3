#include "net/LineReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace net {
namespace {

constexpr std::size_t kMax = LineReader::kMaxLine;

struct Outcome {
    std::vector<std::u16string> lines;
    bool tooLong = false;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.lines.size() << " lines" << (o.tooLong ? ", too long" : "");
}

// Drains every line, then feeds the next chunk, like a connection does.
Outcome ReadAll(const std::string& stream, const std::vector<std::size_t>& chunkEnds) {
    LineReader reader;
    Outcome out;
    std::size_t pos = 0;
    std::u16string line;
    for (std::size_t end : chunkEnds) {
        while (pos < end) {
            LineReader::Result r;
            while ((r = reader.Next(line)) == LineReader::Result::Line) out.lines.push_back(line);
            EXPECT_LE(reader.Buffered(), LineReader::kCapacity);
            if (r == LineReader::Result::TooLong) {
                out.tooLong = true;
                return out;
            }
            std::size_t taken = reader.Feed(stream.data() + pos, end - pos);
            EXPECT_GT(taken, 0u) << "no room although no failure was reported";
            if (taken == 0) return out;
            pos += taken;
        }
    }
    LineReader::Result r;
    while ((r = reader.Next(line)) == LineReader::Result::Line) out.lines.push_back(line);
    out.tooLong = r == LineReader::Result::TooLong;
    return out;
}

Outcome ReadWhole(const std::string& stream) {
    return ReadAll(stream, {stream.size()});
}

std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

struct Case {
    const char* name;
    std::string stream;
    Outcome expected;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const Case& row, std::ostream* os) {
    *os << row.name;
}

const std::string kX383(kMax - 1, 'x');
const std::string kX384(kMax, 'x');

const Case kCases[] = {
    {"CrLfAndLf", "abc\r\ndef\n", {{u"abc", u"def"}}},
    {"IncompleteLastLineIsKept", "abc\ndef", {{u"abc"}}},
    {"NothingButIncomplete", "abc", {}},
    {"EmptyLines", "\n\r\n", {{u"", u""}}},
    {"OnlyOneCrDropped", "a\r\r\n", {{u"a\r"}}},
    {"CrInsideStays", "a\rb\n", {{u"a\rb"}}},
    {"HighBytesBecomeQuestionMarks",
     std::string("\x80\xff\x7f\0z\xc3\xa4\n", 8),
     {{std::u16string(u"??\x7f\0z??", 7)}}},
    {"MaxMinusOnePlusCrLf", kX383 + "\r\n", {{U(kX383)}}},
    {"MaxPlusLf", kX384 + "\n", {{U(kX384)}}},
    {"MaxPlusCrLfTooLong", kX384 + "\r\n", {{}, true}},
    {"MaxWithoutLfWaits", kX384, {}},
    {"MaxPlusOneWithoutLfFails", kX384 + "x", {{}, true}},
    {"LinesBeforeTooLongAreKept", "ok\n" + kX384 + "xx\n", {{u"ok"}, true}},
    {"MaxLineBetweenOthers", "a\n" + kX384 + "\nb\n", {{u"a", U(kX384), u"b"}}},
};

class LineReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderTable, WholeStream) {
    EXPECT_EQ(ReadWhole(GetParam().stream), GetParam().expected);
}

TEST_P(LineReaderTable, ByteByByte) {
    const std::string& s = GetParam().stream;
    std::vector<std::size_t> ends(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ends[i] = i + 1;
    EXPECT_EQ(ReadAll(s, ends), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LineReader, LineReaderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderTest, SplitAtEveryPositionGivesTheSameLines) {
    const std::string stream = std::string("abc\r\ndef\n\n\r\nx\ry\x80\xff\n", 19) + "tail";
    const Outcome whole = ReadWhole(stream);
    ASSERT_EQ(whole.lines.size(), 5u);
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        for (std::size_t j = i; j <= stream.size(); ++j) {
            EXPECT_EQ(ReadAll(stream, {i, j, stream.size()}), whole)
                << "split at " << i << ", " << j;
        }
    }
}

TEST(LineReaderTest, SplitsAroundTheLimit) {
    // The limit must hold wherever the chunk borders fall near it.
    for (const std::string& stream :
         {"ab\n" + kX384 + "\n", "ab\n" + kX384 + "\r\n", "ab\n" + kX383 + "\r\nz\n"}) {
        const Outcome whole = ReadWhole(stream);
        for (std::size_t at = stream.size() - 6; at <= stream.size(); ++at) {
            for (std::size_t first : {std::size_t{1}, std::size_t{3}, std::size_t{4}}) {
                EXPECT_EQ(ReadAll(stream, {first, at, stream.size()}), whole) << at;
            }
        }
    }
}

TEST(LineReaderTest, LongRunOfMixedLinesInRandomChunks) {
    // Exercises the buffer's growth and compaction over many lines.
    std::mt19937 rng(7);
    std::string stream;
    Outcome expected;
    for (int i = 0; i < 400; ++i) {
        std::size_t length = std::uniform_int_distribution<std::size_t>(0, kMax)(rng);
        if (i % 3) length %= 300;
        std::string line(length, char('a' + i % 26));
        expected.lines.push_back(U(line));
        stream += line + (i % 2 ? "\r\n" : "\n");
    }
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < stream.size();) {
        pos =
            std::min(stream.size(), pos + std::uniform_int_distribution<std::size_t>(1, 9000)(rng));
        ends.push_back(pos);
    }
    EXPECT_EQ(ReadAll(stream, ends), expected);
}

TEST(LineReaderTest, FailureIsFinalAndHoldsNoMoreThanTheCapacity) {
    LineReader reader;
    std::string flood(3 * kMax, 'x');
    EXPECT_EQ(reader.Feed(flood.data(), flood.size()), LineReader::kCapacity);
    std::u16string line;
    EXPECT_EQ(reader.Next(line), LineReader::Result::TooLong);
    EXPECT_TRUE(reader.WritableSpace().empty());
    EXPECT_EQ(reader.Feed("\n", 1), 0u);
    EXPECT_EQ(reader.Next(line), LineReader::Result::TooLong);
}

}  // namespace
}  // namespace net
