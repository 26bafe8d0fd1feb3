// Check values: each algorithm's published values, the suffix over text and bytes, the table.
#include "compose/CheckSuffix.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>

namespace {

using compose::AppendCheckSuffix;
using compose::CheckChoice;
using compose::Crc16Hex;
using compose::Sum8Hex;

// One row of the CRC-16 and 8-bit sum table: a text and the hex digits expected from Crc16Hex and
// Sum8Hex. The digits are upper case and zero-padded to four and two places, so a small value such
// as 00F1 still fills its width. The name becomes part of the test's name and stands for the row
// in failure messages.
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

// Carries one row into the test body through GetParam. The rows come from the instantiation named
// Table, and without it the TEST_P below would have nothing to run on.
class CheckValues : public testing::TestWithParam<Vector> {};

// Both functions get the same text, so a row pins how they read its units as well as the
// arithmetic. For "abc" the sum is 0x61 + 0x62 + 0x63 = 0x126, of which the low byte 26 is kept.
TEST_P(CheckValues, MatchPublishedValues) {
    const Vector& v = GetParam();
    EXPECT_EQ(Crc16Hex(v.text), v.crc);
    EXPECT_EQ(Sum8Hex(v.text), v.sum);
}

// The rows cover the edges: empty text, leading zeros, units above 0xFF and a surrogate pair.
// U+0164 has the low byte 0x64, the same as "d", so those two rows must give equal values. The
// pair D83D DE00 adds up 3D + 00 = 3D.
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
                             // GoogleTest accepts letters, digits and underscores in a parameter
                             // name and wants no duplicates, so row names have to keep to that.
                             return std::string(info.param.name);
                         });

// The definition, bit by bit, to check the table-driven version against.
std::uint16_t BitwiseCrc(const std::u16string& text) {
    // The register starts at zero and nothing is inverted at the end, which is why empty text
    // gives 0000.
    std::uint16_t reg = 0;
    for (char16_t unit : text) {
        // The upper half of a unit is dropped before the CRC sees it, the same rule the
        // high_byte_ignored row fixes for Crc16Hex.
        std::uint8_t data = static_cast<std::uint8_t>(unit & 0xFF);
        for (int i = 0; i < 8; ++i) {
            // Bits are taken lowest first, so the register shifts right and 0xA001 is the
            // polynomial in reflected form. A single byte 0x01 sets the register to A001 in the
            // first step, then F001 in the second, and ends at C0C1 after eight.
            if ((data ^ reg) & 1) {
                reg = static_cast<std::uint16_t>((reg >> 1) ^ 0xA001);
            } else {
                reg = static_cast<std::uint16_t>(reg >> 1);
            }
            // Moves the next data bit into position 0, in step with the register's own shift.
            data >>= 1;
        }
    }
    return reg;
}

// Compares the library with two independent calculations on 2000 random texts. Lengths run from 0
// to 64, so empty text can occur, and units span 0 to 0xFFFF, so high bytes and lone surrogates
// occur as well. A plain TEST can share the name CheckValues with the parameterised suite because
// that one is registered as Table/CheckValues.
TEST(CheckValues, TableCrcEqualsBitwiseDefinitionAndSumEqualsLowBytes) {
    // The fixed seed repeats the same texts on each run with a given standard library, so a
    // reported round number can be reproduced.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> length(0, 64);
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    for (int round = 0; round < 2000; ++round) {
        std::u16string text;
        const int n = length(rng);
        for (int i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(unit(rng)));
        // Four digits and the terminating NUL that snprintf writes.
        char expected[5];
        std::snprintf(expected, sizeof expected, "%04X", BitwiseCrc(text));
        unsigned lowSum = 0;
        // Masking at each step keeps the sum within 0 to 255, so %02X below yields exactly two
        // digits and fits its buffer of three.
        for (char16_t u : text) lowSum = (lowSum + (u & 0xFF)) & 0xFF;
        char expectedSum[3];
        std::snprintf(expectedSum, sizeof expectedSum, "%02X", lowSum);
        // The iterator pair widens the four ASCII digits to char16_t units and leaves the NUL out.
        // ASSERT stops at the first round that differs instead of reporting thousands.
        ASSERT_EQ(Crc16Hex(text), std::u16string(expected, expected + 4)) << "round " << round;
        ASSERT_EQ(Sum8Hex(text), std::u16string(expectedSum, expectedSum + 2)) << "round " << round;
    }
}

