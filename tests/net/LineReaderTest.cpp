/*
 * Checks that net::LineReader cuts a byte stream into the same lines however the stream is
 * chunked. ReadAll plays the connection: it drains the reader, feeds what fits, repeats to the end
 * and then takes the rest, collecting everything in an Outcome. The table tests compare that
 * Outcome with a fixed one, whole, byte by byte and through the raw reads; the split tests compare
 * it with the unsplit run or with the generated lines. The last tests call the reader directly for
 * the capacity, the raw bytes and a change of the line end.
 */
#include "net/Encoding.h"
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

// The defaulted comparison checks lines, cut positions and rest at once, so a row that leaves out
// pieces or rest demands that they are empty.
struct Outcome {
    std::vector<std::u16string> lines;
    std::vector<std::size_t> pieces = {};  // indices of lines cut at the limit
    std::u16string rest = {};              // what the end of the stream left
    bool operator==(const Outcome&) const = default;
};

// Prints sizes instead of text, since a line may be kMax units long.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.lines.size() << " lines, " << o.pieces.size() << " pieces, rest of " << o.rest.size();
}

// raw: read without decoding, as the listener does, and decoded here.
LineReader::Result NextLine(LineReader& reader, std::u16string& line, bool raw) {
    if (!raw) return reader.Next(line);
    std::string bytes;
    std::size_t textLength = 0;
    const LineReader::Result r = reader.NextRaw(bytes, textLength);
    // On NeedMore there is no line to decode, and the caller's line stays as it was.
    if (r != LineReader::Result::NeedMore) {
        EXPECT_LE(textLength, bytes.size());
        // The bytes may still carry the line end; textLength stops before it, so the decoded text
        // can be compared with what Next gives.
        line = net::DecodeAsciiQ(std::string_view(bytes).substr(0, textLength));
    }
    return r;
}

void Drain(LineReader& reader, Outcome& out, bool raw = false) {
    std::u16string line;
    LineReader::Result r;
    while ((r = NextLine(reader, line, raw)) != LineReader::Result::NeedMore) {
        if (r == LineReader::Result::Piece) {
            EXPECT_EQ(line.size(), LineReader::kMaxLine);
            // Taken before the push below, so the size is the index this piece is about to get.
            out.pieces.push_back(out.lines.size());
        }
        out.lines.push_back(line);
    }
    // A full buffer with no line to take would leave the next Feed no room, and the stream would
    // stall.
    EXPECT_LT(reader.Buffered(), LineReader::kCapacity);
}

// Drains every line, then feeds the next chunk, like a connection does; at
// the end takes the rest.
Outcome ReadAll(const std::string& stream, const std::vector<std::size_t>& chunkEnds,
                LineEnd end = LineEnd::Lf, bool rawReads = false) {
    LineReader reader;
    reader.SetLineEnd(end);
    Outcome out;
    std::size_t pos = 0;
    // The ends are ascending positions in the stream, not lengths: {3, 3, 8} feeds three bytes,
    // skips the empty second chunk and feeds five more.
    for (std::size_t chunkEnd : chunkEnds) {
        while (pos < chunkEnd) {
            Drain(reader, out, rawReads);
            // Feed may take less than it is offered, so a chunk larger than the free room goes
            // round this loop again after another drain.
            std::size_t taken = reader.Feed(stream.data() + pos, chunkEnd - pos);
            EXPECT_GT(taken, 0u) << "no room after every line was taken";
            // Without this return a reader that takes nothing would keep the loop running for
            // good.
            if (taken == 0) return out;
            pos += taken;
        }
    }
    // Lines completed by the last chunk are still buffered and must come out before the rest is
    // asked for.
    Drain(reader, out, rawReads);
    std::string raw;
    std::size_t textLength = 0;
    if (rawReads ? reader.TakeRestRaw(raw, textLength) : reader.TakeRest(out.rest, &raw)) {
        if (rawReads) out.rest = net::DecodeAsciiQ(raw.substr(0, textLength));
        // One byte decodes to one UTF-16 unit and a rest has no line end to strip, so both lengths
        // must agree.
        EXPECT_EQ(raw.size(), out.rest.size());
    }
    // Holds even when there was no rest: under Any, the LF of a final CR LF must not stay behind
    // in the buffer.
    EXPECT_EQ(reader.Buffered(), 0u);
    return out;
}

Outcome ReadWhole(const std::string& stream, LineEnd end = LineEnd::Lf) {
    return ReadAll(stream, {stream.size()}, end);
}

