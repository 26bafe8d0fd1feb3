// Check values appended to outgoing texts: one table of the algorithms, one row each.
#include "compose/CheckSuffix.h"

#include <array>
#include <cctype>

namespace compose {

namespace {

// A CRC as the catalogue describes it (width of 8 bits or more).
struct CrcModel {
    // Width in bits. It sets the byte alignment in table and register, and the mask that trims the
    // result.
    int width;
    // Written unreflected with the top term left out. MakeCrcTable turns it round for reflected
    // models, so a new model's polynomial must not be reflected by hand.
    std::uint32_t poly;
    std::uint32_t init;
    bool reflected;  // input and output reflected alike, as in every model used here
    std::uint32_t xorout;
};

// Shifting a 32-bit value by 32 is undefined, so the full width is answered directly. Mask(8) is
// 0xFF.
constexpr std::uint32_t Mask(int width) {
    return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u;
}

// Reverses the lowest bits of the value: Reflect(0x8005, 16) gives 0xA001.
constexpr std::uint32_t Reflect(std::uint32_t value, int bits) {
    std::uint32_t out = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i)) out |= 1u << (bits - 1 - i);
    return out;
}

// One table entry per byte value: reflected models shift right, the others left.
template <CrcModel M>
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    // A width below 8 would make the shifts by M.width - 8 negative, and one above 32 would not
    // fit the register.
    static_assert(M.width >= 8 && M.width <= 32);
    std::array<std::uint32_t, 256> table{};
    const std::uint32_t top = 1u << (M.width - 1);
    for (std::uint32_t i = 0; i < 256; ++i) {
        // An unreflected model takes the byte at the top of the register, where the loop tests the
        // outgoing bit. A reflected one takes it at the bottom.
        std::uint32_t crc = M.reflected ? i : i << (M.width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            if (M.reflected)
                crc = (crc & 1u) ? (crc >> 1) ^ Reflect(M.poly, M.width) : crc >> 1;
            else
                crc = (crc & top) ? (crc << 1) ^ M.poly : crc << 1;
        }
        // Left shifts leave bits above the width, which the mask drops. In kSmbus entry 1 moves up
        // to 0x80, then becomes 0x100 ^ 0x07 = 0x107 and is stored as 0x07.
        table[i] = crc & Mask(M.width);
    }
    return table;
}

// Each model gets its own function with the plain signature that CheckAlgorithm::value points to.
// No bytes at all give init ^ xorout: 0xFFFF for kModbus, 0 for kIsoHdlc.
template <CrcModel M>
std::uint32_t Crc(std::string_view bytes) {
    static constexpr auto kTable = MakeCrcTable<M>();
    // A reflected model keeps its register reflected throughout, so the start value has to be
    // turned round as well.
    std::uint32_t crc = M.reflected ? Reflect(M.init, M.width) : M.init;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (M.reflected)
            crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
        else
            crc = ((crc << 8) ^ kTable[((crc >> (M.width - 8)) ^ byte) & 0xFFu]) & Mask(M.width);
    }
    return (crc ^ M.xorout) & Mask(M.width);
}

constexpr CrcModel kArc{16, 0x8005, 0x0000, true, 0x0000};
// Differs from kArc only in the start value, so leading zero bytes change this value but leave
// kArc's at 0.
constexpr CrcModel kModbus{16, 0x8005, 0xFFFF, true, 0x0000};
constexpr CrcModel kIbm3740{16, 0x1021, 0xFFFF, false, 0x0000};
constexpr CrcModel kXmodem{16, 0x1021, 0x0000, false, 0x0000};
// Same polynomial and start value as kXmodem. Only the bit order differs.
constexpr CrcModel kKermit{16, 0x1021, 0x0000, true, 0x0000};
constexpr CrcModel kSmbus{8, 0x07, 0x00, false, 0x00};
constexpr CrcModel kIsoHdlc{32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF};

std::uint32_t Sum8(std::string_view bytes) {
    std::uint32_t sum = 0;
    // Wrapping at 32 bits does no harm, as 2^32 is a multiple of 256 and only the low byte is
    // kept.
    for (const char c : bytes) sum += static_cast<std::uint8_t>(c);
    return sum & 0xFFu;
}