// One row for the text overload of AppendCheckSuffix: the input, the chosen algorithm and the
// whole text expected afterwards.
struct SuffixCase {
    const char* name;
    CheckChoice choice;
    std::u16string text;
    std::u16string expected;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// row type.
void PrintTo(const SuffixCase& row, std::ostream* os) {
    *os << row.name;
}

class AppendCheckSuffixText : public testing::TestWithParam<SuffixCase> {};

TEST_P(AppendCheckSuffixText, AppendsTheChosenValueOnly) {
    // AppendCheckSuffix changes its argument in place and GetParam returns a const reference, so
    // the test works on a copy.
    std::u16string text = GetParam().text;
    AppendCheckSuffix(text, GetParam().choice);
    EXPECT_EQ(text, GetParam().expected);
}

// The expected text holds the input as well as the suffix, so a change to the input would also
// fail. For " a " the sum is 0x20 + 0x61 + 0x20 = 0xA1; with the blanks trimmed it would be 61.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendCheckSuffixText,
    testing::Values(SuffixCase{"none", CheckChoice::None, u"abc", u"abc"},
                    SuffixCase{"crc16", CheckChoice::Crc16, u"abc", u"abc9738"},
                    SuffixCase{"sum8", CheckChoice::Sum8, u"abc", u"abc26"},
                    SuffixCase{"none_empty", CheckChoice::None, u"", u""},
                    SuffixCase{"crc16_empty", CheckChoice::Crc16, u"", u"0000"},
                    SuffixCase{"sum8_empty", CheckChoice::Sum8, u"", u"00"},
                    // No delimiter between a text ending in hex digits and its suffix.
                    SuffixCase{"crc16_after_digits", CheckChoice::Crc16, u"123456789",
                               u"123456789BB3D"},
                    // Blanks at the ends are covered, not trimmed.
                    SuffixCase{"sum8_blanks_kept", CheckChoice::Sum8, u" a ", u" a A1"},
                    // A choice the table lacks appends nothing, never another algorithm's value.
                    SuffixCase{"unknown_choice", static_cast<CheckChoice>(99), u"abc", u"abc"}),
    [](const testing::TestParamInfo<SuffixCase>& info) { return std::string(info.param.name); });

// One row for the byte overload, which takes a form as well as a choice. The fields are
// std::string because the data may hold NUL bytes, which a plain C string would end at.
struct BytesCase {
    const char* name;
    CheckChoice choice;
    compose::CheckForm form;
    std::string bytes;
    std::string expected;
};

void PrintTo(const BytesCase& row, std::ostream* os) {
    *os << row.name;
}

class AppendCheckSuffixBytes : public testing::TestWithParam<BytesCase> {};

// Exact bytes: the value over them, as ASCII digits or as its own bytes.
TEST_P(AppendCheckSuffixBytes, OverExactBytes) {
    std::string bytes = GetParam().bytes;
    AppendCheckSuffix(bytes, GetParam().choice, GetParam().form);
    EXPECT_EQ(bytes, GetParam().expected);
}

using namespace std::string_literals;
constexpr compose::CheckForm Hex = compose::CheckForm::Hex;
constexpr compose::CheckForm Le = compose::CheckForm::Le;
constexpr compose::CheckForm Be = compose::CheckForm::Be;

