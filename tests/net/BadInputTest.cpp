// What a user can type beyond the ordinary cases: megabyte texts, control
// characters, NUL and lone surrogates in every field. Each gives a defined
// result or a clear failure, in time linear in the text.
#include <arpa/inet.h>

#include <optional>
#include <string>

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

std::u16string Times(std::u16string_view unit, std::size_t n) {
    std::u16string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(BadInput, PortTexts) {
    Watchdog watchdog(60s, "port texts");
    struct Row {
        const char* name;
        std::u16string text;
        std::optional<std::uint16_t> port;  // nullopt: the conversion message
    } rows[] = {
        {"MiB of leading blanks", Times(u" ", kMiB) + u"5", 5},
        {"MiB of leading zeros", Times(u"0", kMiB) + u"64937", 64937},
        {"MiB of hex zeros", u"$" + Times(u"0", kMiB) + u"FFFF", 65535},
        {"negative zero", u"-" + Times(u"0", kMiB), 0},
        {"MiB of digits", Times(u"9", kMiB), std::nullopt},
        {"MiB of blanks only", Times(u" ", kMiB), std::nullopt},
        {"MiB of lone surrogates", Times(u"\xD800", kMiB), std::nullopt},
        {"CR before", u"\r5", std::nullopt},
        {"LF after", u"5\n", std::nullopt},
        {"tab inside", u"6\t4", std::nullopt},
        {"DEL", u"5\x7F", std::nullopt},
        {"NUL alone", u"\0"s, std::nullopt},
        {"no-break space", u"\u00A05", std::nullopt},
        {"surrogate pair", u"1\U0001F600", std::nullopt},
        {"sign only after blanks", Times(u" ", 1000) + u"-", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.port) {
            EXPECT_EQ(net::PortFromText(row.text), *row.port);
            continue;
        }
        try {
            net::PortFromText(row.text);
            ADD_FAILURE() << "accepted";
        } catch (const net::ConvertError& e) {
            // The whole text, unshortened, between the apostrophes.
            EXPECT_EQ(e.message(), u"''" + row.text + u"'' ist kein gültiger Integer-Wert");
        }
    }
}

std::string Dotted(in_addr address) {
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

TEST(BadInput, HostTexts) {
    Watchdog watchdog(60s, "host texts");
    struct Row {
        const char* name;
        std::u16string text;
        std::optional<std::string> literal;  // nullopt: goes to the resolver
        std::string asked = {};              // the name the resolver gets, UTF-8
    } rows[] = {
        {"MiB of blanks before a part", u"10.0.0." + Times(u" ", kMiB) + u"9", "10.0.0.9"},
        {"MiB of blanks after", u"10.0.0.9" + Times(u" ", kMiB), "10.0.0.9"},
        {"MiB of zeros in a part", u"10.0.0." + Times(u"0", kMiB) + u"9", "10.0.0.9"},
        {"MiB of dots", Times(u".", kMiB), std::nullopt, std::string(kMiB, '.')},
        {"MiB name", Times(u"a", kMiB), std::nullopt, std::string(kMiB, 'a')},
        {"CR after", u"10.0.0.9\r", std::nullopt, "10.0.0.9\r"},
        {"LF before", u"\n127.0.0.1", std::nullopt, "\n127.0.0.1"},
        {"NUL after localhost", u"localhost\0"s, std::nullopt, "localhost\0"s},
        {"lone surrogates", u"h\xDC00st\xD800"s, std::nullopt, "h\xEF\xBF\xBDst\xEF\xBF\xBD"},
        {"localhost with a tab", u"\tlocalhost", std::nullopt, "\tlocalhost"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string asked;
        bool wasAsked = false;
        const net::Resolver fake = [&](const std::string& name) -> in_addr {
            asked = name;
            wasAsked = true;
            throw net::SocketError(net::kWsaHostNotFound);
        };
        try {
            const in_addr got = net::ResolveHost(row.text, fake);
            ASSERT_TRUE(row.literal.has_value()) << "resolved without the resolver";
            EXPECT_EQ(Dotted(got), *row.literal);
        } catch (const net::SocketError& e) {
            EXPECT_FALSE(row.literal.has_value());
            EXPECT_EQ(e.code(), net::kWsaHostNotFound);
        }
        EXPECT_EQ(wasAsked, !row.literal.has_value());
        EXPECT_TRUE(asked == row.asked) << "asked for " << asked.size() << " bytes";
    }
}

// Names that the system resolver must refuse without asking any server: too
// long as a whole, a label over 63 bytes, empty.
TEST(BadInput, SystemResolverRefusesImpossibleNames) {
    Watchdog watchdog(60s, "system resolver");
    const std::string rows[] = {std::string(kMiB, 'a'), std::string(64, 'b') + ".invalid",
                                std::string(300, 'c'), ""};
    for (const std::string& name : rows) {
        EXPECT_THROW(net::SystemResolve(name), net::SocketError) << name.size() << " bytes";
    }
}

TEST(BadInput, MessageTextsKeepTheirSuffixAndTelegramShape) {
    Watchdog watchdog(60s, "message texts");
    const std::u16string rows[] = {
        Times(u"x", kMiB),
        Times(u"\xD800", kMiB),
        Times(u"\xDC00\xD83D", kMiB / 2),
        Times(u"\0\r\n\x7F\x1B"s, kMiB / 5),
        u"\0"s,
    };
    for (const std::u16string& text : rows) {
        SCOPED_TRACE(text.size());
        for (auto [choice, extra] : {std::pair{compose::CheckChoice::Crc16, 4u},
                                     std::pair{compose::CheckChoice::Sum8, 2u}}) {
            std::u16string out = text;
            compose::AppendCheckSuffix(out, choice);
            ASSERT_EQ(out.size(), text.size() + extra);
            EXPECT_EQ(out.compare(0, text.size(), text), 0);
            for (std::size_t i = text.size(); i < out.size(); ++i) {
                EXPECT_TRUE((out[i] >= u'0' && out[i] <= u'9') ||
                            (out[i] >= u'A' && out[i] <= u'F'));
            }
        }
        // Every field carries the text, trimmed; the date and time keep their place.
        const compose::OrderFields fields{text, text, text, text, text, true};
        const std::u16string field = compose::Trimmed(text);
        const std::u16string telegram =
            compose::ComposeOrderTelegram(fields, {2024, 3, 5, 9, 5, 3});
        EXPECT_EQ(telegram, u"TMSNG 2 3 " + field + u" 0 " + field + u" " + field + u" " + field +
                                u" " + field + u" 050324 090503 ");

        // The wire encodings: one byte per unit, or UTF-8 with U+FFFD for a lone half.
        EXPECT_EQ(net::EncodeAsciiQ(text).size(), text.size());
        std::u16string sound = text;
        for (std::size_t i = 0; i < sound.size(); ++i) {
            const bool high = sound[i] >= 0xD800 && sound[i] <= 0xDBFF;
            const bool low = sound[i] >= 0xDC00 && sound[i] <= 0xDFFF;
            if (high && i + 1 < sound.size() && sound[i + 1] >= 0xDC00 && sound[i + 1] <= 0xDFFF) {
                ++i;
            } else if (high || low) {
                sound[i] = 0xFFFD;
            }
        }
        EXPECT_TRUE(net::DecodeUtf8(net::EncodeUtf8(text)) == sound);
    }
}

// ---------------------------------------------------------------------------
// What reaches the wire for such texts.

class UdpReceiver {
  public:
    UdpReceiver() : sock_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage a;
        const socklen_t length = Loopback(AF_INET, 0, a);
        bind(sock_.get(), reinterpret_cast<sockaddr*>(&a), length);
        const int big = 1 << 20;
        setsockopt(sock_.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        SetTimeouts(sock_.get());
    }
    std::uint16_t port() const { return PortOf(sock_.get()); }
    std::optional<std::string> Next() {
        std::string buffer(70000, '\0');
        const ssize_t n = recv(sock_.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    Sock sock_;
};

net::Resolver NoResolver() {
    return [](const std::string&) -> in_addr { throw net::SocketError(net::kWsaHostNotFound); };
}

TEST(BadInput, UdpSendsTheLargestDatagramAndRefusesOneByteMore) {
    Watchdog watchdog(60s, "UDP message texts");
    constexpr std::size_t kLargest = 65507;  // IPv4: 65535 less the IP and UDP headers
    const std::u16string euro = u"\u20AC";   // three bytes in UTF-8
    // 21835 euro signs and two x: exactly the largest datagram.
    std::string largestEuro;
    for (std::size_t i = 0; i < kLargest / 3; ++i) largestEuro += "\xE2\x82\xAC";
    largestEuro += "xx";
    struct Row {
        const char* name;
        std::u16string text;
        std::optional<std::string> wire;  // nullopt: "Package zu groß."
    } rows[] = {
        {"largest", Times(u"x", kLargest), std::string(kLargest, 'x')},
        {"one byte more", Times(u"x", kLargest + 1), std::nullopt},
        {"largest in three-byte characters", Times(euro, kLargest / 3) + u"xx", largestEuro},
        {"a MiB", Times(u"x", kMiB), std::nullopt},
        {"units under the limit, bytes over it", Times(euro, kLargest / 3 + 1), std::nullopt},
        {"controls and NUL", u"\r\n\0\x01\x7F"s, "\r\n\0\x01\x7F"s},
        {"lone surrogates", u"\xD800ok\xDFFF"s, "\xEF\xBF\xBDok\xEF\xBF\xBD"},
    };
    UdpReceiver receiver;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            net::SendUdp(row.text, receiver.port(), u"127.0.0.1", false, NoResolver());
            ASSERT_TRUE(row.wire.has_value()) << "sent";
            const auto got = receiver.Next();
            ASSERT_TRUE(got.has_value());
            EXPECT_TRUE(*got == *row.wire) << got->size() << " bytes arrived";
        } catch (const net::Failure& e) {
            EXPECT_FALSE(row.wire.has_value()) << "refused";
            EXPECT_EQ(e.message(), net::kPackageTooLarge);
        }
    }
}

TEST(BadInput, TcpLineOfAMegabyteWithOddUnitsArrivesByteForByte) {
    Watchdog watchdog(60s, "TCP message texts");
    Sock listening(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage a;
    const socklen_t length = Loopback(AF_INET, 0, a);
    ASSERT_EQ(bind(listening.get(), reinterpret_cast<sockaddr*>(&a), length), 0);
    listen(listening.get(), 4);

    const std::u16string text = Times(u"\xD800\0\r\n\x7F\u00E4\U0001F600"s, kMiB / 8);
    std::string expected;
    for (char16_t unit : text) expected.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    expected += "\r\n";

    std::string got;
    std::thread peer([&] {
        pollfd p{listening.get(), POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;
        Sock s(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        SetTimeouts(s.get());
        char buffer[65536];
        ssize_t n;
        while ((n = recv(s.get(), buffer, sizeof buffer, 0)) > 0) got.append(buffer, n);
    });
    net::TcpClient client;
    client.SetOnStatus([&](net::TcpClient& c, net::TcpStatus s, const std::u16string&) {
        if (s != net::TcpStatus::Connected) return;
        // As a TCP send puts its text on the wire.
        c.WriteBytes(net::EncodeAsciiQ(text) + "\r\n");
        c.Disconnect();
    });
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    client.Connect(net::FromIpv4(loopback, PortOf(listening.get())));
    peer.join();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

}  // namespace
