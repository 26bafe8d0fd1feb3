// Check values appended to outgoing texts: one table of the algorithms, one row each.
#include "compose/CheckSuffix.h"

#include <array>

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

// Only the low byte of each code unit enters the CRC.
std::uint32_t Crc16(std::u16string_view units) {
    std::uint16_t crc = 0;
    for (char16_t unit : units) {
        const auto index = static_cast<std::uint8_t>((crc ^ unit) & 0xFFu);
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[index]);
    }
    return crc;
}

// Modulo 256 the high bytes drop out, so the sum of the units is that of their low bytes.
std::uint32_t Sum8(std::u16string_view units) {
    std::uint32_t sum = 0;
    for (char16_t unit : units) sum += unit;
    return sum & 0xFFu;
}

// A new algorithm is one row here and its published check value in the tests.
constexpr CheckAlgorithm kAlgorithms[] = {
    {CheckChoice::None, "none", u"without CRC", "", 0, nullptr},
    {CheckChoice::Crc16, "crc16", u"CRC 16", "", 4, Crc16},
    {CheckChoice::Sum8, "sum8", u"CRC 32", "8-bit sum", 2, Sum8},
};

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

std::span<const CheckAlgorithm> CheckAlgorithms() {
    return kAlgorithms;
}

const CheckAlgorithm* FindCheckAlgorithm(CheckChoice choice) {
    for (const CheckAlgorithm& algorithm : kAlgorithms)
        if (algorithm.choice == choice) return &algorithm;
    return nullptr;
}

const CheckAlgorithm* FindCheckAlgorithm(std::string_view name) {
    for (const CheckAlgorithm& algorithm : kAlgorithms)
        if (algorithm.name == name) return &algorithm;
    return nullptr;
}

std::string CheckNames(std::string_view between, std::string_view beforeLast) {
    std::string names;
    const std::size_t count = std::size(kAlgorithms);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) names += i + 1 == count ? beforeLast : between;
        names += kAlgorithms[i].name;
    }
    return names;
}

std::u16string CheckHex(const CheckAlgorithm& algorithm, std::u16string_view text) {
    if (algorithm.digits == 0 || algorithm.value == nullptr) return {};
    return Hex(algorithm.value(text), algorithm.digits);
}

std::u16string Crc16Hex(std::u16string_view text) {
    return Hex(Crc16(text), 4);
}

std::u16string Sum8Hex(std::u16string_view text) {
    return Hex(Sum8(text), 2);
}

void AppendCheckSuffix(std::u16string& text, CheckChoice choice) {
    if (const CheckAlgorithm* algorithm = FindCheckAlgorithm(choice))
        text += CheckHex(*algorithm, text);
}

void AppendCheckSuffix(std::string& bytes, CheckChoice choice) {
    const CheckAlgorithm* algorithm = FindCheckAlgorithm(choice);
    if (algorithm == nullptr || algorithm->digits == 0) return;
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
    for (const char16_t digit : CheckHex(*algorithm, units))
        bytes.push_back(static_cast<char>(digit));
}

}  // namespace compose
