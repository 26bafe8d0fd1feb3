#pragma once

// The encodings of the wire: UTF-8, one byte per unit, Windows-1252.

#include <cstddef>
#include <string>
#include <string_view>

namespace net {

// The UTF-8 of the character at units[i] (a surrogate pair counts as one and
// advances i past its first half; a lone surrogate becomes U+FFFD) written to
// out, which has room for 4 bytes; returns the bytes written. Inline: the log
// file's writer runs it for every character of a flood.
inline std::size_t EncodeUtf8At(const char16_t* units, std::size_t n, std::size_t& i, char* out) {
    char32_t c = units[i];
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    std::size_t used = 0;
    if (c < 0x800) {
        out[used++] = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out[used++] = static_cast<char>(0xE0 | (c >> 12));
        out[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out[used++] = static_cast<char>(0xF0 | (c >> 18));
        out[used++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out[used++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out[used++] = static_cast<char>(0x80 | (c & 0x3F));
    return used;
}

// The character of one Windows-1252 byte. The five bytes the code page leaves
// undefined map to the C1 control of the same value, as Windows' own
// conversion does.
inline char16_t Windows1252Unit(unsigned char b) {
    constexpr char16_t kHigh[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
    };
    return b >= 0x80 && b <= 0x9F ? kHigh[b - 0x80] : char16_t(b);
}

// One byte per UTF-16 code unit; every unit above 0x7F becomes '?'.
std::string EncodeAsciiQ(std::u16string_view text);
// UTF-8 without BOM; a lone surrogate becomes U+FFFD.
std::string EncodeUtf8(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string DecodeUtf8(std::string_view bytes);
// Windows-1252 (the fixed ANSI code page), every byte one character, NUL included.
std::u16string DecodeWindows1252(std::string_view bytes);
// Received TCP line bytes: 0x00-0x7F as they are, 0x80-0xFF as '?'.
std::u16string DecodeAsciiQ(std::string_view bytes);

}  // namespace net
