#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Utf16.h"
#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

std::string Ascii(const std::u16string& hex) {
    return std::string(hex.begin(), hex.end());
}
std::string Crc16(const char* utf8) {
    return Ascii(compose::Crc16Hex(ToU16(QString::fromUtf8(utf8))));
}
std::string Crc16Bytes(const std::string& bytes) {
    std::u16string units;
    for (const char b : bytes) units.push_back(static_cast<unsigned char>(b));
    return Ascii(compose::Crc16Hex(units));
}
std::string Sum8(const char* utf8) {
    return Ascii(compose::Sum8Hex(ToU16(QString::fromUtf8(utf8))));
}

// A datagram that should not come: waits a short, bounded while.
bool NothingArrives(const Socket& s) {
    SetTimeout(s.get(), 300);
    return ReceiveDatagram(s).empty();
}

struct UdpCase {
    const char* name;
    std::vector<std::string> options;  // between the target and the text
    std::string text;
    std::string wire;     // the datagram's bytes
    std::string logLine;  // standard output, timestamp aside
};

const UdpCase kUdpCases[] = {
    {"default crc16", {}, "hello", "hello" + Crc16("hello"), "SEND [UDP]: hello" + Crc16("hello")},
    {"sum8",
     {"--check", "sum8"},
     "hello",
     "hello" + Sum8("hello"),
     "SEND [UDP]: hello" + Sum8("hello")},
    // Unicast is UTF-8; trailing blanks go out although the log trims them.
    {"utf8 and blanks", {"--check", "none"}, " \xC3\xA4 ", " \xC3\xA4 ", "SEND [UDP]:  \xC3\xA4"},
    {"surrogate pair",
     {"--check=none"},
     "\xF0\x9D\x84\x9E",
     "\xF0\x9D\x84\x9E",
     "SEND [UDP]: \xF0\x9D\x84\x9E"},
    // The check value covers the bytes that go out: both bytes of the UTF-8.
    {"crc over the wire bytes",
     {},
     "\xC3\xA4",
     "\xC3\xA4" + Crc16Bytes("\xC3\xA4"),
     "SEND [UDP]: \xC3\xA4" + Crc16Bytes("\xC3\xA4")},
    {"crc32 big endian",
     {"--check", "CRC32", "--check-as", "be"},
     "123456789",
     "123456789\xCB\xF4\x39\x26",
     "SEND [UDP]: 123456789\xC3\x8B\xC3\xB4\x39\x26"},
    {"lrc in hex", {"--check", "lrc"}, "123456789", "12345678923", "SEND [UDP]: 12345678923"},
    {"dash text after --", {"--check", "none", "--"}, "-t", "-t", "SEND [UDP]: -t"},
};

// One datagram per run with exactly the window's bytes, and the window's one
// SEND line on standard output.
class SendUdpText : public ::testing::TestWithParam<UdpCase> {};

TEST_P(SendUdpText, SendsTheTextWithItsCheckAndPrintsTheSendLine) {
    const UdpCase& c = GetParam();
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    std::vector<std::string> args{"send-udp", "--to", "127.0.0.1", "--port", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.text);
    const Result r = RunProgram(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReceiveDatagram(probe), c.wire);
    EXPECT_EQ(Unstamped(r.out), std::vector<std::string>{c.logLine});
    EXPECT_TRUE(Stamped(SplitLines(r.out).at(0))) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(NothingArrives(probe));
}

INSTANTIATE_TEST_SUITE_P(SendUdp, SendUdpText, ::testing::ValuesIn(kUdpCases), probe::ByName());

// An empty text without a check is a datagram of no bytes.
TEST(SendUdp, EmptyTextWithoutCheckIsADatagramOfNoBytes) {
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    const Result empty =
        RunProgram({"send-udp", "--to", "localhost", "--port", port, "--check", "none", ""});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(Unstamped(empty.out), std::vector<std::string>{"SEND [UDP]:"});
    SetTimeout(probe.get(), 5000);
    char byte;
    EXPECT_EQ(::recv(probe.get(), &byte, 1, 0), 0) << "no empty datagram";
    EXPECT_TRUE(NothingArrives(probe));
}

