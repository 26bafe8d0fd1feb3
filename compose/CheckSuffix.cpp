// Check values appended to outgoing texts: CRC-16 and the 8-bit sum.
#include "compose/CheckSuffix.h"

#include <array>
#include <cstdint>

namespace compose {

namespace {

// CRC-16/ARC, reflected polynomial 0xA001, one table entry per byte value.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                             : static_cast<std::uint16_t>(crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr auto kCrcTable = MakeCrcTable();

std::u16string Hex(std::uint32_t value, int digits) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out(static_cast<std::size_t>(digits), u'0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
        value >>= 4;
    }
    return out;
}

}  // namespace

// Only the low byte of each code unit enters the CRC.
std::u16string Crc16Hex(std::u16string_view text) {
    std::uint16_t crc = 0;
    for (char16_t unit : text) {
        const auto index = static_cast<std::uint8_t>((crc ^ unit) & 0xFFu);
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[index]);
    }
    return Hex(crc, 4);
}

std::u16string Sum8Hex(std::u16string_view text) {
    std::uint32_t sum = 0;
    for (char16_t unit : text) sum += unit;
    return Hex(sum & 0xFFu, 2);
}

void AppendCheckSuffix(std::u16string& text, CheckChoice choice) {
    switch (choice) {
        case CheckChoice::None:
            break;
        case CheckChoice::Crc16:
            text += Crc16Hex(text);
            break;
        case CheckChoice::Sum8:
            text += Sum8Hex(text);
            break;
    }
}

void AppendCheckSuffix(std::string& bytes, CheckChoice choice) {
    if (choice == CheckChoice::None) return;
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
    const std::u16string digits = choice == CheckChoice::Crc16 ? Crc16Hex(units) : Sum8Hex(units);
    for (const char16_t digit : digits) bytes.push_back(static_cast<char>(digit));
}

}  // namespace compose
