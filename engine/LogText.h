#pragma once

// The log's lines as text: the one formatter every text view of the log uses
// (the window, the command line, the log file), over a builder that puts the
// pieces into UTF-16 or straight into UTF-8.

#include <QChar>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/Event.h"
#include "engine/Wording.h"
#include "net/Encoding.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/Listeners.h"

namespace engine {

// A wall-clock time of day as the log shows it.
struct TimeOfDay {
    int hour = 0;  // 0..23
    int minute = 0;
    int second = 0;
    int msec = 0;
};

// The local time of day of a moment; cheap enough for every line (the
// broken-down time is looked up once a second per thread).
TimeOfDay LocalTimeOf(std::chrono::system_clock::time_point when);

// Time separator of a locale's short time format (':' when none is found).
QChar TimeSeparatorOf(const QString& timeFormat);
// The user's time separator, read once.
QChar SystemTimeSeparator();

struct TextOptions {
    // Received lines show the sender's port and the port they came in on,
    // SEND lines the destination's address and port.
    bool showAddresses = false;
    char16_t timeSeparator = u':';
    // More events of the same burst follow at once on this thread, then the
    // observer's EndBurst: what an observer writes may wait for that.
    bool batched = false;
};

// Log lines carry a timestamp and refresh the peer list; error lines neither.
enum class LineKind { Log, Error };

// The peer's address as the log shows it, for a run of events from one sender
// made once (per thread).
const std::u16string& PeerText(const net::Address& address);
// "192.0.2.7:4001", "[FE80:0:0:0:0:0:0:1]:4001".
std::u16string PeerTextWithPort(const net::Address& address);

// The text bytes of received or replied bytes without what trimming drops at
// their end (codes up to U+0020: the same bytes in Windows-1252 and ASCII).
inline std::string_view TrimmedTail(std::string_view bytes) {
    while (!bytes.empty() && static_cast<unsigned char>(bytes.back()) <= 0x20)
        bytes.remove_suffix(1);
    return bytes;
}
inline std::u16string_view TrimmedTail(std::u16string_view text) {
    while (!text.empty() && text.back() <= 0x20) text.remove_suffix(1);
    return text;
}
inline std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() <= 0x20) text.remove_prefix(1);
    return TrimmedTail(text);
}
// A fixed text that ends a line: its blanks at the end go as trimming takes them.
inline std::string_view TrimmedTailAscii(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// The words of an event of fixed wording, as its line shows them after the timestamp.
std::u16string Words(const Lost& lost);
std::u16string Words(const Cut& cut);
std::u16string Words(const MissingLineEnd& missing);
std::u16string Words(const Oversized& oversized);
std::u16string Words(const Note& note);

// A received message's text as its line shows it, before trimming.
std::u16string ReceivedText(const Received& received);
// A reply's text as its line shows it.
std::u16string RepliedText(const Replied& replied);

namespace text_detail {

template <class Out>
void Digits(Out& out, int value, int width) {
    char digits[4];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.Ascii(std::string_view(digits, static_cast<std::size_t>(width)));
}

template <class Out>
void Stamp(Out& out, const Event& event, const TextOptions& options) {
    const TimeOfDay time = LocalTimeOf(event.wall);
    const char16_t separator = options.timeSeparator;
    if (separator < 0x80) {
        // The usual case, and one piece for the builder: "HH:mm:ss:zzz - ".
        char stamp[12];
        const auto two = [&](int at, int value) {
            stamp[at] = static_cast<char>('0' + value / 10);
            stamp[at + 1] = static_cast<char>('0' + value % 10);
        };
        two(0, time.hour);
        stamp[2] = static_cast<char>(separator);
        two(3, time.minute);
        stamp[5] = static_cast<char>(separator);
        two(6, time.second);
        stamp[8] = static_cast<char>(separator);
        stamp[9] = static_cast<char>('0' + time.msec / 100);
        two(10, time.msec % 100);
        out.Ascii(std::string_view(stamp, sizeof stamp));
        out.Ascii(wording::kTimeDash);
        return;
    }
    const char16_t separators[1] = {separator};
    Digits(out, time.hour, 2);
    out.Units(std::u16string_view(separators, 1));
    Digits(out, time.minute, 2);
    out.Units(std::u16string_view(separators, 1));
    Digits(out, time.second, 2);
    out.Units(std::u16string_view(separators, 1));
    Digits(out, time.msec, 3);
    out.Ascii(wording::kTimeDash);
}

template <class Out>
void LogLine(Out& out, const Event& event, const TextOptions& options, std::u16string_view text) {
    out.Begin(LineKind::Log);
    Stamp(out, event, options);
    out.Units(Trimmed(text));
    out.End();
}

}  // namespace text_detail

// The lines of one event, each from Begin to End; events without a line
// (Listening) give none.
template <class Out>
void FormatEvent(const Event& event, const TextOptions& options, Out& out) {
    using namespace text_detail;
    std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, Received>) {
                const bool udp = body.proto == Proto::Udp;
                out.Begin(LineKind::Log);
                Stamp(out, event, options);
                out.Ascii(udp ? wording::kUdp : wording::kTcp);
                out.Units(PeerText(body.from));
                if (options.showAddresses)
                    out.Units(wording::Fill(
                        wording::kFromPortToPort,
                        {wording::Number(body.from.Port()), wording::Number(body.localPort)}));
                const std::string_view text =
                    TrimmedTail(std::string_view(body.bytes).substr(0, body.textLength));
                if (text.empty()) {
                    out.Ascii(TrimmedTailAscii(wording::kArrow));
                } else {
                    out.Ascii(wording::kArrow);
                    if (udp)
                        out.Cp1252(text);
                    else
                        out.AsciiQ(text);
                }
                out.End();
                out.Begin(LineKind::Log);
                Stamp(out, event, options);
                out.Separator();
                out.End();
            } else if constexpr (std::is_same_v<Body, Sent>) {
                out.Begin(LineKind::Log);
                Stamp(out, event, options);
                out.Ascii(body.proto == Proto::Udp ? wording::kSendUdp : wording::kSendTcp);
                if (options.showAddresses && body.resolved) {
                    const std::string host = body.to.Text();
                    const bool broadcast = host == "255.255.255.255";
                    out.Units(
                        wording::Fill(broadcast ? wording::kSendBroadcastTo : wording::kSendTo,
                                      {std::u16string(host.begin(), host.end()),
                                       wording::Number(body.to.Port())}));
                }
                const std::u16string_view text = TrimmedTail(body.text);
                if (text.empty()) {
                    out.Ascii(TrimmedTailAscii(wording::kSendColon));
                } else {
                    out.Ascii(wording::kSendColon);
                    out.Units(text);
                }
                out.End();
            } else if constexpr (std::is_same_v<Body, Replied>) {
                out.Begin(LineKind::Log);
                Stamp(out, event, options);
                out.Ascii(body.proto == Proto::Udp ? wording::kReplyUdp : wording::kReplyTcp);
                out.Units(PeerTextWithPort(body.to));
                const std::string_view text =
                    TrimmedTail(std::string_view(body.bytes).substr(0, body.textLength));
                if (text.empty()) {
                    out.Ascii(TrimmedTailAscii(wording::kReplyArrow));
                } else {
                    out.Ascii(wording::kReplyArrow);
                    out.Cp1252(text);
                }
                if (!body.rightCheck.empty())
                    out.Units(wording::Fill(
                        wording::kWrongCheck,
                        {std::u16string(body.rightCheck.begin(), body.rightCheck.end())}));
                if (body.then == Replied::Then::Closed) out.Ascii(wording::kThenClosed);
                if (body.then == Replied::Then::Reset) out.Ascii(wording::kThenReset);
                out.End();
            } else if constexpr (std::is_same_v<Body, Lost> || std::is_same_v<Body, Cut> ||
                                 std::is_same_v<Body, MissingLineEnd> ||
                                 std::is_same_v<Body, Oversized>) {
                LogLine(out, event, options, Words(body));
            } else if constexpr (std::is_same_v<Body, Failed>) {
                // Exactly as given: no timestamp, nothing trimmed.
                out.Begin(LineKind::Error);
                out.Ascii(wording::kError);
                out.Units(body.message);
                out.End();
            } else if constexpr (std::is_same_v<Body, Note>) {
                LogLine(out, event, options, Words(body));
            } else if constexpr (std::is_same_v<Body, Text>) {
                LogLine(out, event, options, body.text);
            } else {
                // A new kind of event says here what its line is (or that it has none).
                static_assert(std::is_same_v<Body, Listening>, "an event kind without its line");
            }
        },
        event.body);
}