std::uint32_t Xor8(std::string_view bytes) {
    std::uint32_t value = 0;
    // The cast matters because nothing masks the result: where char is signed, a byte of 0x80 or
    // more would set the upper 24 bits too.
    for (const char c : bytes) value ^= static_cast<std::uint8_t>(c);
    return value;
}

// Modbus ASCII's LRC: what makes the sum of all bytes, the LRC included, zero.
std::uint32_t Lrc(std::string_view bytes) {
    // The mask covers a sum of 0, where 0x100 has to become 0. Bytes 01 03 sum to 04 and give FC,
    // and 04 + FC ends in 00.
    return (0x100u - Sum8(bytes)) & 0xFFu;
}

// A new algorithm is one row here and its published check value in the tests.
constexpr CheckAlgorithm kAlgorithms[] = {
    {CheckChoice::None, "none", "", "none", u"without CRC", "", 0, nullptr},
    {CheckChoice::Crc16, "crc16", "crc-16/arc", "CRC-16/ARC", u"CRC 16", "CRC-16/ARC", 4,
     Crc<kArc>},
    {CheckChoice::Sum8, "sum8", "", "SUM8", u"CRC 32", "8-bit sum", 2, Sum8},
    {CheckChoice::Modbus, "crc-16/modbus", "", "CRC-16/MODBUS", u"CRC-16/MODBUS", "", 4,
     Crc<kModbus>},
    {CheckChoice::Ibm3740, "crc-16/ibm-3740", "crc-16/ccitt-false", "CRC-16/IBM-3740",
     u"CRC-16/IBM-3740", "", 4, Crc<kIbm3740>},
    {CheckChoice::Xmodem, "crc-16/xmodem", "", "CRC-16/XMODEM", u"CRC-16/XMODEM", "", 4,
     Crc<kXmodem>},
    {CheckChoice::Kermit, "crc-16/kermit", "", "CRC-16/KERMIT", u"CRC-16/KERMIT", "", 4,
     Crc<kKermit>},
    {CheckChoice::Crc8, "crc-8/smbus", "crc8", "CRC-8/SMBUS", u"CRC-8/SMBUS", "", 2, Crc<kSmbus>},
    {CheckChoice::Crc32, "crc-32/iso-hdlc", "crc32", "CRC-32/ISO-HDLC", u"CRC-32/ISO-HDLC", "", 8,
     Crc<kIsoHdlc>},
    {CheckChoice::Xor8, "xor8", "", "XOR8", u"XOR8", "8-bit exclusive or", 2, Xor8},
    {CheckChoice::Lrc, "lrc", "", "LRC", u"LRC", "two's complement of the 8-bit sum", 2, Lrc},
};

// FindCheckForm and CheckFormName read the same rows in opposite directions, so a printed word can
// be typed back.
struct FormRow {
    CheckForm form;
    std::string_view name;
};
constexpr FormRow kForms[] = {
    {CheckForm::Hex, "hex"},
    {CheckForm::Le, "le"},
    {CheckForm::Be, "be"},
};

// Only the typed side is lower-cased, so words in the tables must be lower case to be found. An
// empty word matches nothing, which keeps an empty name from hitting a row without an alias.
bool SameWord(std::string_view typed, std::string_view word) {
    if (word.empty() || typed.size() != word.size()) return false;
    for (std::size_t i = 0; i < typed.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(typed[i])) != word[i]) return false;
    return true;
}

// Fills from the right, one hex digit per four bits, over a string of zeros: 0x1A in four digits
// is "001A". Bits beyond the digits asked for are dropped.
std::u16string Hex16(std::uint32_t value, int digits) {
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out(static_cast<std::size_t>(digits), u'0');
    for (int i = digits - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[value & 0xFu];
        value >>= 4;
    }
    return out;
}

// Only the low byte of each code unit enters the value.
std::string LowBytes(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    // U+0141 enters as 0x41, the same byte as "A", so texts that differ only in high bytes share a
    // check value.
    for (const char16_t unit : units) bytes.push_back(static_cast<char>(unit & 0xFFu));
    return bytes;
}

}  // namespace

// The table lives as long as the program, so callers may keep pointers to its rows, as CheckFit
// does.
std::span<const CheckAlgorithm> CheckAlgorithms() {
    return kAlgorithms;
}

