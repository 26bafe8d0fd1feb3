// Any UTF-16 input, lone surrogates included: the check values keep their
// width and match the bitwise definitions; the telegram keeps its shape; the
// wire encodings agree with simple models.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "compose/Text.h"
#include "net/Encoding.h"

namespace {

// Aborts so that the fuzzer stops and keeps the input; unlike assert, it also works in builds with
// NDEBUG.
void Check(bool condition) {
    if (!condition) std::abort();
}

// Fills from the right, pads with zeros and drops digits beyond width: 0x1A3 with width 2 gives
// "A3".
std::u16string Hex(unsigned value, int width) {
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string out(width, u'0');
    for (int i = width - 1; i >= 0; --i, value >>= 4) out[i] = digits[value & 15];
    return out;
}

// Works bit by bit, low bit first, starting from 0, to have a result that shares no table with the
// tested code. Only the low byte of each unit counts. The single unit U+0001 gives 0xC0C1.
unsigned BitwiseCrc16(const std::u16string& text) {
    unsigned crc = 0;
    for (char16_t unit : text) {
        unsigned data = unit & 0xFF;
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((data ^ crc) & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
            data >>= 1;
        }
    }
    return crc;
}

// Strips every unit up to U+0020 at both ends, control characters and U+0000 included; a text of
// nothing else becomes empty.
std::u16string Trim(const std::u16string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && s[b] <= u' ') ++b;
    while (e > b && s[e - 1] <= u' ') --e;
    return s.substr(b, e - b);
}

// Needs v from 0 to 99: 7 gives "07".
std::u16string Two(int v) {
    return {char16_t(u'0' + v / 10), char16_t(u'0' + v % 10)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    // Pairs bytes with the low one first. An odd last byte is left out of the text but still
    // reaches the checks on raw bytes.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));

    // Overflow does no harm: unsigned wraps at a multiple of 256, so the low byte stays right.
    unsigned sum = 0;
    for (char16_t unit : text) sum += unit;
    Check(compose::Crc16Hex(text) == Hex(BitwiseCrc16(text), 4));
    Check(compose::Sum8Hex(text) == Hex(sum & 0xFF, 2));

    for (const auto [choice, digits] :
         {std::pair{compose::CheckChoice::None, 0u}, std::pair{compose::CheckChoice::Crc16, 4u},
          std::pair{compose::CheckChoice::Sum8, 2u}}) {
        std::u16string out = text;
        compose::AppendCheckSuffix(out, choice);
        Check(out.size() == text.size() + digits);
        Check(out.compare(0, text.size(), text) == 0);
    }
    Check(compose::Trimmed(text) == Trim(text));

    // The wire encodings of the senders: one byte per unit ('?' above 0x7F), and
    // UTF-8 that decodes back to the text with each lone surrogate as U+FFFD.
    const std::string ascii = net::EncodeAsciiQ(text);
    Check(ascii.size() == text.size());
    std::u16string sound = text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        Check(ascii[i] == (text[i] < 0x80 ? char(text[i]) : '?'));
        const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
        const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
        // Steps over the low half of a pair so that it is not taken for a lone one. D800 D800 DC00
        // becomes FFFD D800 DC00: the first has no partner, the second does.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            sound[i] = 0xFFFD;
        }
    }
    Check(net::DecodeUtf8(net::EncodeUtf8(text)) == sound);
    // Received bytes: every byte one character, whatever it is.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Check(net::DecodeWindows1252(bytes).size() == size);
    const std::u16string q = net::DecodeAsciiQ(bytes);
    Check(q.size() == size);
    for (std::size_t i = 0; i < size; ++i) Check(q[i] == (data[i] < 0x80 ? data[i] : u'?'));
    // The bytes may not be valid UTF-8, so no result is compared; the call only has to come back.
    net::DecodeUtf8(bytes);

    // Five fields separated by U+0000 .. whatever: split on the code unit '|'.
    std::u16string parts[5];
    int field = 0;
    for (char16_t unit : text) {
        // Bars after the fourth belong to the last field: "a|b|c|d|e|f" ends with "e|f". With
        // fewer bars the remaining fields stay empty.
        if (unit == u'|' && field < 4) {
            ++field;
        } else {
            parts[field].push_back(unit);
        }
    }
    // The request flag follows the parity of size, so one extra byte flips it without changing the
    // text.
    compose::OrderFields fields{parts[0], parts[1], parts[2], parts[3], parts[4], size % 2 == 0};
    compose::LocalDateTime now;
    // The remainders keep each value in its range, but the day is not matched to the month: 31
    // February can occur.
    if (size >= 6) {
        now.year = 1900 + data[0] % 200;
        now.month = 1 + data[1] % 12;
        now.day = 1 + data[2] % 31;
        now.hour = data[3] % 24;
        now.minute = data[4] % 60;
        now.second = data[5] % 60;
    }
    // A request is written as 0, anything else as 1. 7 March 2005, 09:04:00 ends the telegram with
    // "070305 090400 ", the last space included.
    std::u16string expected = u"TMSNG 2 3 " + Trim(parts[0]) + (fields.request ? u" 0 " : u" 1 ") +
                              Trim(parts[1]) + u" " + Trim(parts[2]) + u" " + Trim(parts[3]) +
                              u" " + Trim(parts[4]) + u" " + Two(now.day) + Two(now.month) +
                              Two(now.year % 100) + u" " + Two(now.hour) + Two(now.minute) +
                              Two(now.second) + u" ";
    Check(compose::ComposeOrderTelegram(fields, now) == expected);
    return 0;
}