// A builder that makes each line UTF-16 (in line, kept by the caller so that
// its room is reused) and hands it to take.
template <class Take>
class Utf16Lines {
  public:
    Utf16Lines(std::u16string& line, Take take) : take_(std::move(take)), line_(line) {}

    void Begin(LineKind kind) {
        kind_ = kind;
        line_.clear();
    }
    void Ascii(std::string_view text) { line_.append(text.begin(), text.end()); }
    void Units(std::u16string_view text) { line_.append(text); }
    void Cp1252(std::string_view bytes) {
        for (const char c : bytes)
            line_.push_back(net::Windows1252Unit(static_cast<unsigned char>(c)));
    }
    void AsciiQ(std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            line_.push_back(b <= 0x7F ? char16_t(b) : u'?');
        }
    }
    void Separator() { line_.append(wording::kSeparatorLength, u'-'); }
    void End() { take_(kind_, line_); }

  private:
    Take take_;
    LineKind kind_ = LineKind::Log;
    std::u16string& line_;
};

// A builder that appends each line to a string as UTF-8, ending it with LF.
// A CR LF or a lone CR inside a line becomes LF, so that a reader that takes
// lines sees the log's. escapeControls: control characters of log lines
// (U+0000-U+001F, U+007F, U+0080-U+009F) as \xHH, for a terminal.
class Utf8Lines {
  public:
    // breaksAsText: a CR or LF inside a log line's text is written as \r or
    // \n, so that each line of the log stays one line for a reader that
    // reads line by line (error lines keep theirs).
    explicit Utf8Lines(std::string& out, bool escapeControls = false, bool breaksAsText = false)
        : out_(out), escapeControls_(escapeControls), breaksAsText_(breaksAsText) {}

