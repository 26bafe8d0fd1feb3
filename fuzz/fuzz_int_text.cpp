// Checks the port text conversion and the dotted-address rule against a
// straightforward reference of the integer rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>

#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Host.h"
#include "net/IntText.h"

namespace {

// Turns the fuzz input into a UTF-16 text and runs it through the net functions for integers,
// ports, dotted addresses and host names, aborting on the first disagreement with the reference
// functions here. The dotted-quad reference puts its four parts through the integer reference, so
// both follow one set of number rules. The two expected results then decide whether the resolver
// may be called and which address must come back. Addresses are compared in host byte order.
void Check(bool condition) {
    if (!condition) std::abort();
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Leading spaces, a sign, then decimal digits or hex digits after $, x or 0x.
std::optional<std::int32_t> ReferenceStrToInt(std::u16string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
    bool hex = false;
    if (i < s.size() && s[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < s.size() && (s[i] == u'x' || s[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after the prefix is a failure, so an empty text, "-", "$" and "0x" are refused.
    // A lone "0" still has its digit here, since the 0x test needs a second character.
    if (i == s.size()) return std::nullopt;
    __int128 value = 0;
    for (; i < s.size(); ++i) {
        int d = hex ? HexValue(s[i]) : (s[i] >= u'0' && s[i] <= u'9' ? s[i] - u'0' : -1);
        if (d < 0) return std::nullopt;
        value = value * (hex ? 16 : 10) + d;
        // Both limits below lie under 2^40, so stopping here never changes a result; it keeps a
        // long run of digits from overflowing the 128-bit value.
        if (value > (__int128(1) << 40)) return std::nullopt;
    }
    if (hex) {
        if (value > 0xFFFFFFFFll) return std::nullopt;
        auto bits = static_cast<std::uint32_t>(value);
        // Hex is taken as a 32-bit pattern and negated modulo 2^32: "$FFFFFFFF" gives -1, and
        // "-$FFFFFFFF" gives 1.
        if (negative) bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }
    if (negative) value = -value;
    // The range is tested after the sign is applied, so "-2147483648" passes while "2147483648"
    // does not.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint32_t> ReferenceDottedQuad(std::u16string_view s) {
    std::vector<std::u16string_view> parts;
    std::size_t start = 0;
    // Running i up to s.size() itself closes the last part. "1.2.3." therefore has four parts, the
    // last one empty and refused as a number.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == u'.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (parts.size() != 4) return std::nullopt;
    std::uint32_t address = 0;
    for (auto part : parts) {
        while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
        auto v = ReferenceStrToInt(part);
        // Hex parts count too: "$7F.0.0.1" is 127.0.0.1.
        if (!v || *v < 0 || *v > 255) return std::nullopt;
        address = address << 8 | static_cast<std::uint32_t>(*v);
    }
    return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text;
    // Mostly ASCII from single bytes; a 0xFF byte introduces a full code unit.
    for (std::size_t i = 0; i < size; ++i) {
        // The unit's low byte comes first: FF 3D D8 gives 0xD83D, so lone surrogates can occur.
        // With fewer than two bytes after it, 0xFF stands for itself as U+00FF.
        if (data[i] == 0xFF && i + 2 < size) {
            text.push_back(char16_t(data[i + 1] | data[i + 2] << 8));
            i += 2;
        } else {
            text.push_back(char16_t(data[i]));
        }
    }

    auto expected = ReferenceStrToInt(text);
    try {
        std::int32_t got = net::StrToInt(text);
        Check(expected && *expected == got);
        // The port is the integer's low 16 bits: 65536 becomes 0 and -1 becomes 65535.
        Check(net::PortFromText(text) == static_cast<std::uint16_t>(got));
    } catch (const net::ConvertError& e) {
        Check(!expected);
        Check(e.message() == u"''" + text + u"'' ist kein gültiger Integer-Wert");
    }

    auto quad = net::ParseDottedQuad(text);
    auto expectedQuad = ReferenceDottedQuad(text);
    Check(quad.has_value() == expectedQuad.has_value());
    if (quad) Check(ntohl(quad->s_addr) == *expectedQuad);

    // Host rules: "localhost" in any case and dotted quads never reach the
    // resolver; everything else reaches it unchanged, as UTF-8.
    bool localhost = text.size() == 9;
    for (std::size_t i = 0; localhost && i < 9; ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        localhost = c == u"localhost"[i];
    }
    const bool literal = localhost || expectedQuad.has_value();
    Check(net::IsLiteralHost(text) == literal);
    bool asked = false;
    const net::Resolver resolver = [&](const std::string& name) -> in_addr {
        asked = true;
        Check(name == net::EncodeUtf8(text));
        in_addr a{};
        a.s_addr = htonl(0x0A000001);
        return a;
    };
    const in_addr resolved = net::ResolveHost(text, resolver);
    Check(asked == !literal);
    const std::uint32_t expectedAddress = localhost      ? 0x7F000001u
                                          : expectedQuad ? *expectedQuad
                                                         : 0x0A000001u;
    Check(ntohl(resolved.s_addr) == expectedAddress);
    return 0;
}