struct BytesCase {
    const char* name;
    std::vector<std::string> options;  // before the text
    std::string text;                  // TEXT, or with "-" the input
    std::optional<std::string> input;  // standard input
    std::string udpWire;               // send-udp's datagram
    std::string tcpWire;               // send-tcp's bytes (its line end added)
};

std::string Bytes(const char* bytes, std::size_t n) {
    return std::string(bytes, n);
}

const std::string kBinary = Bytes(
    "\x02"
    "AB\xff\xe9\x03",
    6);
const std::string kWithNul = Bytes("a\0b\r\n\t\\", 7);
const BytesCase kBytesCases[] = {
    {"stdin binary", {"--check", "none"}, "-", kBinary, kBinary, kBinary + "\r\n"},
    {"stdin keeps its final line break", {"--check", "none"}, "-", "x\n", "x\n", "x\n\r\n"},
    {"stdin empty", {"--check", "none"}, "-", "", "", "\r\n"},
    {"escapes", {"--check", "none"}, "\\x02AB\\xFF\\xe9\\x03", {}, kBinary, kBinary + "\r\n"},
    {"every escape", {"--check", "none"}, "a\\0b\\r\\n\\t\\\\", {}, kWithNul, kWithNul + "\r\n"},
    {"utf8 text stays utf8", {"--check", "none"}, "\xC3\xA4", {}, "\xC3\xA4", "\xC3\xA4\r\n"},
    {"crc16 over the bytes",
     {},
     "-",
     kBinary,
     kBinary + Crc16Bytes(kBinary),
     kBinary + Crc16Bytes(kBinary) + "\r\n"},
    {"sum8 over the bytes",
     {"--check", "sum8"},
     "\\xFF\\x02",
     {},
     "\xFF\x02"
     "01",
     "\xFF\x02"
     "01\r\n"},
    {"eol lf", {"--check", "none", "--eol", "lf"}, "x", {}, "x", "x\n"},
    {"eol cr", {"--check", "none", "--eol", "cr"}, "x", {}, "x", "x\r"},
    {"eol none", {"--check", "none", "--eol", "none"}, "x", {}, "x", "x"},
};

// --bytes: exactly the given bytes on the wire, by UDP and TCP alike, the
// check value over them as ASCII hex digits; --eol picks send-tcp's line end.
class SendBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(SendBytes, ExactBytesGoOutUnchanged) {
    const BytesCase& c = GetParam();
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string udpPort = std::to_string(LocalPort(probe));
    Socket server = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(server.get(), 4), 0);
    const std::string tcpPort = std::to_string(LocalPort(server));
    for (const bool tcp : {false, true}) {
        const bool eol = std::find(c.options.begin(), c.options.end(), "--eol") != c.options.end();
        if (eol && !tcp) continue;
        std::vector<std::string> args{
            tcp ? "send-tcp" : "send-udp", "--to",   "127.0.0.1", "--port",
            tcp ? tcpPort : udpPort,       "--bytes"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.text);
        Child child(args, Child::Stdout::Pipe, c.input);
        std::string wire;
        if (tcp) {
            Socket accepted(::accept(server.get(), nullptr, nullptr));
            ASSERT_GE(accepted.get(), 0);
            SetTimeout(accepted.get(), 5000);
            EXPECT_TRUE(ReadToEnd(accepted.get(), wire));
        } else {
            SetTimeout(probe.get(), 5000);
            char buffer[256];
            const ssize_t n = ::recv(probe.get(), buffer, sizeof buffer, 0);
            ASSERT_GE(n, 0);
            wire.assign(buffer, std::size_t(n));
        }
        EXPECT_EQ(child.Wait(), 0) << child.Err();
        EXPECT_EQ(wire, tcp ? c.tcpWire : c.udpWire) << (tcp ? " tcp" : " udp");
        EXPECT_EQ(Unstamped(child.Out()).at(0).rfind(tcp ? "SEND [TCP]:" : "SEND [UDP]:", 0), 0u)
            << child.Out();
    }
    EXPECT_TRUE(NothingArrives(probe));
}

INSTANTIATE_TEST_SUITE_P(Send, SendBytes, ::testing::ValuesIn(kBytesCases), probe::ByName());

