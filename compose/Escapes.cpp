// Exact bytes written as text: the one reader of \xHH \r \n \t \0 \\ escapes.
#include "compose/Escapes.h"

#include "compose/Numbers.h"
#include "net/Encoding.h"

namespace compose {

namespace {

std::string Utf8(std::u16string_view text) {
    std::string out;
    // Four bytes hold the longest UTF-8 sequence of one character.
    char buffer[4];
    for (std::size_t i = 0; i < text.size(); ++i)
        out.append(buffer, net::EncodeUtf8At(text.data(), text.size(), i, buffer));
    return out;
}

std::string Describe(EscapeError::Kind kind, std::u16string_view escape) {
    switch (kind) {
        case EscapeError::Kind::LoneBackslash:
            return "a lone \\ at the end (write \\\\ for a backslash)";
        case EscapeError::Kind::ShortHex:
            return "\\x needs two hex digits, as in \\x0D";
        case EscapeError::Kind::Unknown:
            // Leaves the switch for the return below, the only message that quotes the escape
            // itself.
            break;
    }
    return Utf8(escape) + " is not an escape (" + std::string(kEscapeList) + ")";
}

// The length is tested first, so a high surrogate at the very end is not read past.
bool IsSurrogatePair(std::u16string_view text, std::size_t at) {
    return at + 1 < text.size() && text[at] >= 0xD800 && text[at] < 0xDC00 &&
           text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000;
}

}  // namespace

// The base is built first, so Describe reads the escape before it is moved into escape_.
EscapeError::EscapeError(Kind kind, std::size_t position, std::u16string escape)
    : std::runtime_error(Describe(kind, escape)),
      kind_(kind),
      position_(position),
      escape_(std::move(escape)) {}

// The caller makes sure that text[at] is a backslash; it is not tested here. On a throw, bytes is
// left as it was.
std::size_t ReadEscape(std::u16string_view text, std::size_t at, std::string& bytes) {
    if (at + 1 >= text.size()) throw EscapeError(EscapeError::Kind::LoneBackslash, at, u"\\");
    switch (text[at + 1]) {
        case u'r':
            bytes += '\r';
            return 2;
        case u'n':
            bytes += '\n';
            return 2;
        case u't':
            bytes += '\t';
            return 2;
        case u'0':
            bytes += '\0';
            return 2;
        case u'\\':
            bytes += '\\';
            return 2;
        case u'x': {
            // A digit missing at the end counts as -1, like a wrong one, so both end in the same
            // error.
            const int high = at + 2 < text.size() ? HexDigitValue(text[at + 2]) : -1;
            const int low = at + 3 < text.size() ? HexDigitValue(text[at + 3]) : -1;
            if (high < 0 || low < 0)
                throw EscapeError(EscapeError::Kind::ShortHex, at,
                                  std::u16string(text.substr(at, 4)));
            bytes += static_cast<char>(high * 16 + low);
            return 4;
        }
        default:
            break;
    }
    // Name the whole character after the backslash, both halves of a pair.
    const std::size_t length = IsSurrogatePair(text, at + 1) ? 3 : 2;
    throw EscapeError(EscapeError::Kind::Unknown, at, std::u16string(text.substr(at, length)));
}

std::string UnescapeBytes(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    // Start of the plain characters not yet copied to bytes.
    std::size_t plainFrom = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'\\') {
            ++i;
            continue;
        }
        // The plain run must go out before ReadEscape appends its byte, or the order would change.
        // Converting it whole also keeps surrogate pairs together.
        bytes += Utf8(text.substr(plainFrom, i - plainFrom));
        i += ReadEscape(text, i, bytes);
        plainFrom = i;
    }
    // Copies what follows the last escape. It is empty when the text ends with one, as substr
    // accepts a start equal to the size.
    bytes += Utf8(text.substr(plainFrom));
    return bytes;
}

}  // namespace compose