// The s suffix keeps bytes after a NUL, which building from a bare literal would cut off. Some
// literals are split because a hex escape takes in all the hex digits that follow it: "\x02" and
// "01" written together would be read as one escape. The Modbus rows show the three forms of the
// value 0A84: bytes 84 0A for Le, 0A 84 for Be and the four characters 0A84 for Hex. In the LRC
// row the bytes add up to 0x82, and 0x82 + 0x7E = 0x100, whose low byte is zero.
INSTANTIATE_TEST_SUITE_P(
    Table, AppendCheckSuffixBytes,
    testing::Values(
        BytesCase{"none", CheckChoice::None, Hex, "\xff\x02"s, "\xff\x02"s},
        BytesCase{"none_raw", CheckChoice::None, Le, "\xff\x02"s, "\xff\x02"s},
        BytesCase{"crc16_check", CheckChoice::Crc16, Hex, "123456789"s, "123456789BB3D"s},
        BytesCase{"sum8_high_byte", CheckChoice::Sum8, Hex, "\xff\x02"s,
                  "\xff\x02"
                  "01"s},
        // A NUL inside is a byte like any other.
        BytesCase{"sum8_nul_inside", CheckChoice::Sum8, Hex, "a\0b"s,
                  "a\0b"
                  "C3"s},
        BytesCase{"crc16_empty", CheckChoice::Crc16, Hex, ""s, "0000"s},
        BytesCase{"unknown_choice", static_cast<CheckChoice>(99), Hex, "ab"s, "ab"s},
        // A Modbus RTU request: read one holding register of unit 1.
        BytesCase{"modbus_rtu_le", CheckChoice::Modbus, Le, "\x01\x03\x00\x00\x00\x01"s,
                  "\x01\x03\x00\x00\x00\x01\x84\x0A"s},
        BytesCase{"modbus_rtu_be", CheckChoice::Modbus, Be, "\x01\x03\x00\x00\x00\x01"s,
                  "\x01\x03\x00\x00\x00\x01\x0A\x84"s},
        BytesCase{"modbus_rtu_hex", CheckChoice::Modbus, Hex, "\x01\x03\x00\x00\x00\x01"s,
                  "\x01\x03\x00\x00\x00\x01"
                  "0A84"s},
        BytesCase{"crc32_le", CheckChoice::Crc32, Le, "123456789"s, "123456789\x26\x39\xF4\xCB"s},
        BytesCase{"crc32_be", CheckChoice::Crc32, Be, "123456789"s, "123456789\xCB\xF4\x39\x26"s},
        // One byte reads the same either way.
        BytesCase{"crc8_le", CheckChoice::Crc8, Le, "123456789"s, "123456789\xF4"s},
        BytesCase{"crc8_be", CheckChoice::Crc8, Be, "123456789"s, "123456789\xF4"s},
        // Modbus ASCII: the LRC makes the sum of the frame's bytes zero.
        BytesCase{"lrc_modbus_ascii", CheckChoice::Lrc, Le, "\x11\x03\x00\x6B\x00\x03"s,
                  "\x11\x03\x00\x6B\x00\x03\x7E"s},
        BytesCase{"xor8_cancels", CheckChoice::Xor8, Hex, "\x5A\x5A"s,
                  "\x5A\x5A"
                  "00"s}),
    [](const testing::TestParamInfo<BytesCase>& info) { return std::string(info.param.name); });

// ---- The table of algorithms

// Each row's published check value over "123456789"; a new algorithm adds its row here.
struct AlgorithmCase {
    const char* name;
    // A second spelling that must find the same row. Several rows give the name in other letter
    // case, which makes the lookup prove that it ignores case.
    const char* alias;
    CheckChoice choice;
    std::u16string caption;
    // Length of the value in hex digits, two for each byte; 0 marks the row that appends nothing.
    int digits;
    std::u16string check;
};

void PrintTo(const AlgorithmCase& row, std::ostream* os) {
    *os << row.name;
}

class CheckAlgorithmRows : public testing::TestWithParam<AlgorithmCase> {};

// Reaches the row by name, by alias and by choice, then checks its fields and the value it makes.
TEST_P(CheckAlgorithmRows, RowNamesItsChoiceAndMakesItsPublishedValue) {
    const AlgorithmCase& c = GetParam();
    const compose::CheckAlgorithm* byName = compose::FindCheckAlgorithm(std::string_view(c.name));
    // An assertion, not an expectation, because the checks below dereference the pointer.
    ASSERT_NE(byName, nullptr);
    // Compares addresses: the lookups must return the same table row, not merely equal contents.
    EXPECT_EQ(byName, compose::FindCheckAlgorithm(c.choice));
    EXPECT_EQ(byName, compose::FindCheckAlgorithm(std::string_view(c.alias)));
    EXPECT_EQ(byName->choice, c.choice);
    EXPECT_EQ(byName->caption, c.caption);
    EXPECT_EQ(byName->digits, c.digits);
    EXPECT_EQ(compose::CheckHex(*byName, u"123456789"), c.check);
    std::u16string text = u"123456789";
    AppendCheckSuffix(text, c.choice);
    // For none the check string is empty, so this also proves that the text stays as it was.
    EXPECT_EQ(text, u"123456789" + c.check);
}

