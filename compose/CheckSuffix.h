#pragma once

// Check values appended to outgoing texts: one table of the algorithms, one row each.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace compose {

// CRC-16/ARC over the low byte of every UTF-16 code unit: 4 upper-case hex digits.
std::u16string Crc16Hex(std::u16string_view text);

// Sum of all code units modulo 256: 2 upper-case hex digits.
std::u16string Sum8Hex(std::u16string_view text);

// Which check algorithm is chosen at the moment of sending.
enum class CheckChoice {
    None,   // "without CRC"
    Crc16,  // "CRC 16": CRC-16/ARC
    Sum8,   // "CRC 32" (an 8-bit sum, despite its caption)
    Modbus,
    Ibm3740,
    Xmodem,
    Kermit,
    Crc8,
    Crc32,
    Xor8,
    Lrc,
};

// How the value follows the bytes it covers.
enum class CheckForm {
    Hex,  // upper-case ASCII hex digits of the algorithm's width
    Le,   // the value's raw bytes, least significant first
    Be,   // the value's raw bytes, most significant first
};

// One check algorithm: what both faces call it and how its value is made.
struct CheckAlgorithm {
    CheckChoice choice;
    std::string_view name;        // the command line's word, such as "crc16"
    std::string_view alias;       // a second word for it, such as "crc-16/arc"; may be empty
    std::string_view title;       // the catalogue's name in a notice, such as "CRC-16/ARC"
    std::u16string_view caption;  // the window's caption, such as "CRC 16"
    std::string_view note;        // --help's few words on it, such as "8-bit sum"; may be empty
    int digits;                   // hex digits of the value; 0 appends nothing
    // The value over the bytes; nullptr when digits is 0.
    std::uint32_t (*value)(std::string_view bytes);
};

// Every algorithm, in the order the window and --help list them.
std::span<const CheckAlgorithm> CheckAlgorithms();

// nullptr for a choice the table does not have.
const CheckAlgorithm* FindCheckAlgorithm(CheckChoice choice);
// By the command line's word or its alias, in any case; nullptr if none has it.
const CheckAlgorithm* FindCheckAlgorithm(std::string_view name);

// The names joined for a message or a synopsis: with ", " and " or " they read
// "none, crc16 or sum8", with "|" and "|" they read "none|crc16|sum8".
std::string CheckNames(std::string_view between, std::string_view beforeLast);

// The forms by their words "hex", "le" and "be", in any case.
std::optional<CheckForm> FindCheckForm(std::string_view name);
std::string_view CheckFormName(CheckForm form);
// "hex, le or be" or "hex|le|be".
std::string CheckFormNames(std::string_view between, std::string_view beforeLast);

// The value's upper-case hex digits (empty for None).
std::string CheckValueHex(const CheckAlgorithm& algorithm, std::uint32_t value);

// The algorithm's value over the low byte of each code unit as its
// upper-case hex digits (empty for None).
std::u16string CheckHex(const CheckAlgorithm& algorithm, std::u16string_view text);

// What follows bytes on the wire: the value over them in the form (empty for None).
std::string CheckSuffix(const CheckAlgorithm& algorithm, CheckForm form, std::string_view bytes);

// Appends the chosen check value's hex digits over the low byte of each
// code unit (nothing for None, nor for a choice the table does not have).
void AppendCheckSuffix(std::u16string& text, CheckChoice choice);

// Exact bytes: appends the chosen check value over them in the form.
void AppendCheckSuffix(std::string& bytes, CheckChoice choice, CheckForm form = CheckForm::Hex);

}  // namespace compose
