// The log's lines as text: timestamps, peers, the UTF-8 builder, hex dumps.
#include "engine/LogText.h"

#include <QLocale>

#include <ctime>

#include "engine/Utf16.h"
#include "net/Interfaces.h"

namespace engine {

// Turns the parts of an event into text: its time, its peer, its wording and its message bytes.
// Message bytes take one of two ways: ReceivedText and RepliedText decode them to UTF-16, while
// Utf8Lines appends them to its output as UTF-8, with control characters settled in Special.
// EventLines collects what FormatEvent makes of an event, and the hex functions show raw bytes.
// The time and peer caches are per thread, so they need no lock.
TimeOfDay LocalTimeOf(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    // floor rounds down before the epoch too, so the milliseconds stay in 0..999: 1 ms before it
    // is second -1 and 999 ms.
    const time_t second = static_cast<time_t>(floor<seconds>(since).count());
    const int msec = static_cast<int>((floor<milliseconds>(since) - floor<seconds>(since)).count());
    // The broken-down time changes once a second; a flood logs many lines a second.
    thread_local time_t cachedSecond = -1;
    thread_local std::tm cached{};
    if (second != cachedSecond) {
        localtime_r(&second, &cached);
        cachedSecond = second;
    }
    return {cached.tm_hour, cached.tm_min, cached.tm_sec, msec};
}

QChar TimeSeparatorOf(const QString& timeFormat) {
    // The character right after the hour token, e.g. "HH:mm" -> ':', "h.mm" -> '.'.
    qsizetype i = 0;
    while (i < timeFormat.size() && timeFormat[i] != QLatin1Char('h') &&
           timeFormat[i] != QLatin1Char('H'))
        ++i;
    while (i < timeFormat.size() &&
           (timeFormat[i] == QLatin1Char('h') || timeFormat[i] == QLatin1Char('H')))
        ++i;
    if (i < timeFormat.size()) {
        const QChar c = timeFormat[i];
        if (!c.isLetterOrNumber() && !c.isSpace() && c != QLatin1Char('\'')) return c;
    }
    return QLatin1Char(':');
}

QChar SystemTimeSeparator() {
    static const QChar separator =
        TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat));
    return separator;
}

// The reference is to this thread's cached text, which the next call for another host overwrites;
// copy it to keep it longer.
const std::u16string& PeerText(const net::Address& address) {
    // One sender's burst asks for the same text again and again.
    thread_local net::Address last;
    thread_local std::u16string text;
    thread_local bool valid = false;
    const bool same = valid && net::SameHost(last, address);
    if (!same) {
        text = net::PeerAddressText(address.storage);
        last = address;
        valid = true;
    }
    return text;
}

std::u16string PeerTextWithPort(const net::Address& address) {
    const std::u16string port = wording::Number(address.Port());
    // The brackets keep the port's colon apart from those inside an IPv6 address.
    if (address.Family() == AF_INET6) return u"[" + PeerText(address) + u"]:" + port;
    return PeerText(address) + u":" + port;
}

std::u16string Words(const Lost& lost) {
    return wording::Fill(wording::kLost, {wording::Number(lost.datagrams)});
}

// Tells the reader's line limit, not the size that the event carries.
std::u16string Words(const Cut& cut) {
    return wording::Fill(wording::kCut,
                         {PeerText(cut.from), wording::Number(net::LineReader::kMaxLine)});
}

std::u16string Words(const MissingLineEnd& missing) {
    return wording::Fill(wording::kMissingLineEnd,
                         {wording::Number(missing.bytes), PeerText(missing.from)});
}

std::u16string Words(const Oversized& oversized) {
    return wording::Fill(wording::kOversized,
                         {wording::Number(oversized.bytes), PeerText(oversized.from),
                          wording::Number(net::UdpListener::kBufferSize)});
}

std::u16string Words(const Note& note) {
    return wording::Fill(wording::NoteText(note.kind), note.args);
}

// Only the first textLength bytes are shown, which leaves out a TCP line's end; for UDP the log
// sets it to the whole datagram.
std::u16string ReceivedText(const Received& received) {
    const std::string_view text = std::string_view(received.bytes).substr(0, received.textLength);
    return received.proto == Proto::Udp ? net::DecodeWindows1252(text) : net::DecodeAsciiQ(text);
}

std::u16string RepliedText(const Replied& replied) {
    return net::DecodeWindows1252(std::string_view(replied.bytes).substr(0, replied.textLength));
}

