#pragma once

#include <string>
#include <string_view>

namespace compose {

// CRC-16/ARC over the low byte of every UTF-16 code unit: 4 upper-case hex digits.
std::u16string Crc16Hex(std::u16string_view text);

// Sum of all code units modulo 256: 2 upper-case hex digits.
std::u16string Sum8Hex(std::u16string_view text);

// Which of the three check options is selected at the moment of sending.
struct CheckChoice {
    bool crc16 = false;  // "CRC 16"
    bool sum8 = false;   // "CRC 32" (an 8-bit sum, despite its caption)
};

// Appends Crc16Hex when crc16 is set, then Sum8Hex (over the text including
// anything already appended) when sum8 is set.
void AppendCheckSuffix(std::u16string& text, CheckChoice choice);

}  // namespace compose
