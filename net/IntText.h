#pragma once

// Integers and ports from the text of a field, by the window's rules.

#include <cstdint>
#include <string_view>

namespace net {

// Integer text rules of the port field: optional leading blanks, optional sign,
// decimal digits, or hex digits after "$", "x" or "0x" (any case); 32-bit range
// (hex may use all 32 bits). Anything else throws ConvertError.
std::int32_t StrToInt(std::u16string_view text);

// StrToInt, keeping the low 16 bits (70000 gives 4464, 65536 gives 0).
std::uint16_t PortFromText(std::u16string_view text);

}  // namespace net
