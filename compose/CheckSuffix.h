#pragma once

// Check values appended to outgoing texts: CRC-16 and the 8-bit sum.

#include <string>
#include <string_view>

namespace compose {

// CRC-16/ARC over the low byte of every UTF-16 code unit: 4 upper-case hex digits.
std::u16string Crc16Hex(std::u16string_view text);

// Sum of all code units modulo 256: 2 upper-case hex digits.
std::u16string Sum8Hex(std::u16string_view text);

// Which of the three check options is selected at the moment of sending.
enum class CheckChoice {
    None,   // "without CRC"
    Crc16,  // "CRC 16"
    Sum8,   // "CRC 32" (an 8-bit sum, despite its caption)
};

// Appends the chosen check value's hex digits (nothing for None).
void AppendCheckSuffix(std::u16string& text, CheckChoice choice);

// Exact bytes: appends the chosen check value over them, each byte taken as
// one code unit, as ASCII hex digits.
void AppendCheckSuffix(std::string& bytes, CheckChoice choice);

}  // namespace compose
