// The encodings of the wire: UTF-8, one byte per unit, Windows-1252.
#include "net/Encoding.h"

#include <array>
#include <cstdint>

namespace net {

namespace {

// Converts whole strings between UTF-16 and the byte encodings. Encoding to UTF-8 and decoding
// Windows-1252 loop over the per-character helpers of the header, while the UTF-8 decoder
// validates each sequence itself before handing the code point on to be split into UTF-16 units.
// No conversion reports an error: what cannot be represented is replaced in the output.
constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // The 20 bits left after the subtraction are split ten and ten: U+1F600 leaves 0xF600,
        // giving 0xD83D and 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::string EncodeAsciiQ(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t u : text) out.push_back(u <= 0x7F ? static_cast<char>(u) : '?');
    return out;
}

std::string EncodeUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char bytes[4];
    // EncodeUtf8At takes i by reference and moves it onto the second half of a surrogate pair; the
    // loop's own increment then steps past the pair.
    for (std::size_t i = 0; i < text.size(); ++i)
        out.append(bytes, EncodeUtf8At(text.data(), text.size(), i, bytes));
    return out;
}

// Invalid input yields one U+FFFD per maximal ill-formed subsequence, the
// practice Unicode recommends, so a bad byte never swallows a good one after it.
std::u16string DecodeUtf8(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // C0 and C1 could only start overlong forms, so they fall through to the replacement, as
        // do stray continuation bytes.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 1; k < length; ++k, ++j) {
            if (j >= n) {
                complete = false;
                break;
            }
            const auto b = static_cast<std::uint8_t>(bytes[j]);
            const std::uint8_t min = k == 1 ? lo : 0x80;
            const std::uint8_t max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) {
                complete = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (complete) {
            AppendUtf16(out, cp);
        } else {
            out.push_back(kReplacement);
        }
        // On a failure j stands at the byte that did not fit, which is read again as a possible
        // first byte: E2 82 41 gives U+FFFD and then "A".
        i = j;
    }
    return out;
}

std::u16string DecodeWindows1252(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(Windows1252Unit(static_cast<unsigned char>(c)));
    }
    return out;
}

std::u16string DecodeAsciiQ(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, a byte above 0x7F would be negative and pass the comparison below
        // without this cast.
        const auto b = static_cast<std::uint8_t>(c);
        out.push_back(b <= 0x7F ? char16_t(b) : u'?');
    }
    return out;
}

}  // namespace net