// Widens char by char, so it is right for ASCII alone: where char is signed, 0x80 would become
// 0xFF80.
std::u16string U(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

struct Case {
    const char* name;
    LineEnd end;
    std::string stream;
    Outcome expected;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const Case& row, std::ostream* os) {
    *os << row.name;
}

// These two strings must stay above kCases, which copies them while the file's globals are
// initialized in order.
const std::string kX383(kMax - 1, 'x');
const std::string kX384(kMax, 'x');
constexpr LineEnd kLf = LineEnd::Lf;
constexpr LineEnd kCr = LineEnd::Cr;
constexpr LineEnd kAny = LineEnd::Any;

// A cut needs kMax + 1 buffered bytes without a line end. With kMax letters and CR LF under Lf,
// the CR is that extra byte: the letters leave as piece 0, and the CR LF then forms an empty line.
// Under Any the CR itself ends the line, so nothing is cut. High bytes give one question mark per
// byte, so C3 A4 becomes two.
const Case kCases[] = {
    {"CrLfAndLf", kLf, "abc\r\ndef\n", {{u"abc", u"def"}}},
    {"IncompleteLastLineIsTheRest", kLf, "abc\ndef", {{u"abc"}, {}, u"def"}},
    {"NothingButIncomplete", kLf, "abc", {{}, {}, u"abc"}},
    {"CrOnlyLinesWaitForLf", kLf, "CR1\rCR2\r", {{}, {}, u"CR1\rCR2\r"}},
    {"EmptyLines", kLf, "\n\r\n", {{u"", u""}}},
    {"OnlyOneCrDropped", kLf, "a\r\r\n", {{u"a\r"}}},
    {"CrInsideStays", kLf, "a\rb\n", {{u"a\rb"}}},
    {"HighBytesBecomeQuestionMarks",
     kLf,
     std::string("\x80\xff\x7f\0z\xc3\xa4\n", 8),
     {{std::u16string(u"??\x7f\0z??", 7)}}},
    {"MaxMinusOnePlusCrLf", kLf, kX383 + "\r\n", {{U(kX383)}}},
    {"MaxPlusLf", kLf, kX384 + "\n", {{U(kX384)}}},
    {"MaxPlusCrLfIsCutBeforeTheCr", kLf, kX384 + "\r\n", {{U(kX384), u""}, {0}}},
    {"MaxWithoutLfIsTheRest", kLf, kX384, {{}, {}, U(kX384)}},
    {"MaxPlusOneWithoutLfGivesAPiece", kLf, kX384 + "x", {{U(kX384)}, {0}, u"x"}},
    {"LongLineInPiecesAndTheNextLinesGoOn",
     kLf,
     "ok\n" + kX384 + kX384 + "xx\nAFTER\n",
     {{u"ok", U(kX384), U(kX384), u"xx", u"AFTER"}, {1, 2}}},
    {"MaxLineBetweenOthers", kLf, "a\n" + kX384 + "\nb\n", {{u"a", U(kX384), u"b"}}},
    {"CrEndsLines", kCr, "CR1\rCR2\r", {{u"CR1", u"CR2"}}},
    {"CrKeepsLf", kCr, "a\nb\r\nc", {{u"a\nb"}, {}, u"\nc"}},
    {"CrMaxPlusCr", kCr, kX384 + "\r", {{U(kX384)}}},
    {"CrMaxPlusOneIsCut", kCr, kX384 + "y\r", {{U(kX384), u"y"}, {0}}},
    {"AnyEndsAtEachKind", kAny, "a\rb\nc\r\nd\n", {{u"a", u"b", u"c", u"d"}}},
    {"AnyCrLfIsOneEnd", kAny, "\r\n\r\n", {{u"", u""}}},
    {"AnyLfCrIsTwoEnds", kAny, "a\n\rb\r", {{u"a", u"", u"b"}}},
    {"AnyLfAfterCrAtTheEndIsNoRest", kAny, "a\r\n", {{u"a"}}},
    {"AnyMaxPlusCrLf", kAny, kX384 + "\r\nz", {{U(kX384)}, {}, u"z"}},
};

class LineReaderTable : public ::testing::TestWithParam<Case> {};

TEST_P(LineReaderTable, WholeStream) {
    EXPECT_EQ(ReadWhole(GetParam().stream, GetParam().end), GetParam().expected);
}

TEST_P(LineReaderTable, ByteByByte) {
    const std::string& s = GetParam().stream;
    std::vector<std::size_t> ends(s.size());
    // Chunk ends 1, 2, 3 and so on put a border inside every CR LF, so the reader has to remember
    // the CR across feeds.
    for (std::size_t i = 0; i < s.size(); ++i) ends[i] = i + 1;
    EXPECT_EQ(ReadAll(s, ends, GetParam().end), GetParam().expected);
}

// Reading without decoding finds the same lines, ends and rest.
TEST_P(LineReaderTable, RawReadsFindTheSameLines) {
    const std::string& s = GetParam().stream;
    EXPECT_EQ(ReadAll(s, {s.size()}, GetParam().end, true), GetParam().expected);
    std::vector<std::size_t> ends(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) ends[i] = i + 1;
    EXPECT_EQ(ReadAll(s, ends, GetParam().end, true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(LineReader, LineReaderTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderTest, SplitAtEveryPositionGivesTheSameLines) {
    const std::string stream = std::string("abc\r\ndef\n\n\r\nx\ry\x80\xff\n", 19) + "tail";
    const Outcome whole = ReadWhole(stream);
    // Pins the unsplit result first: abc, def, two empty lines and the one with the lone CR.
    // Otherwise a wrong split could match an equally wrong whole.
    ASSERT_EQ(whole.lines.size(), 5u);
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        // Starting j at i includes empty chunks, and i = 0 or j at the end covers plain two-way
        // splits.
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
            // The first border falls inside "ab\n", right after its LF, or one byte into the long
            // line; the second moves over the last six bytes, between CR and LF as well.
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
        // Two lines in three are shortened to under 300 bytes, so many short lines share the
        // buffer with long ones.
        if (i % 3) length %= 300;
        std::string line(length, char('a' + i % 26));
        expected.lines.push_back(U(line));
        stream += line + (i % 2 ? "\r\n" : "\n");
    }
    std::vector<std::size_t> ends;
    for (std::size_t pos = 0; pos < stream.size();) {
        // Clipping to the stream's size makes the last end the full length, so no tail is left
        // unfed.
        pos =
            std::min(stream.size(), pos + std::uniform_int_distribution<std::size_t>(1, 9000)(rng));
        ends.push_back(pos);
    }
    EXPECT_EQ(ReadAll(stream, ends), expected);
}

TEST(LineReaderTest, FloodIsHandedOnInPiecesAndNeverHoldsMoreThanTheCapacity) {
    LineReader reader;
    std::string flood(3 * kMax, 'x');
    // Feed reports how much it took; the surplus stays with the caller, and that is what bounds
    // the memory.
    EXPECT_EQ(reader.Feed(flood.data(), flood.size()), LineReader::kCapacity);
    std::u16string line;
    std::string raw;
    EXPECT_EQ(reader.Next(line, &raw), LineReader::Result::Piece);
    EXPECT_EQ(raw, std::string(kMax, 'x'));
    // One byte left after a piece of kMax means the capacity is kMax + 1: room for a full line and
    // the byte that shows whether it ends there.
    EXPECT_EQ(reader.Buffered(), 1u);
    EXPECT_EQ(reader.Next(line), LineReader::Result::NeedMore);
    EXPECT_FALSE(reader.WritableSpace().empty());
}

struct RawCase {
    const char* name;
    LineEnd end;
    std::string stream;
    std::vector<std::string> raws;
};

// Raw bytes include the line end, except that under Any the LF of a CR LF is dropped: "a\r\nb\n"
// gives "a\r" and "b\n".
const RawCase kRawCases[] = {
    {"Lf", kLf, "a\r\nb\n", {"a\r\n", "b\n"}},
    {"Cr", kCr, "a\rb\r", {"a\r", "b\r"}},
    {"Any", kAny, "a\r\nb\n", {"a\r", "b\n"}},
};

class RawBytes : public ::testing::TestWithParam<RawCase> {};

TEST_P(RawBytes, KeepTheLineEnd) {
    const RawCase& row = GetParam();
    LineReader reader;
    reader.SetLineEnd(row.end);
    reader.Feed(row.stream.data(), row.stream.size());
    std::vector<std::string> raws;
    std::u16string line;
    std::string raw;
    while (reader.Next(line, &raw) == LineReader::Result::Line) raws.push_back(raw);
    EXPECT_EQ(raws, row.raws) << row.stream;
}

INSTANTIATE_TEST_SUITE_P(LineReader, RawBytes, ::testing::ValuesIn(kRawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineReaderTest, ChangingTheLineEndLooksAtTheBufferedBytesAgain) {
    LineReader reader;
    std::u16string line;
    reader.Feed("a\rb\rc", 5);
    // Under Lf this search passes over all five bytes in vain. After the change the reader must
    // start again at the first one, or the CRs already passed would be missed.
    EXPECT_EQ(reader.Next(line), LineReader::Result::NeedMore);
    reader.SetLineEnd(LineEnd::Cr);
    ASSERT_EQ(reader.Next(line), LineReader::Result::Line);
    EXPECT_EQ(line, u"a");
    ASSERT_EQ(reader.Next(line), LineReader::Result::Line);
    EXPECT_EQ(line, u"b");
    EXPECT_EQ(reader.Next(line), LineReader::Result::NeedMore);
}

}  // namespace
}  // namespace net