const CheckAlgorithm* FindCheckAlgorithm(CheckChoice choice) {
    for (const CheckAlgorithm& algorithm : kAlgorithms)
        if (algorithm.choice == choice) return &algorithm;
    return nullptr;
}

const CheckAlgorithm* FindCheckAlgorithm(std::string_view name) {
    // The first row that matches by name or alias wins, so a word must not appear in two rows.
    for (const CheckAlgorithm& algorithm : kAlgorithms)
        if (SameWord(name, algorithm.name) || SameWord(name, algorithm.alias)) return &algorithm;
    return nullptr;
}

std::string CheckNames(std::string_view between, std::string_view beforeLast) {
    std::string names;
    const std::size_t count = std::size(kAlgorithms);
    for (std::size_t i = 0; i < count; ++i) {
        // The separator goes before each name but the first, and the last name gets its own. A
        // single name would have none.
        if (i > 0) names += i + 1 == count ? beforeLast : between;
        names += kAlgorithms[i].name;
    }
    return names;
}

std::optional<CheckForm> FindCheckForm(std::string_view name) {
    for (const FormRow& row : kForms)
        if (SameWord(name, row.name)) return row.form;
    return std::nullopt;
}

std::string_view CheckFormName(CheckForm form) {
    for (const FormRow& row : kForms)
        if (row.form == form) return row.name;
    // Reached only for a value outside the enumeration's rows, so the caller still gets a
    // printable word.
    return "hex";
}

std::string CheckFormNames(std::string_view between, std::string_view beforeLast) {
    std::string names;
    const std::size_t count = std::size(kForms);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) names += i + 1 == count ? beforeLast : between;
        names += kForms[i].name;
    }
    return names;
}

std::string CheckValueHex(const CheckAlgorithm& algorithm, std::uint32_t value) {
    std::string out;
    // Hex digits are ASCII, so narrowing each code unit loses nothing.
    for (const char16_t digit : Hex16(value, algorithm.digits)) out.push_back(char(digit));
    return out;
}

std::u16string CheckHex(const CheckAlgorithm& algorithm, std::u16string_view text) {
    // The None row has no function to call, so this test must come before the call through the
    // pointer.
    if (algorithm.digits == 0 || algorithm.value == nullptr) return {};
    return Hex16(algorithm.value(LowBytes(text)), algorithm.digits);
}

std::string CheckSuffix(const CheckAlgorithm& algorithm, CheckForm form, std::string_view bytes) {
    if (algorithm.digits == 0 || algorithm.value == nullptr) return {};
    const std::uint32_t value = algorithm.value(bytes);
    if (form == CheckForm::Hex) return CheckValueHex(algorithm, value);
    // Two hex digits make one byte, rounded up: 4 digits give 2 bytes.
    const int count = (algorithm.digits + 1) / 2;
    std::string out(static_cast<std::size_t>(count), '\0');
    for (int i = 0; i < count; ++i) {
        // Step i takes the value's byte i, counted from the least significant. For 0x1234 the
        // first step takes 0x34 and puts it at 0 for Le and at 1 for Be, giving 34 12 or 12 34.
        const int at = form == CheckForm::Le ? i : count - 1 - i;
        out[static_cast<std::size_t>(at)] = static_cast<char>((value >> (8 * i)) & 0xFFu);
    }
    return out;
}

std::u16string Crc16Hex(std::u16string_view text) {
    // The lookup is dereferenced unchecked, so the table must keep its Crc16 row. Sum8Hex needs
    // its row in the same way.
    return CheckHex(*FindCheckAlgorithm(CheckChoice::Crc16), text);
}

std::u16string Sum8Hex(std::u16string_view text) {
    return CheckHex(*FindCheckAlgorithm(CheckChoice::Sum8), text);
}

void AppendCheckSuffix(std::u16string& text, CheckChoice choice) {
    if (const CheckAlgorithm* algorithm = FindCheckAlgorithm(choice))
        text += CheckHex(*algorithm, text);
}

void AppendCheckSuffix(std::string& bytes, CheckChoice choice, CheckForm form) {
    if (const CheckAlgorithm* algorithm = FindCheckAlgorithm(choice))
        bytes += CheckSuffix(*algorithm, form, bytes);
}

}  // namespace compose
