// The log's lines as text: the formatter, its two builders, hex dumps.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <string>
#include <vector>

#include "engine/LogText.h"
#include "engine/Utf16.h"

namespace {

// Wraps a body in an event that happened at the given time of day. QDateTime takes the time as
// local time, so the expected timestamps hold in whatever zone the test runs, as long as the
// formatter converts back to local time too. The date is arbitrary, since no line shows it.
engine::Event At(const QTime& time, engine::EventBody body) {
    engine::Event event;
    event.wall = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime(QDate(2026, 3, 5), time).toMSecsSinceEpoch()));
    event.body = std::move(body);
    return event;
}

net::Address Loopback(std::uint16_t port) {
    // INADDR_LOOPBACK is in host byte order and in_addr holds network order; without htonl a
    // little-endian machine would get 1.0.0.127.
    return net::FromIpv4(in_addr{htonl(INADDR_LOOPBACK)}, port);
}

// The UTF-8 the log file gets for one line of text: every line break a LF,
// one LF at the end.
struct Utf8Case {
    const char* name;
    std::u16string text;
    std::string bytes;
};

class Utf8LinesTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8LinesTest, WritesUtf8LinesEndingInLf) {
    std::string out;
    engine::Utf8Lines lines(out);
    // Begin with the Error kind adds no prefix or timestamp, so the bytes that come out are those
    // of the text alone. The "Error: " in one of the rows is part of that row's own text.
    lines.Begin(engine::LineKind::Error);
    lines.Units(GetParam().text);
    // End adds the closing LF and has to come before out is compared, because the builder gathers
    // text in a buffer of its own.
    lines.End();
    EXPECT_EQ(out, GetParam().bytes);
}

// The bytes expected for the long_mixed row. Each round is 1 + 3 + 4 bytes for the three
// characters and one LF for the CR LF, so 200 rounds give 1800 bytes. The LF that ends the line
// makes 1801, and the result therefore ends in two LFs.
std::string LongMixed() {
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += "a\xE2\x82\xAC\xF0\x9D\x84\x9E\n";
    return bytes + "\n";
}