// The published values of the CRC catalogue; a name is also found as its alias.
const AlgorithmCase kAlgorithmCases[] = {
    {"none", "NONE", CheckChoice::None, u"without CRC", 0, u""},
    {"crc16", "crc-16/arc", CheckChoice::Crc16, u"CRC 16", 4, u"BB3D"},
    // The window's caption says CRC 32; the value is an 8-bit sum.
    {"sum8", "Sum8", CheckChoice::Sum8, u"CRC 32", 2, u"DD"},
    {"crc-16/modbus", "CRC-16/MODBUS", CheckChoice::Modbus, u"CRC-16/MODBUS", 4, u"4B37"},
    {"crc-16/ibm-3740", "crc-16/ccitt-false", CheckChoice::Ibm3740, u"CRC-16/IBM-3740", 4, u"29B1"},
    {"crc-16/xmodem", "CRC-16/Xmodem", CheckChoice::Xmodem, u"CRC-16/XMODEM", 4, u"31C3"},
    {"crc-16/kermit", "crc-16/KERMIT", CheckChoice::Kermit, u"CRC-16/KERMIT", 4, u"2189"},
    {"crc-8/smbus", "crc8", CheckChoice::Crc8, u"CRC-8/SMBUS", 2, u"F4"},
    {"crc-32/iso-hdlc", "CRC32", CheckChoice::Crc32, u"CRC-32/ISO-HDLC", 8, u"CBF43926"},
    {"xor8", "XOR8", CheckChoice::Xor8, u"XOR8", 2, u"31"},
    {"lrc", "LRC", CheckChoice::Lrc, u"LRC", 2, u"23"},
};

// "crc-16/modbus" names the row crc_16_modbus.
INSTANTIATE_TEST_SUITE_P(Table, CheckAlgorithmRows, testing::ValuesIn(kAlgorithmCases),
                         [](const testing::TestParamInfo<AlgorithmCase>& info) {
                             std::string name = info.param.name;
                             // The cast matters because isalnum is undefined for negative values
                             // other than EOF, which a signed char can hold. Names must still
                             // differ once their punctuation has become underscores.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Walks the library's own table, while the parameterised test walks the cases here. Together they
// catch a row without a case and a case without a row.
TEST(CheckAlgorithmTable, EveryRowHasItsCaseAndUniqueNames) {
    // Names and aliases share one set, so an alias that repeats another row's name is caught too.
    std::set<std::string_view> names;
    std::set<CheckChoice> choices;
    for (const compose::CheckAlgorithm& algorithm : compose::CheckAlgorithms()) {
        EXPECT_TRUE(names.insert(algorithm.name).second) << algorithm.name;
        // An empty alias is left out, since two rows without one would otherwise count as
        // duplicates.
        if (!algorithm.alias.empty()) {
            EXPECT_TRUE(names.insert(algorithm.alias).second) << algorithm.alias;
        }
        EXPECT_TRUE(choices.insert(algorithm.choice).second) << algorithm.name;
        // A row has a function exactly when it has digits, so zero digits and a null function must
        // go together.
        EXPECT_EQ(algorithm.digits == 0, algorithm.value == nullptr) << algorithm.name;
        bool tested = false;
        for (const AlgorithmCase& c : kAlgorithmCases) tested = tested || algorithm.name == c.name;
        EXPECT_TRUE(tested) << algorithm.name << " has no published check value above";
    }
}

// Covers prefixes, trailing blanks and extra slashes. The empty name must find nothing either,
// even if a row has an empty alias.
TEST(CheckAlgorithmTable, LookupByNameTakesWholeWordsOnly) {
    for (const char* name : {"", "crc", "crc16 ", "sum", "crc-16", "crc-16/modbus/", "crc-16/"})
        EXPECT_EQ(compose::FindCheckAlgorithm(std::string_view(name)), nullptr) << name;
}

// The first argument separates the names and the second stands before the last one. The strings
// fix the table's order as well, so adding or moving a row means updating them.
TEST(CheckAlgorithmTable, NamesJoinForMessagesAndSynopses) {
    EXPECT_EQ(compose::CheckNames(", ", " or "),
              "none, crc16, sum8, crc-16/modbus, crc-16/ibm-3740, crc-16/xmodem, crc-16/kermit, "
              "crc-8/smbus, crc-32/iso-hdlc, xor8 or lrc");
    EXPECT_EQ(compose::CheckFormNames("|", "|"), "hex|le|be");
}

// Letter case is ignored, but abbreviations, longer words and leading blanks are refused. The name
// handed back is the lower-case one.
TEST(CheckForms, FoundByTheirWordsInAnyCase) {
    EXPECT_EQ(compose::FindCheckForm("hex"), compose::CheckForm::Hex);
    EXPECT_EQ(compose::FindCheckForm("LE"), compose::CheckForm::Le);
    EXPECT_EQ(compose::FindCheckForm("Be"), compose::CheckForm::Be);
    for (const char* name : {"", "h", "little", "hexx", " le"})
        EXPECT_FALSE(compose::FindCheckForm(name)) << name;
    EXPECT_EQ(compose::CheckFormName(compose::CheckForm::Le), "le");
}

}  // namespace
