// Check values read back: a message's own value against the one over its body, and check-find's
// search.
#include "compose/CheckVerify.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using compose::CheckChoice;
using compose::CheckForm;
using namespace std::string_literals;

// One message with its value at the end, and the verdict VerifyCheck should give. Both got and
// computed are upper-case hex with the high digits first, whatever form the message uses, so the
// two can be compared by eye.
struct VerifyCase {
    const char* name;
    CheckChoice choice;
    CheckForm form;
    std::string message;
    bool ok;
    std::string got;
    std::string computed;
};

void PrintTo(const VerifyCase& row, std::ostream* os) {
    *os << row.name;
}

class VerifyCheck : public testing::TestWithParam<VerifyCase> {};

// Checks the verdict's texts as well as its ok flag, so a right answer reached by splitting at the
// wrong place still fails.
TEST_P(VerifyCheck, SplitsOffTheValueAndComparesIt) {
    const VerifyCase& c = GetParam();
    const compose::CheckVerdict verdict = compose::VerifyCheck(c.message, c.choice, c.form);
    EXPECT_EQ(verdict.choice, c.choice);
    EXPECT_EQ(verdict.ok, c.ok);
    EXPECT_EQ(verdict.got, c.got);
    EXPECT_EQ(verdict.computed, c.computed);
}

constexpr CheckForm Hex = CheckForm::Hex;
constexpr CheckForm Le = CheckForm::Le;
constexpr CheckForm Be = CheckForm::Be;

// The value's length sets the split. "1234567894B37" with four digits leaves the body "123456789",
// while "CBF4392" has seven characters where CRC-32 needs eight, so both texts stay empty. A
// message that is all value, such as "0000", has an empty body and is valid.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyCheck,
    testing::Values(
        VerifyCase{"hex_upper", CheckChoice::Modbus, Hex, "1234567894B37"s, true, "4B37", "4B37"},
        VerifyCase{"hex_lower", CheckChoice::Modbus, Hex, "1234567894b37"s, true, "4B37", "4B37"},
        VerifyCase{"hex_wrong", CheckChoice::Modbus, Hex, "1234567894B38"s, false, "4B38", "4B37"},
        // Characters that are no hex digits are shown as they came, never taken for digits.
        VerifyCase{"hex_not_digits", CheckChoice::Sum8, Hex, "abc\r\n"s, false, "??", "26"},
        VerifyCase{"hex_body_empty", CheckChoice::Crc16, Hex, "0000"s, true, "0000", "0000"},
        VerifyCase{"too_short", CheckChoice::Crc32, Hex, "CBF4392"s, false, "", ""},
        VerifyCase{"empty", CheckChoice::Sum8, Le, ""s, false, "", ""},
        VerifyCase{"modbus_rtu_le", CheckChoice::Modbus, Le, "\x01\x03\x00\x00\x00\x01\x84\x0A"s,
                   true, "0A84", "0A84"},
        // The same frame read the other way round is wrong.
        VerifyCase{"modbus_rtu_be_wrong", CheckChoice::Modbus, Be,
                   "\x01\x03\x00\x00\x00\x01\x84\x0A"s, false, "840A", "0A84"},
        VerifyCase{"crc32_be", CheckChoice::Crc32, Be, "123456789\xCB\xF4\x39\x26"s, true,
                   "CBF43926", "CBF43926"},
        VerifyCase{"crc8_one_byte", CheckChoice::Crc8, Le, "123456789\xF4"s, true, "F4", "F4"},
        VerifyCase{"none_always_right", CheckChoice::None, Hex, "anything"s, true, "", ""}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// Every appended value reads back as right, in every form, and one changed bit is caught.
TEST(VerifyCheck, ReadsBackWhatWasAppended) {
    // Includes a NUL and bytes with high values, so text handling or sign extension would show up.
    const std::string body = "\x01\x03\x00\x10\xFF\x7F"s;
    for (const compose::CheckAlgorithm& algorithm : compose::CheckAlgorithms()) {
        for (const CheckForm form : {Hex, Le, Be}) {
            std::string frame = body;
            compose::AppendCheckSuffix(frame, algorithm.choice, form);
            EXPECT_TRUE(compose::VerifyCheck(frame, algorithm.choice, form).ok) << algorithm.name;
            // Without a value there is nothing to compare, so a changed frame would still pass.
            if (algorithm.digits == 0) continue;
            // Turns 03 into 02 inside the body, leaving the appended value as it was.
            frame[1] = static_cast<char>(frame[1] ^ 0x01);
            EXPECT_FALSE(compose::VerifyCheck(frame, algorithm.choice, form).ok) << algorithm.name;
        }
    }
}

// Turns each fit into text such as "crc-16/modbus le", in the order FindFittingChecks returns
// them, so the tests can compare whole lists.
std::vector<std::string> Fits(const std::vector<std::string>& frames) {
    std::vector<std::string> names;
    for (const compose::CheckFit& fit : compose::FindFittingChecks(frames))
        names.push_back(std::string(fit.algorithm->name) + " " +
                        std::string(compose::CheckFormName(fit.form)));
    return names;
}

// Comparing the whole list also proves that nothing else is reported, the none row included,
// although it accepts any message. A second frame matters because an 8-bit value can fit a single
// frame by chance.
TEST(FindFittingChecks, NamesTheAlgorithmAndFormThatFitEveryFrame) {
    EXPECT_EQ(Fits({"\x01\x03\x00\x00\x00\x01\x84\x0A"s, "\x11\x03\x00\x6B\x00\x03\x76\x87"s}),
              std::vector<std::string>{"crc-16/modbus le"});
    EXPECT_EQ(Fits({"1234567894B37"s, "abc"s + "5749"}),
              std::vector<std::string>{"crc-16/modbus hex"});
}

// With no frames each algorithm would fit trivially, so the empty result has to be a rule of its
// own.
TEST(FindFittingChecks, FindsNoneForNoFramesOrFramesThatDisagree) {
    EXPECT_TRUE(Fits({}).empty());
    // Right for CRC-16/MODBUS, then a frame that is right for no algorithm of the table.
    EXPECT_TRUE(Fits({"1234567894B37"s, "1234567894B38"s}).empty());
}

}  // namespace
