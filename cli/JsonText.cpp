// JSON string literals made straight into UTF-8, as Qt's JSON writer makes them.
#include "cli/JsonText.h"

#include "net/Encoding.h"

namespace cli {

namespace {

// One character below U+0080 as it goes inside the quotes.
void AppendAscii(std::string& out, char16_t c) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Takes only units below 0x80, which both callers check first; a larger one would be cut by
    // the cast. U+007F needs no escape and passes here.
    if (c >= 0x20 && c != u'"' && c != u'\\') {
        out.push_back(static_cast<char>(c));
        return;
    }
    out.push_back('\\');
    switch (c) {
        case u'"':
            out.push_back('"');
            return;
        case u'\\':
            out.push_back('\\');
            return;
        case u'\b':
            out.push_back('b');
            return;
        case u'\f':
            out.push_back('f');
            return;
        case u'\n':
            out.push_back('n');
            return;
        case u'\r':
            out.push_back('r');
            return;
        case u'\t':
            out.push_back('t');
            return;
        default:
            out.append("u00");
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 15]);
    }
}

// Plain ASCII that goes inside the quotes as it is.
template <class Unit>
bool Plain(Unit c) {
    // Unit must be unsigned, or bytes from 0x80 up would compare as negative; the byte version
    // casts for this.
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void AppendJsonString(std::string& out, std::u16string_view text) {
    out.push_back('"');
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (Plain(text[i])) {
            // A run of plain ASCII in one piece.
            std::size_t end = i;
            while (end < n && Plain(text[end])) ++end;
            const std::size_t at = out.size();
            out.resize(at + (end - i));
            for (std::size_t k = i; k < end; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
            // Stops on the run's last character, as the loop's ++i then steps to end. In "ab" and
            // a line feed, end is 2, i becomes 1, and the line feed comes next.
            i = end - 1;
            continue;
        }
        if (text[i] < 0x80) {
            AppendAscii(out, text[i]);
            continue;
        }
        char encoded[4];
        out.append(encoded, net::EncodeUtf8At(text.data(), n, i, encoded));
    }
    out.push_back('"');
}

void AppendJsonBytesText(std::string& out, std::string_view bytes, bool windows1252) {
    out.push_back('"');
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (Plain(static_cast<unsigned char>(bytes[i]))) {
            std::size_t end = i;
            while (end < n && Plain(static_cast<unsigned char>(bytes[end]))) ++end;
            // The bytes are already the characters wanted, so the run is copied whole without
            // widening.
            out.append(bytes.data() + i, end - i);
            i = end - 1;
            continue;
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            AppendAscii(out, b);
        } else if (!windows1252) {
            // One '?' for each byte, so a two-byte UTF-8 character shows as two.
            out.push_back('?');
        } else {
            // Each byte is encoded as a text of one unit, with an index of its own, so i is left
            // alone. Byte 0x80 is the euro sign, U+20AC, and takes three bytes in UTF-8.
            const char16_t unit = net::Windows1252Unit(b);
            std::size_t at = 0;
            char encoded[4];
            out.append(encoded, net::EncodeUtf8At(&unit, 1, at, encoded));
        }
    }
    out.push_back('"');
}

}  // namespace cli