struct TcpLineCase {
    const char* name;
    std::vector<std::string> args;
    std::string wire, logLine;
    std::string notice = {};  // the line after the SEND line, if any
};

const TcpLineCase kTcpLineCases[] = {
    // One byte per code unit: "ä" goes out as "?", and the check is over the "?".
    {"OneBytePerCodeUnit",
     {"--to", "127.0.0.1", " \xC3\xA4 "},
     " ? " + Crc16(" ? ") + "\r\n",
     "SEND [TCP]:  ? " + Crc16(" ? "),
     "1 character sent as ?: a TCP line carries one byte per character"},
    {"EmptyLineToLocalhostInCapitals",
     {"--to", "LOCALHOST", "--check", "none", ""},
     "\r\n",
     "SEND [TCP]:"},
};

class SendTcpLine : public ::testing::TestWithParam<TcpLineCase> {};

TEST_P(SendTcpLine, SendsOneLineAndClosesAndPrintsTheSendLine) {
    const TcpLineCase& c = GetParam();
    Socket server = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(server.get(), 4), 0);
    const std::string port = std::to_string(LocalPort(server));
    std::vector<std::string> args{"send-tcp", "--port", port};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args);
    Socket accepted(::accept(server.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    SetTimeout(accepted.get(), 5000);
    std::string line;
    EXPECT_TRUE(ReadToEnd(accepted.get(), line));  // the sender closes after one line
    EXPECT_EQ(line, c.wire);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    std::vector<std::string> expected{c.logLine};
    if (!c.notice.empty()) expected.push_back(c.notice);
    EXPECT_EQ(Unstamped(child.Out()), expected);
}

INSTANTIATE_TEST_SUITE_P(SendTcp, SendTcpLine, ::testing::ValuesIn(kTcpLineCases), probe::ByName());

// A failed send prints the window's error line (and the empty line after a
// socket failure) and exits 1; a refused connection leaves no SEND line.
// Standard error names what failed, where and why, in English.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // "{refused}" is a port where nothing listens
    std::vector<std::string> lines;
    std::string err;
};

const FailureCase kFailureCases[] = {
    {"refused",
     {"send-tcp", "--to", "127.0.0.1", "--port", "{refused}", "x"},
     {"Error: Socket-Fehler # 10061Verbindung abgelehnt.", ""},
     "Kalvorant-nettest: send-tcp to 127.0.0.1:{refused}: connection refused (10061)\n"},
    {"refused json",
     {"send-tcp", "--to", "::1", "--port", "{refused}", "--format", "json", "x"},
     {},
     "Kalvorant-nettest: send-tcp to [::1]:{refused}: connection refused (10061)\n"},
};

class SendFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SendFailure, FailuresPrintTheErrorLineAndExitOne) {
    const FailureCase& c = GetParam();
    Socket closedPort = Bound(SOCK_STREAM, Loopback(0));  // bound, never listening
    const std::string refused = std::to_string(LocalPort(closedPort));
    const auto filled = [&refused](std::string text) {
        if (const std::size_t at = text.find("{refused}"); at != std::string::npos)
            text.replace(at, 9, refused);
        return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(filled(arg));
    const Result r = RunProgram(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, filled(c.err));
    if (c.lines.empty()) return;
    EXPECT_EQ(Unstamped(r.out), c.lines);
    EXPECT_EQ(r.out.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Send, SendFailure, ::testing::ValuesIn(kFailureCases), probe::ByName());

// Lines that cannot be printed make the run fail, although the datagram left.
TEST(Send, UnwritableStandardOutputFails) {
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    Child child({"send-udp", "--to", "127.0.0.1", "--port", std::to_string(LocalPort(probe)), "x"},
                Child::Stdout::Full);
    EXPECT_EQ(child.Wait(), 5);
    EXPECT_NE(child.Err().find("standard output"), std::string::npos) << child.Err();
    EXPECT_EQ(ReceiveDatagram(probe), "x" + Crc16("x"));
}

// The telegram: fixed head, fields, status, today's date and the time, then
// the check over all of it.
struct TelegramCase {
    const char* name;
    std::vector<std::string> options;
    std::string head;  // up to the date
    bool crc16;        // else sum8
};

const TelegramCase kTelegramCases[] = {
    {"WindowsFields", {}, "TMSNG 2 3 182007 0 20030401 20 3750 2 ", true},
    {"GivenFields",
     {"--ready", "--check", "sum8", "--works", "17", "--order", "A-B/7", "--position", "",
      "--quantity", "5", "--operator=9"},
     "TMSNG 2 3 17 1 A-B/7  5 9 ",
     false},
};

class TelegramFields : public ::testing::TestWithParam<TelegramCase> {};

TEST_P(TelegramFields, SendsTheWindowsFieldsOrTheGivenOnes) {
    const TelegramCase& c = GetParam();
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    std::vector<std::string> args{"telegram", "--to", "127.0.0.1", "--port", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::time_t before = std::time(nullptr);
    const Result r = RunProgram(args);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string wire = ReceiveDatagram(probe);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        wire, m,
        std::regex("(.*)(\\d{6}) (\\d{6}) ([0-9A-F]{" + std::string(c.crc16 ? "4" : "2") + "})")))
        << wire;
    EXPECT_EQ(m[1].str(), c.head);
    const auto date = [](std::time_t t) {
        char text[7];
        std::tm tm{};
        localtime_r(&t, &tm);
        std::strftime(text, sizeof text, "%d%m%y", &tm);
        return std::string(text);
    };
    EXPECT_TRUE(m[2].str() == date(before) || m[2].str() == date(after)) << wire;
    const std::string body = wire.substr(0, wire.size() - m[4].length());
    EXPECT_EQ(m[4].str(), c.crc16 ? Crc16(body.c_str()) : Sum8(body.c_str())) << wire;
    EXPECT_EQ(Unstamped(r.out), std::vector<std::string>{"SEND [UDP]: " + wire});
}

INSTANTIATE_TEST_SUITE_P(Telegram, TelegramFields, ::testing::ValuesIn(kTelegramCases),
                         probe::ByName());

TEST(Telegram, WithoutACheckTheFinalBlankGoesOut) {
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    // Without a check the final blank goes out but the log line ends with the time.
    const Result r =
        RunProgram({"telegram", "--to", "127.0.0.1", "--port", port, "--check", "none"});
    const std::string wire = ReceiveDatagram(probe);
    EXPECT_EQ(wire.size(), 52u);
    EXPECT_EQ(wire.back(), ' ');
    EXPECT_EQ(Unstamped(r.out), std::vector<std::string>{"SEND [UDP]: " + wire.substr(0, 51)});
}

// Broadcasts leave only inside a network namespace of this test's own
// (in-private-net.sh), where nothing but lo exists.
TEST(PrivateNet, BroadcastSendsOneBytePerCodeUnit) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    Socket probe = Bound(SOCK_DGRAM, AnyAddress(0));
    const std::string port = std::to_string(LocalPort(probe));

    Result r = RunProgram({"send-udp", "--broadcast", "--port", port, "b\xC3\xA4"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The check value covers the "?" that went out, and a notice says why it went so.
    EXPECT_EQ(ReceiveDatagram(probe), "b?" + Crc16("b?"));
    EXPECT_EQ(Unstamped(r.out),
              (std::vector<std::string>{
                  "SEND [UDP]: b?" + Crc16("b?"),
                  "1 character sent as ?: a broadcast carries one byte per character"}));

    r = RunProgram(
        {"telegram", "--broadcast", "--port", port, "--check", "sum8", "--order", "\xC3\xA4"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string wire = ReceiveDatagram(probe);
    EXPECT_TRUE(std::regex_match(
        wire, std::regex("TMSNG 2 3 182007 0 \\? 20 3750 2 \\d{6} \\d{6} [0-9A-F]{2}")))
        << wire;
    EXPECT_EQ(wire.substr(wire.size() - 2), Sum8(wire.substr(0, wire.size() - 2).c_str()));

    // Every socket of the command line may broadcast: the broadcast address
    // as a host goes out (as UTF-8, like any host), where the window refuses it.
    r = RunProgram({"send-udp", "--to", "255.255.255.255", "--port", port, "--check", "none", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Unstamped(r.out), (std::vector<std::string>{"SEND [UDP]: x"}));
    EXPECT_EQ(ReceiveDatagram(probe), "x");
}

}  // namespace
}  // namespace cli_test
