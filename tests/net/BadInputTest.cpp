// What a user can type beyond the ordinary cases: megabyte texts, control
// characters, NUL and lone surrogates in every field. Each gives a defined
// result or a clear failure, in time linear in the text.
#include <arpa/inet.h>

#include <optional>
#include <string>

#include "RowName.h"
#include "StressSupport.h"
#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "compose/Text.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Host.h"
#include "net/IntText.h"
#include "net/TcpClient.h"
#include "net/UdpSender.h"

namespace {

using namespace std::string_literals;
using namespace stress;

constexpr std::size_t kMiB = 1024 * 1024;

// Reserves the full length first, so building a megabyte does not copy the text over and over.
// With n of 0 the result is empty.
std::u16string Times(std::u16string_view unit, std::size_t n) {
    std::u16string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Rows make their texts when they run: megabytes for every row at start-up
// would be paid by every test of this program.
struct PortTextCase {
    const char* name;
    std::u16string (*text)();
    std::optional<std::uint16_t> port;  // nullopt: the conversion message
};

// Blanks and zeros in front are skipped at any length, a $ starts hex and "-0" is 0, but CR, LF,
// tab and the no-break space do not count as blanks. The s suffix matters where a text holds NUL:
// a plain literal would end there and the row would test an empty text.
const PortTextCase kPortTextCases[] = {
    {"MiB of leading blanks", [] { return Times(u" ", kMiB) + u"5"; }, 5},
    {"MiB of leading zeros", [] { return Times(u"0", kMiB) + u"64937"; }, 64937},
    {"MiB of hex zeros", [] { return u"$" + Times(u"0", kMiB) + u"FFFF"; }, 65535},
    {"negative zero", [] { return u"-" + Times(u"0", kMiB); }, 0},
    {"MiB of digits", [] { return Times(u"9", kMiB); }, std::nullopt},
    {"MiB of blanks only", [] { return Times(u" ", kMiB); }, std::nullopt},
    {"MiB of lone surrogates", [] { return Times(u"\xD800", kMiB); }, std::nullopt},
    {"CR before", [] { return u"\r5"s; }, std::nullopt},
    {"LF after", [] { return u"5\n"s; }, std::nullopt},
    {"tab inside", [] { return u"6\t4"s; }, std::nullopt},
    {"DEL", [] { return u"5\x7F"s; }, std::nullopt},
    {"NUL alone", [] { return u"\0"s; }, std::nullopt},
    {"no-break space", [] { return u"\u00A05"s; }, std::nullopt},
    {"surrogate pair", [] { return u"1\U0001F600"s; }, std::nullopt},
    {"sign only after blanks", [] { return Times(u" ", 1000) + u"-"; }, std::nullopt},
};

class BadPortText : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(BadPortText, PortTexts) {
    // A linear pass over a MiB takes far less than 60 seconds, while a quadratic one would need
    // about 10^12 steps.
    Watchdog watchdog(60s, "port texts");
    const PortTextCase& row = GetParam();
    const std::u16string text = row.text();
    // A row with a port must convert to exactly that; the others must throw, and the message must
    // quote the text in full.
    if (row.port) {
        EXPECT_EQ(net::PortFromText(text), *row.port);
        return;
    }
    try {
        net::PortFromText(text);
        ADD_FAILURE() << "accepted";
    } catch (const net::ConvertError& e) {
        // The whole text, unshortened, between the apostrophes.
        EXPECT_EQ(e.message(), u"''" + text + u"'' ist kein gültiger Integer-Wert");
    }
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadPortText, ::testing::ValuesIn(kPortTextCases),
                         probe::ByName());

// Expects the address in network byte order, as in_addr holds it. INET_ADDRSTRLEN has room for the
// longest dotted form and its final NUL.
std::string Dotted(in_addr address) {
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

struct HostTextCase {
    const char* name;
    std::u16string (*text)();
    std::optional<std::string> literal;                     // nullopt: goes to the resolver
    // Rows with a literal keep this default: their expected name is empty, just as the test's own
    // variable stays when the resolver is not called.
    std::string (*asked)() = [] { return std::string(); };  // the name the resolver gets, UTF-8
};

// Blanks around a number and zeros before it still make an address, but one CR or LF turns the
// whole text into a name. A NUL is passed on with the name instead of cutting it to "localhost",
// and a lone surrogate arrives as EF BF BD, the UTF-8 of U+FFFD.
const HostTextCase kHostTextCases[] = {
    {"MiB of blanks before a part", [] { return u"10.0.0." + Times(u" ", kMiB) + u"9"; },
     "10.0.0.9"},
    {"MiB of blanks after", [] { return u"10.0.0.9" + Times(u" ", kMiB); }, "10.0.0.9"},
    {"MiB of zeros in a part", [] { return u"10.0.0." + Times(u"0", kMiB) + u"9"; }, "10.0.0.9"},
    {"MiB of dots", [] { return Times(u".", kMiB); }, std::nullopt,
     [] { return std::string(kMiB, '.'); }},
    {"MiB name", [] { return Times(u"a", kMiB); }, std::nullopt,
     [] { return std::string(kMiB, 'a'); }},
    {"CR after", [] { return u"10.0.0.9\r"s; }, std::nullopt, [] { return "10.0.0.9\r"s; }},
    {"LF before", [] { return u"\n127.0.0.1"s; }, std::nullopt, [] { return "\n127.0.0.1"s; }},
    {"NUL after localhost", [] { return u"localhost\0"s; }, std::nullopt,
     [] { return "localhost\0"s; }},
    {"lone surrogates", [] { return u"h\xDC00st\xD800"s; }, std::nullopt,
     [] { return "h\xEF\xBF\xBDst\xEF\xBF\xBD"s; }},
    {"localhost with a tab", [] { return u"\tlocalhost"s; }, std::nullopt,
     [] { return "\tlocalhost"s; }},
};

class BadHostText : public ::testing::TestWithParam<HostTextCase> {};

TEST_P(BadHostText, HostTexts) {
    Watchdog watchdog(60s, "host texts");
    const HostTextCase& row = GetParam();
    std::string asked;
    bool wasAsked = false;
    // Records the name and then throws, so ResolveHost can return an address only for a text it
    // handled by itself.
    const net::Resolver fake = [&](const std::string& name) -> in_addr {
        asked = name;
        wasAsked = true;
        throw net::SocketError(net::kWsaHostNotFound);
    };
    try {
        const in_addr got = net::ResolveHost(row.text(), fake);
        ASSERT_TRUE(row.literal.has_value()) << "resolved without the resolver";
        EXPECT_EQ(Dotted(got), *row.literal);
    } catch (const net::SocketError& e) {
        EXPECT_FALSE(row.literal.has_value());
        EXPECT_EQ(e.code(), net::kWsaHostNotFound);
    }
    // Checked apart from the name, because an empty name in asked could also mean that the
    // resolver was asked for one.
    EXPECT_EQ(wasAsked, !row.literal.has_value());
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a
    // failure; the size is enough. Other checks on long texts here do the same.
    EXPECT_TRUE(asked == row.asked()) << "asked for " << asked.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadHostText, ::testing::ValuesIn(kHostTextCases),
                         probe::ByName());

// Names that the system resolver must refuse without asking any server: too
// long as a whole, a label over 63 bytes, empty.
struct ImpossibleNameCase {
    const char* name;
    std::string (*text)();
};

const ImpossibleNameCase kImpossibleNameCases[] = {
    {"MiB name", [] { return std::string(kMiB, 'a'); }},
    {"label over 63 bytes", [] { return std::string(64, 'b') + ".invalid"; }},
    {"name over 255 bytes", [] { return std::string(300, 'c'); }},
    {"empty", [] { return std::string(); }},
};

class ImpossibleName : public ::testing::TestWithParam<ImpossibleNameCase> {};

TEST_P(ImpossibleName, SystemResolverRefusesImpossibleNames) {
    Watchdog watchdog(60s, "system resolver");
    const std::string name = GetParam().text();
    // Calls the system's resolver, not a fake one. Its refusal has to arrive as the same
    // SocketError that other failed lookups give.
    EXPECT_THROW(net::SystemResolve(name), net::SocketError) << name.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(BadInput, ImpossibleName, ::testing::ValuesIn(kImpossibleNameCases),
                         probe::ByName());

struct MessageTextCase {
    const char* name;
    std::u16string (*text)();
};

// In the wrong-order row only the first and the last unit are lone: DC00 D83D repeated reads as
// DC00, then D83D DC00 pairs, then D83D. It therefore tests 524287 valid pairs between two lone
// halves. The controls row has 1048575 units, as five does not divide a MiB.
const MessageTextCase kMessageTextCases[] = {
    {"MiB of x", [] { return Times(u"x", kMiB); }},
    {"MiB of lone high surrogates", [] { return Times(u"\xD800", kMiB); }},
    {"MiB of pairs in the wrong order", [] { return Times(u"\xDC00\xD83D", kMiB / 2); }},
    {"MiB of controls and NUL", [] { return Times(u"\0\r\n\x7F\x1B"s, kMiB / 5); }},
    {"NUL alone", [] { return u"\0"s; }},
};

class BadMessageText : public ::testing::TestWithParam<MessageTextCase> {};

TEST_P(BadMessageText, MessageTextsKeepTheirSuffixAndTelegramShape) {
    Watchdog watchdog(60s, "message texts");
    const std::u16string text = GetParam().text();
    // The number is how many hex digits the check adds: four for a 16-bit value, two for an 8-bit
    // one.
    for (auto [choice, extra] :
         {std::pair{compose::CheckChoice::Crc16, 4u}, std::pair{compose::CheckChoice::Sum8, 2u}}) {
        // The suffix is appended in place, so each check starts from a fresh copy of the text.
        std::u16string out = text;
        compose::AppendCheckSuffix(out, choice);
        ASSERT_EQ(out.size(), text.size() + extra);
        EXPECT_EQ(out.compare(0, text.size(), text), 0);
        // Looks only at the added digits, which must be 0-9 or upper-case A-F.
        for (std::size_t i = text.size(); i < out.size(); ++i) {
            EXPECT_TRUE((out[i] >= u'0' && out[i] <= u'9') || (out[i] >= u'A' && out[i] <= u'F'));
        }
    }
    // Every field carries the text, trimmed; the date and time keep their place.
    const compose::OrderFields fields{text, text, text, text, text, true};
    const std::u16string field = compose::Trimmed(text);
    // The time 2024-03-05 09:05:03 must appear as "050324 090503": day, month and two-digit year,
    // then the time, each part padded to two digits.
    const std::u16string telegram = compose::ComposeOrderTelegram(fields, {2024, 3, 5, 9, 5, 3});
    EXPECT_EQ(telegram, u"TMSNG 2 3 " + field + u" 0 " + field + u" " + field + u" " + field +
                            u" " + field + u" 050324 090503 ");

    // The wire encodings: one byte per unit, or UTF-8 with U+FFFD for a lone half.
    EXPECT_EQ(net::EncodeAsciiQ(text).size(), text.size());
    // Builds the text expected after encoding and decoding: the same units, with each lone
    // surrogate replaced by U+FFFD.
    std::u16string sound = text;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        const bool high = sound[i] >= 0xD800 && sound[i] <= 0xDBFF;
        const bool low = sound[i] >= 0xDC00 && sound[i] <= 0xDFFF;
        // A high half followed by a low one is a valid pair and stays. The index then skips the
        // low half, which would otherwise be taken for a lone one on the next turn. The length
        // check keeps a high half at the very end from reading past the text.
        if (high && i + 1 < sound.size() && sound[i + 1] >= 0xDC00 && sound[i + 1] <= 0xDFFF) {
            ++i;
        } else if (high || low) {
            sound[i] = 0xFFFD;
        }
    }
    EXPECT_TRUE(net::DecodeUtf8(net::EncodeUtf8(text)) == sound);
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadMessageText, ::testing::ValuesIn(kMessageTextCases),
                         probe::ByName());

// ---------------------------------------------------------------------------
// What reaches the wire for such texts.

class UdpReceiver {
  public:
    UdpReceiver() : sock_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage a;
        // Port 0 lets the system choose; port() asks the socket for the number afterwards.
        const socklen_t length = Loopback(AF_INET, 0, a);
        bind(sock_.get(), reinterpret_cast<sockaddr*>(&a), length);
        const int big = 1 << 20;
        // Asks for a MiB of receive buffer so that the largest datagram fits in it. The system may
        // grant less than was asked for.
        setsockopt(sock_.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        SetTimeouts(sock_.get());
    }
    std::uint16_t port() const { return PortOf(sock_.get()); }
    // Takes one datagram. An empty one gives an empty string, while a failed or timed-out receive
    // gives nullopt.
    std::optional<std::string> Next() {
        // More than the 65507 bytes a datagram can carry, so recv cannot cut one short unnoticed.
        std::string buffer(70000, '\0');
        const ssize_t n = recv(sock_.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    Sock sock_;
};

// For hosts given as literal addresses: should the code ask for a lookup after all, the send fails
// instead of reaching a name server.
net::Resolver NoResolver() {
    return [](const std::string&) -> in_addr { throw net::SocketError(net::kWsaHostNotFound); };
}

constexpr std::size_t kLargest = 65507;  // IPv4: 65535 less the IP and UDP headers

std::u16string Euro(std::size_t n) {
    return Times(u"\u20AC", n);  // three bytes each in UTF-8
}

// 21835 euro signs and two x: exactly the largest datagram.
std::string LargestEuro() {
    std::string largestEuro;
    // Whole division: 65507 / 3 is 21835, which makes 65505 bytes, and the two x fill the rest.
    for (std::size_t i = 0; i < kLargest / 3; ++i) largestEuro += "\xE2\x82\xAC";
    largestEuro += "xx";
    return largestEuro;
}

struct UdpTextCase {
    const char* name;
    std::u16string (*text)();
    std::optional<std::string> wire;  // nullopt: "Package zu groß."
};

// The limit counts encoded bytes, not UTF-16 units: 21836 euro signs are well under it as units
// but make 65508 bytes, one too many.
const UdpTextCase kUdpTextCases[] = {
    {"largest", [] { return Times(u"x", kLargest); }, std::string(kLargest, 'x')},
    {"one byte more", [] { return Times(u"x", kLargest + 1); }, std::nullopt},
    {"largest in three-byte characters", [] { return Euro(kLargest / 3) + u"xx"; }, LargestEuro()},
    {"a MiB", [] { return Times(u"x", kMiB); }, std::nullopt},
    {"units under the limit, bytes over it", [] { return Euro(kLargest / 3 + 1); }, std::nullopt},
    {"controls and NUL", [] { return u"\r\n\0\x01\x7F"s; }, "\r\n\0\x01\x7F"s},
    {"lone surrogates", [] { return u"\xD800ok\xDFFF"s; }, "\xEF\xBF\xBDok\xEF\xBF\xBD"},
};

class BadUdpText : public ::testing::TestWithParam<UdpTextCase> {};

TEST_P(BadUdpText, UdpSendsTheLargestDatagramAndRefusesOneByteMore) {
    Watchdog watchdog(60s, "UDP message texts");
    const UdpTextCase& row = GetParam();
    UdpReceiver receiver;
    try {
        net::SendUdpBytesTo(
            net::UdpPayload(row.text(), false),
            net::FromIpv4(net::ResolveHost(u"127.0.0.1", NoResolver()), receiver.port()), false);
        // Getting here means that the send went through, which is wrong for a row without wire
        // bytes. It is asserted because the comparison below dereferences the optional.
        ASSERT_TRUE(row.wire.has_value()) << "sent";
        const auto got = receiver.Next();
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == *row.wire) << got->size() << " bytes arrived";
    } catch (const net::Failure& e) {
        EXPECT_FALSE(row.wire.has_value()) << "refused";
        EXPECT_EQ(e.message(), net::kPackageTooLarge);
    }
}

INSTANTIATE_TEST_SUITE_P(BadInput, BadUdpText, ::testing::ValuesIn(kUdpTextCases), probe::ByName());

TEST(BadInput, TcpLineOfAMegabyteWithOddUnitsArrivesByteForByte) {
    Watchdog watchdog(60s, "TCP message texts");
    Sock listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage a;
    const socklen_t length = Loopback(AF_INET, 0, a);
    ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr*>(&a), length), 0);
    listen(listening.get(), 4);

    // The unit is eight UTF-16 units long, the last character taking two, so kMiB / 8 repeats give
    // exactly a MiB of units.
    const std::u16string text = Times(u"\xD800\0\r\n\x7F\u00E4\U0001F600"s, kMiB / 8);
    std::string expected;
    // Works unit by unit, not by character: each unit from 0x80 up becomes one '?', so a surrogate
    // pair gives two. With the CR LF the line is 1048578 bytes.
    for (char16_t unit : text) expected.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    expected += "\r\n";

    // Written by the peer thread and read here only after the join, so it needs no lock.
    std::string got;
    std::thread peer([&] {
        // Waits at most ten seconds for a connection, so the thread ends, and can be joined, even
        // if the client never connects.
        pollfd p{listening.get(), POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        Sock s(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // A sanitizer's build on a busy machine may leave the sender off the
        // processor for seconds: the bound only catches a sender that stopped.
        const timeval patience{30, 0};
        setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        char buffer[65536];
        ssize_t n;
        while ((n = recv(s.get(), buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
    });
    // Joined on every way out, a failed send's exception included.
    struct JoinAtEnd {
        std::thread& thread;
        // Destroying a thread that is still joinable would terminate the program. On the normal
        // way the join below has already happened, and this does nothing.
        ~JoinAtEnd() {
            if (thread.joinable()) thread.join();
        }
    } joinAtEnd{peer};
    net::TcpClient client;
    client.SetOnStatus([&](net::TcpClient& c, net::TcpStatus s, const std::u16string&) {
        if (s != net::TcpStatus::Connected) return;
        // As a TCP send puts its text on the wire.
        c.WriteBytes(net::EncodeAsciiQ(text) + "\r\n");
        // Closing the connection is what ends the peer's loop: its recv then returns 0. Without it
        // the join would wait for the 30-second receive timeout.
        c.Disconnect();
    });
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // The socket has been listening since before the peer thread started, so the connection is
    // accepted by the system even if that thread has not reached its poll yet.
    client.Connect(net::FromIpv4(loopback, PortOf(listening.get())));
    peer.join();
    // The sizes come first because they print short numbers, which show at once whether bytes were
    // lost or changed.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

}  // namespace
