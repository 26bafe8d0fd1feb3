#pragma once

// Check values appended to outgoing texts: one table of the algorithms, one row each.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace compose {

// CRC-16/ARC over the low byte of every UTF-16 code unit: 4 upper-case hex digits.
std::u16string Crc16Hex(std::u16string_view text);

// Sum of all code units modulo 256: 2 upper-case hex digits.
std::u16string Sum8Hex(std::u16string_view text);

// Which of the check options is selected at the moment of sending.
enum class CheckChoice {
    None,   // "without CRC"
    Crc16,  // "CRC 16"
    Sum8,   // "CRC 32" (an 8-bit sum, despite its caption)
};

// One check algorithm: what both faces call it and how its value is made.
struct CheckAlgorithm {
    CheckChoice choice;
    std::string_view name;        // the command line's word, such as "crc16"
    std::u16string_view caption;  // the window's radio button, such as "CRC 16"
    std::string_view note;        // --help's few words on it, such as "8-bit sum"; may be empty
    int digits;                   // upper-case hex digits appended; 0 appends nothing
    // The value over the low byte of each code unit; nullptr when digits is 0.
    std::uint32_t (*value)(std::u16string_view units);
};

// Every algorithm, in the order the window and --help list them.
std::span<const CheckAlgorithm> CheckAlgorithms();

// nullptr for a choice the table does not have.
const CheckAlgorithm* FindCheckAlgorithm(CheckChoice choice);
// By the command line's word, exactly as the table spells it; nullptr if none has it.
const CheckAlgorithm* FindCheckAlgorithm(std::string_view name);

// The names joined for a message or a synopsis: with ", " and " or " they read
// "none, crc16 or sum8", with "|" and "|" they read "none|crc16|sum8".
std::string CheckNames(std::string_view between, std::string_view beforeLast);

// The algorithm's value as its upper-case hex digits (empty for None).
std::u16string CheckHex(const CheckAlgorithm& algorithm, std::u16string_view text);

// Appends the chosen check value's hex digits (nothing for None, nor for a
// choice the table does not have).
void AppendCheckSuffix(std::u16string& text, CheckChoice choice);

// Exact bytes: appends the chosen check value over them, each byte taken as
// one code unit, as ASCII hex digits.
void AppendCheckSuffix(std::string& bytes, CheckChoice choice);

}  // namespace compose