    void Begin(LineKind kind) {
        escape_ = escapeControls_ && kind == LineKind::Log;
        breaks_ = breaksAsText_ && kind == LineKind::Log;
    }
    void Ascii(std::string_view text) { out_.append(text); }
    void Units(std::u16string_view text);
    void Cp1252(std::string_view bytes);
    void AsciiQ(std::string_view bytes);
    void Separator() { out_.append(wording::kSeparatorLength, '-'); }
    void End() { out_.push_back('\n'); }

  private:
    // Appends the run of plain printable ASCII from there in one piece;
    // returns where it ends.
    std::size_t PlainRun(std::string_view bytes, std::size_t from);
    // A character below U+00A0 that is not plain printable ASCII; true when handled.
    bool Special(char32_t c, bool crBeforeLf);
    std::string& out_;
    const bool escapeControls_;
    const bool breaksAsText_;
    bool escape_ = false;
    bool breaks_ = false;
};

// The lines of an event as UTF-16 strings, for tests and the window.
std::vector<QString> EventLines(const Event& event, const TextOptions& options = {});

// The bytes as hexdump -C shows them: an 8-digit hex offset, 16 bytes a row
// in two groups of eight, and the printable ASCII between bars ('.' for the
// rest). Rows are joined by '\n'; empty for no bytes.
std::string HexDump(std::string_view bytes);
// The bytes as lower-case hex digits without separators.
std::string HexDigits(std::string_view bytes);

}  // namespace engine
