#pragma once

#include <string>
#include <string_view>

namespace net {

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