// True when the character has been dealt with here; on false the caller writes it as it is.
// breaks_ is tried before escape_, so with both on a line feed becomes \n, not \x0a. With neither,
// the CR of a CR LF is dropped and its LF is left to the caller, as is a tab.
bool Utf8Lines::Special(char32_t c, bool crBeforeLf) {
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    if (!control) return false;
    if (breaks_ && (c == u'\r' || c == u'\n')) {
        out_.append(c == u'\r' ? "\\r" : "\\n");
        return true;
    }
    if (escape_) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // Two digits are enough, as c is below 0xA0 here: 0x1B gives \x1b.
        const char escaped[4] = {'\\', 'x', kDigits[(c >> 4) & 15], kDigits[c & 15]};
        out_.append(escaped, 4);
        return true;
    }
    if (c == u'\r') {
        // CR LF and a lone CR both end up as one LF.
        if (!crBeforeLf) out_.push_back('\n');
        return true;
    }
    return false;
}

void Utf8Lines::Units(std::u16string_view text) {
    const std::size_t n = text.size();
    char buffer[512];
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Leaves room for the longest UTF-8 character, 4 bytes, before each unit.
        if (used > sizeof buffer - 4) {
            out_.append(buffer, used);
            used = 0;
        }
        const char16_t unit = text[i];
        if (unit >= 0x20 && unit < 0x7F) {
            // Plain ASCII, by far the most of what is logged.
            buffer[used++] = static_cast<char>(unit);
            continue;
        }
        if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0)) {
            // Special appends to out_ directly, so what is buffered must go first to keep the
            // order.
            out_.append(buffer, used);
            used = 0;
            if (Special(unit, unit == u'\r' && i + 1 < n && text[i + 1] == u'\n')) continue;
        }
        used += net::EncodeUtf8At(text.data(), n, i, buffer + used);
    }
    out_.append(buffer, used);
}

// Copies the printable ASCII from this index on in one piece and returns the index of the first
// other byte, or the size when there is none.
std::size_t Utf8Lines::PlainRun(std::string_view bytes, std::size_t from) {
    std::size_t end = from;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
           static_cast<unsigned char>(bytes[end]) < 0x7F)
        ++end;
    out_.append(bytes.data() + from, end - from);
    return end;
}

void Utf8Lines::Cp1252(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        i = PlainRun(bytes, i);
        if (i == n) break;
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char16_t unit = net::Windows1252Unit(b);
        // Tests the decoded unit, not the byte: 0x80 is the euro sign, U+20AC, in Windows-1252 and
        // no control character, so it is written as text.
        if (Special(unit, b == '\r' && i + 1 < n && bytes[i + 1] == '\n')) continue;
        char encoded[4];
        std::size_t at = 0;
        out_.append(encoded, net::EncodeUtf8At(&unit, 1, at, encoded));
    }
}

void Utf8Lines::AsciiQ(std::string_view bytes) {
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n; ++i) {
        i = PlainRun(bytes, i);
        if (i == n) break;
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            out_.push_back('?');
        } else if (b >= 0x20 && b < 0x7F) {
            out_.push_back(static_cast<char>(b));
        } else if (!Special(b, b == '\r' && i + 1 < n && bytes[i + 1] == '\n')) {
            out_.push_back(static_cast<char>(b));
        }
    }
}

std::vector<QString> EventLines(const Event& event, const TextOptions& options) {
    std::vector<QString> lines;
    std::u16string line;
    Utf16Lines out(line, [&](LineKind, std::u16string_view made) { lines.push_back(ToQ(made)); });
    FormatEvent(event, options, out);
    return lines;
}

std::string HexDump(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const std::size_t size = bytes.size();
    // A row takes 78 characters (offset 8, spaces 2, bytes 48, text column 20) and a line feed, so
    // 80 a row is enough.
    out.reserve((size / 16 + 1) * 80);
    for (std::size_t row = 0; row < size; row += 16) {
        if (row > 0) out += '\n';
        for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(row >> shift) & 15];
        out += ' ';
        std::string ascii;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i - row == 8) out += ' ';
            if (i < size) {
                const auto byte = static_cast<unsigned char>(bytes[i]);
                out += ' ';
                out += kDigits[byte >> 4];
                out += kDigits[byte & 15];
                ascii += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                // Stands in for a missing byte's space and two digits, so that a short last row
                // keeps its text column in line.
                out += "   ";
            }
        }
        out += "  |" + ascii + '|';
    }
    return out;
}

std::string HexDigits(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // char may be signed; without the cast a byte from 0x80 up could give a negative index.
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    return out;
}

}  // namespace engine