// Builds the long input: 200 rounds of a six-unit text, in which the last character takes a
// surrogate pair, come to 1200 UTF-16 units.
std::u16string Repeated(std::u16string_view text, int times) {
    std::u16string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A CR LF counts as one break and a lone CR as another, so CR CR LF gives two LFs. A break at the
// end of the text does not replace the closing LF, which is why "a\r" ends in two. Half a
// surrogate pair becomes U+FFFD, the bytes EF BF BD, and the character after it is kept. Such
// halves are written as char16_t values because a literal may not name them. The row with a NUL
// gives its length, 3, since the string would otherwise end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8LinesTest,
    testing::Values(
        Utf8Case{"plain", u"abc", "abc\n"}, Utf8Case{"empty", u"", "\n"},
        Utf8Case{"crlf_inside", u"a\r\nb", "a\nb\n"}, Utf8Case{"lone_cr", u"a\rb", "a\nb\n"},
        Utf8Case{"cr_at_the_end", u"a\r", "a\n\n"},
        Utf8Case{"crlf_at_the_end", u"Error: x\r\n", "Error: x\n\n"},
        Utf8Case{"cr_cr_lf", u"a\r\r\nb", "a\n\nb\n"},
        Utf8Case{"two_byte", u"\u00E4\u00C3", "\xC3\xA4\xC3\x83\n"},
        Utf8Case{"three_byte", u"\u20AC\uFFFF", "\xE2\x82\xAC\xEF\xBF\xBF\n"},
        Utf8Case{"surrogate_pair", u"\U0001D11E\U0010FFFF", "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF\n"},
        Utf8Case{"lone_high_surrogate", std::u16string{char16_t(0xD834), u'x'}, "\xEF\xBF\xBDx\n"},
        Utf8Case{"lone_low_surrogate", std::u16string{char16_t(0xDD1E)}, "\xEF\xBF\xBD\n"},
        Utf8Case{"high_surrogate_last", std::u16string{u'x', char16_t(0xD834)}, "x\xEF\xBF\xBD\n"},
        Utf8Case{"nul_inside", std::u16string{u'\0', u'a'}, std::string("\0a\n", 3)},
        // Longer than the builder's local buffer, multi-byte characters and a
        // CR LF falling across its every cut.
        Utf8Case{"long_mixed", Repeated(u"a\u20AC\U0001D11E\r\n", 200), LongMixed()},
        Utf8Case{"long_ascii", std::u16string(1021, u'x'), std::string(1021, 'x') + "\n"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// A free-text line: the timestamp zero-padded, the text trimmed of codes up
// to U+0020 at both ends and nothing else.
struct StampCase {
    const char* name;
    QTime time;
    // Stands between all four parts of the time, also before the milliseconds.
    char16_t separator;
    std::u16string text;
    std::u16string line;
};

class LogLineTest : public testing::TestWithParam<StampCase> {};

TEST_P(LogLineTest, TimestampIsZeroPaddedAndTextTrimmed) {
    const StampCase& c = GetParam();
    const auto lines = engine::EventLines(At(c.time, engine::Text{c.text}),
                                          engine::TextOptions{false, c.separator});
    // Text that is empty or all blanks still makes one line. This has to be an ASSERT, because
    // lines[0] would be out of range if nothing came back.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ToU16(lines[0]), c.line);
}

// Trimming is done on the text before the timestamp goes in front, so the empty text keeps the
// blank after the dash. Blanks and breaks between two visible characters stay, as in "a \r\n b".
// The NULs are joined on as single characters because a plain literal would be cut off at the
// first one.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogLineTest,
    testing::Values(StampCase{"midnight_empty", QTime(0, 0, 0, 0), u':', u"", u"00:00:00:000 - "},
                    StampCase{"morning", QTime(9, 5, 3, 7), u':', u"SEND [UDP]: x",
                              u"09:05:03:007 - SEND [UDP]: x"},
                    StampCase{"dot_separator", QTime(23, 59, 59, 999), u'.', u"x",
                              u"23.59.59.999 - x"},
                    StampCase{"afternoon_trimmed", QTime(13, 5, 0, 40), u':',
                              u" \t\r\n a \r\n b \x01\x1f ", u"13:05:00:040 - a \r\n b"},
                    // Only codes up to U+0020 are trimmed: NUL goes, a no-break space stays.
                    StampCase{"nul_and_nbsp", QTime(1, 2, 3, 4), u':',
                              std::u16string{u'\0'} + u"\u00A0x\u00A0" + u'\0',
                              u"01:02:03:004 - \u00A0x\u00A0"}),
    [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

// What each kind of event looks like, and that the window's UTF-16 and the
// command line's UTF-8 say the same.
struct EventCase {
    const char* name;
    engine::EventBody body;
    bool showAddresses;
    // Empty for an event that is not shown at all.
    std::vector<std::u16string> lines;
};

class EventTextTest : public testing::TestWithParam<EventCase> {};

// Formats the same event twice: once as the window's strings, which are compared with the row, and
// once as UTF-8, which is compared with those strings after conversion.
TEST_P(EventTextTest, LinesOfTheEvent) {
    const EventCase& c = GetParam();
    const engine::Event event = At(QTime(10, 2, 3, 456), c.body);
    const engine::TextOptions options{c.showAddresses, u':'};
    std::vector<std::u16string> lines;
    for (const QString& line : engine::EventLines(event, options)) lines.push_back(ToU16(line));
    EXPECT_EQ(lines, c.lines);

    std::string utf8;
    engine::Utf8Lines out(utf8);
    engine::FormatEvent(event, options, out);
    // Built from the lines the window got, not from the row, so that a difference between the two
    // builders shows up by itself. Each line has a builder of its own, and all of them append to
    // the same string.
    std::string expected;
    for (const std::u16string& line : lines) {
        engine::Utf8Lines one(expected);
        // The lines already carry their timestamp or "Error: ", so they go through as the kind
        // that adds nothing.
        one.Begin(engine::LineKind::Error);
        one.Units(line);
        one.End();
    }
    EXPECT_EQ(utf8, expected);
}

// The line of dashes that follows each received message in the table, with a timestamp of its own.
const std::u16string kSeparator = u"10:02:03:456 - " + std::u16string(93, u'-');

// UDP bytes are read as Windows-1252, so C3 A4 80 gives three characters and is not joined as
// UTF-8, while TCP shows a question mark for each high byte. Trimming takes the blank after an
// arrow or colon when no text follows. Ports of received and sent messages appear only when
// addresses are shown, but a reply names its port either way. A send whose address was not
// resolved has no "to" part even then. The corrupt reply went out with 4F2B, and the line adds the
// right value, 4F2A.
INSTANTIATE_TEST_SUITE_P(
    Kinds, EventTextTest,
    testing::Values(
        EventCase{
            "udp_windows_1252",
            engine::Received{engine::Proto::Udp, Loopback(5000), 64937, "a\xC3\xA4\x80 \r\n", 7},
            false,
            {u"10:02:03:456 - [UDP] 127.0.0.1 -> a\u00C3\u00A4\u20AC", kSeparator}},
        EventCase{"tcp_high_bytes_as_question_marks",
                  engine::Received{engine::Proto::Tcp, Loopback(5000), 64937, "x\xC3\xA4\r\n", 3},
                  false,
                  {u"10:02:03:456 - [TCP] 127.0.0.1 -> x??", kSeparator}},
        EventCase{"empty_text_ends_in_the_arrow",
                  engine::Received{engine::Proto::Tcp, Loopback(5000), 64937, "\r\n", 0},
                  false,
                  {u"10:02:03:456 - [TCP] 127.0.0.1 ->", kSeparator}},
        EventCase{"ports_shown",
                  engine::Received{engine::Proto::Udp, Loopback(5000), 64937, "hi", 2},
                  true,
                  {u"10:02:03:456 - [UDP] 127.0.0.1 port 5000 to port 64937 -> hi", kSeparator}},
        EventCase{"send_trimmed",
                  engine::Sent{engine::Proto::Udp, Loopback(64937), true, u"abc  ", "abc  ", {}},
                  false,
                  {u"10:02:03:456 - SEND [UDP]: abc"}},
        EventCase{"empty_send",
                  engine::Sent{engine::Proto::Tcp, Loopback(64937), true, u"", "\r\n", {}},
                  false,
                  {u"10:02:03:456 - SEND [TCP]:"}},
        EventCase{"send_to_shown",
                  engine::Sent{engine::Proto::Udp, Loopback(64937), true, u"x", "x", {}},
                  true,
                  {u"10:02:03:456 - SEND [UDP] to 127.0.0.1 port 64937: x"}},
        EventCase{"unresolved_send_keeps_its_form",
                  engine::Sent{engine::Proto::Udp, {}, false, u"x", "x", {}},
                  true,
                  {u"10:02:03:456 - SEND [UDP]: x"}},
        EventCase{"reply",
                  engine::Replied{engine::Proto::Tcp, Loopback(4001), "PONG\r\n", 4, {}, 1, {}, {}},
                  false,
                  {u"10:02:03:456 - REPLY [TCP] 127.0.0.1:4001 <- PONG"}},
        EventCase{"reply_then_closed",
                  engine::Replied{engine::Proto::Tcp,
                                  Loopback(4001),
                                  "BYE \r\n",
                                  4,
                                  {},
                                  2,
                                  engine::Replied::Then::Closed,
                                  {}},
                  false,
                  {u"10:02:03:456 - REPLY [TCP] 127.0.0.1:4001 <- BYE (then closed)"}},
        EventCase{"reply_then_reset",
                  engine::Replied{engine::Proto::Tcp,
                                  Loopback(4001),
                                  "BYE\r\n",
                                  3,
                                  {},
                                  2,
                                  engine::Replied::Then::Reset,
                                  {}},
                  false,
                  {u"10:02:03:456 - REPLY [TCP] 127.0.0.1:4001 <- BYE (then reset)"}},
        EventCase{"corrupt_reply_names_the_right_check_value",
                  engine::Replied{engine::Proto::Udp,
                                  Loopback(4001),
                                  "ACK4F2B",
                                  7,
                                  compose::CheckChoice::Crc16,
                                  1,
                                  {},
                                  "4F2A"},
                  false,
                  {u"10:02:03:456 - REPLY [UDP] 127.0.0.1:4001 <- ACK4F2B (wrong check value on "
                   u"purpose; right: 4F2A)"}},
        EventCase{"reset_instead_of_a_reply",
                  engine::Note{engine::NoteKind::ResetByRule,
                               {u"127.0.0.1:4001", u"3", u"127.0.0.1", u"4001"}},
                  false,
                  {u"10:02:03:456 - TCP connection from 127.0.0.1:4001 reset by reply rule 3"}},
        EventCase{
            "error_untouched",
            engine::Failed{u" Socket-Fehler # 11001Host nicht gefunden.\r\n", 11001, u"", {}, 0},
            false,
            {u"Error:  Socket-Fehler # 11001Host nicht gefunden.\r\n"}},
        EventCase{"lost",
                  engine::Lost{64937, 12},
                  false,
                  {u"10:02:03:456 - Lost: 12 UDP datagrams (receive queue full)"}},
        EventCase{"cut",
                  engine::Cut{{Loopback(5000), 64937, 16384}},
                  false,
                  {u"10:02:03:456 - Cut: TCP line from 127.0.0.1 longer than 16384 bytes, "
                   u"continued in the next message"}},
        EventCase{"note",
                  engine::Note{engine::NoteKind::SendDropped, {u"Disconnect", u"UDP to x"}},
                  false,
                  {u"10:02:03:456 - Send dropped (Disconnect): UDP to x"}},
        EventCase{"empty_datagram",
                  engine::Note{engine::NoteKind::EmptyDatagram, {u"127.0.0.3", u"5000"}},
                  false,
                  {u"10:02:03:456 - Empty UDP datagram from 127.0.0.3"}},
        EventCase{"replies_over_the_rate_not_sent",
                  engine::Note{engine::NoteKind::RepliesHeld, {u"200", u"127.0.0.1", u"100"}},
                  false,
                  {u"10:02:03:456 - Replies not sent: 200 to 127.0.0.1 (more than 100 a second)"}},
        EventCase{"listening_has_no_line",
                  engine::Listening{{{engine::Proto::Udp, false, 64937}}},
                  false,
                  {}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// On a terminal a device's control characters are shown, never obeyed; error
// lines keep their line break.
TEST(Utf8Lines, EscapesControlsOfLogLinesOnly) {
    std::string out;
    // The second argument turns escaping on; the builders in the tests above leave it off.
    engine::Utf8Lines lines(out, true);
    // Holds an escape sequence that would clear a terminal, a control code above 0x7F, and a CR LF
    // inside the text. The CR LF is escaped as well, so the message cannot break into a second
    // line.
    const engine::Event received =
        At(QTime(1, 2, 3, 4),
           engine::Received{engine::Proto::Udp, Loopback(1), 2, "a\x1b[2J\x81\r\nb", 9});
    engine::FormatEvent(received, {}, lines);
    // Goes through the same builder as the log lines, which shows that escaping depends on the
    // kind of each line. Its CR LF becomes one LF, and the closing LF follows.
    const engine::Event failed = At(QTime(1, 2, 3, 4), engine::Failed{u"x\r\n", 0, u"", {}, 0});
    engine::FormatEvent(failed, {}, lines);
    EXPECT_EQ(out,
              "01:02:03:004 - [UDP] 127.0.0.1 -> a\\x1b[2J\\x81\\x0d\\x0ab\n"
              "01:02:03:004 - " +
                  std::string(93, '-') + "\nError: x\n\n");
}

TEST(HexDump, RowsAsHexdumpShowsThem) {
    // No bytes give no row at all, not even an offset.
    EXPECT_EQ(engine::HexDump(""), "");
    // A short row is padded so that its text column stands where a full row has it, and a byte
    // that cannot be printed shows as a dot.
    EXPECT_EQ(engine::HexDump("AB\x01"),
              "00000000  41 42 01                                          |AB.|");
    // A row holds 16 bytes, so the 17th starts a second one at offset 00000010, which is
    // hexadecimal for 16. The 13 characters compared are the offset, two blanks, 7a for "z" and
    // one blank.
    const std::string two = engine::HexDump(std::string(17, 'z'));
    EXPECT_EQ(two.substr(two.find('\n') + 1, 13), "00000010  7a ");
    // The length is given because the string starts with a NUL. The digits are lower case, two to
    // a byte, with nothing between them.
    EXPECT_EQ(engine::HexDigits(std::string("\x00\xff", 2)), "00ff");
}

}  // namespace
