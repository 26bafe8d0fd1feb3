#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/Socket.h"
#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

const std::string kSeparator(93, '-');

// A device on the TCP connection: reads the tool's line, then answers as told
// after a pause, then waits for the tool's end of stream (or closes first).
class TcpDevice {
  public:
    TcpDevice(std::string answer, std::chrono::milliseconds pause, bool closeAfter)
        : server_(Bound(SOCK_STREAM, Loopback(0))) {
        ::listen(server_.get(), 1);
        thread_ = std::thread([this, answer, pause, closeAfter] {
            Socket peer(::accept(server_.get(), nullptr, nullptr));
            if (peer.get() < 0) return;
            SetTimeout(peer.get(), 8000);
            char buffer[256];
            const ssize_t n = ::recv(peer.get(), buffer, sizeof buffer, 0);
            if (n > 0) got_.assign(buffer, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(pause);
            if (!answer.empty()) ::send(peer.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
            if (closeAfter) return;
            std::string rest;
            sawEnd_ = ReadToEnd(peer.get(), rest);
        });
    }
    ~TcpDevice() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Port() const { return std::to_string(LocalPort(server_)); }
    // After the run: what the tool sent, and whether it then shut down its side.
    const std::string& Got() {
        if (thread_.joinable()) thread_.join();
        return got_;
    }
    bool SawEnd() {
        if (thread_.joinable()) thread_.join();
        return sawEnd_;
    }

  private:
    Socket server_;
    std::thread thread_;
    std::string got_;
    bool sawEnd_ = false;
};

QJsonObject Json(const std::string& line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    return document.object();
}

// send-tcp --wait: the device's answer lines on the connection are printed as
// receive lines; the run ends at the match, the peer's close or the time. Bytes
// left without a line end at the close get the listener's notice.
using std::chrono::milliseconds;
struct TcpWaitCase {
    const char* name;
    std::string answer;
    milliseconds pause;
    bool closeAfter;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> received;  // the receive lines' texts
    std::string notice = {};            // the line after them, if any
};

// Long waits end early: a run that sat them out would hit Wait's bound.
const TcpWaitCase kTcpWaitCases[] = {
    {"match at once",
     "PONG\r\nmore\n",
     milliseconds(0),
     false,
     {"--wait", "60000", "--expect", "^PO"},
     0,
     {"PONG"}},
    {"slow device",
     "x\nREADY 1\n",
     milliseconds(700),
     false,
     {"--wait", "60000", "--expect", "READY \\d"},
     0,
     {"x", "READY 1"}},
    {"no match",
     "NOPE\n",
     milliseconds(0),
     false,
     {"--wait", "600", "--expect", "PONG"},
     3,
     {"NOPE"}},
    {"silent", "", milliseconds(0), false, {"--wait", "400"}, 3, {}},
    {"rest without line end at close",
     "a\r\npartial",
     milliseconds(0),
     true,
     {"--wait", "60000"},
     0,
     {"a", "partial"},
     "Missing line end: 7 bytes from 127.0.0.1 (TCP connection ended)"},
    {"rest without line end at the time",
     "half",
     milliseconds(0),
     false,
     {"--wait", "500"},
     0,
     {"half"}},
    {"CR line ends by --line-end cr",
     "STATUS 0\rSTATUS 1\r",
     milliseconds(0),
     true,
     {"--wait", "60000", "--line-end", "cr"},
     0,
     {"STATUS 0", "STATUS 1"}},
    {"--expect meets the second CR-ended line before any close",
     "STATUS 0\rSTATUS 1\rSTATUS 2",
     milliseconds(0),
     false,
     {"--wait", "60000", "--line-end", "cr", "--expect", "^STATUS 1$"},
     0,
     {"STATUS 0", "STATUS 1"}},
    {"every kind of line end by --line-end any",
     "a\r\nb\rc\n",
     milliseconds(0),
     true,
     {"--wait", "60000", "--line-end", "any"},
     0,
     {"a", "b", "c"}},
};

class SendTcpWaitAnswer : public ::testing::TestWithParam<TcpWaitCase> {};

TEST_P(SendTcpWaitAnswer, PrintsTheAnswerAndEndsByMatchCloseOrTime) {
    probe::Watchdog watchdog(std::chrono::seconds(90), "send-tcp --wait");
    const TcpWaitCase& c = GetParam();
    TcpDevice device(c.answer, c.pause, c.closeAfter);
    std::vector<std::string> args{"send-tcp",    "--to",    "127.0.0.1", "--port",
                                  device.Port(), "--check", "none"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("PING");
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> expected{"SEND [TCP]: PING"};
    for (const std::string& text : c.received)
        expected.insert(expected.end(), {"[TCP] 127.0.0.1 -> " + text, kSeparator});
    if (!c.notice.empty()) expected.push_back(c.notice);
    EXPECT_EQ(Unstamped(r.out), expected);
    EXPECT_EQ(device.Got(), "PING\r\n");
    if (!c.closeAfter) {
        EXPECT_TRUE(device.SawEnd());
    }
    EXPECT_EQ(WithoutSummary(r.err).empty(), c.status == 0) << r.err;
    EXPECT_NE(WithoutSummary(r.err), r.err) << r.err;  // the summary ends it
}

INSTANTIATE_TEST_SUITE_P(SendTcpWait, SendTcpWaitAnswer, ::testing::ValuesIn(kTcpWaitCases),
                         probe::ByName());

bool IsoTime(const QJsonObject& record) {
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    return iso.match(record.value(QStringLiteral("time")).toString()).hasMatch();
}

// JSON Lines: the send and the answer, field by field, and nothing else on
// standard output.
TEST(Json, SentAndReceivedRecordsOverTcp) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "json");
    TcpDevice device("OK \xE4\r\n", std::chrono::milliseconds(0), false);
    const Result r =
        RunProgram({"send-tcp", "--to", "127.0.0.1", "--port", device.Port(), "--format", "json",
                    "--wait", "60000", "--expect", "OK", "--check", "sum8", "hi"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    const QJsonObject sent = Json(lines[0]);
    EXPECT_EQ(sent.value("type").toString(), "sent");
    EXPECT_TRUE(IsoTime(sent)) << lines[0];
    EXPECT_EQ(sent.value("proto").toString(), "tcp");
    EXPECT_EQ(sent.value("peer").toString(), "127.0.0.1");
    EXPECT_EQ(QString::number(sent.value("peer_port").toInt()).toStdString(), device.Port());
    EXPECT_EQ(sent.value("check").toString(), "sum8");
    EXPECT_EQ(sent.value("text").toString(),
              "hi" + QString::fromStdString(device.Got()).left(4).mid(2));
    EXPECT_EQ(QByteArray::fromHex(sent.value("hex").toString().toLatin1()).toStdString(),
              device.Got());

    const QJsonObject got = Json(lines[1]);
    EXPECT_EQ(got.value("type").toString(), "received");
    EXPECT_TRUE(IsoTime(got)) << lines[1];
    EXPECT_EQ(got.value("proto").toString(), "tcp");
    EXPECT_EQ(got.value("peer").toString(), "127.0.0.1");
    EXPECT_EQ(QString::number(got.value("peer_port").toInt()).toStdString(), device.Port());
    EXPECT_GT(got.value("local_port").toInt(), 0);
    EXPECT_EQ(got.value("length").toInt(), 6);
    EXPECT_EQ(got.value("text").toString(), "OK ?");  // as the log shows it
    EXPECT_EQ(got.value("hex").toString(), "4f4b20e40d0a");
    EXPECT_GE(got.value("rtt_us").toInteger(-1), 0) << lines[1];

    // The wait's summary ends the records.
    const QJsonObject summary = Json(lines[2]);
    EXPECT_EQ(summary.value("type").toString(), "summary");
    EXPECT_TRUE(IsoTime(summary)) << lines[2];
    EXPECT_EQ(summary.value("sent").toInteger(), 1);
    EXPECT_EQ(summary.value("answered").toInteger(), 1);
    EXPECT_EQ(summary.value("lost").toInteger(), 0);
    EXPECT_EQ(summary.value("rtt_us").toObject().value("min").toInteger(),
              got.value("rtt_us").toInteger());
}

// Failures are records too, with the socket error number; and "listening"
// comes first with the bound ports.
TEST(Json, ErrorAndListeningRecords) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "json");
    Socket closed = Bound(SOCK_STREAM, Loopback(0));
    const Result refused = RunProgram({"send-tcp", "--to", "127.0.0.1", "--port",
                                       std::to_string(LocalPort(closed)), "--format=json", "x"});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(SplitLines(refused.out).size(), 1u) << refused.out;
    const QJsonObject error = Json(SplitLines(refused.out)[0]);
    EXPECT_EQ(error.value("type").toString(), "error");
    EXPECT_EQ(error.value("code").toInt(), 10061);
    // The window's text without its closing line break, and the cause in English.
    EXPECT_EQ(error.value("message").toString(),
              QStringLiteral("Socket-Fehler # 10061Verbindung abgelehnt."));
    EXPECT_EQ(error.value("reason").toString(), QStringLiteral("connection refused (10061)"));
    EXPECT_EQ(error.value("peer").toString(), "127.0.0.1");
    EXPECT_EQ(error.value("port").toInt(), LocalPort(closed));
    EXPECT_TRUE(IsoTime(error));

    Child child({"listen", "--port", "0", "--format", "json", "--count", "2"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(child.WaitForOutLines(1));
    const QJsonObject listening = Json(SplitLines(child.Out())[0]);
    EXPECT_EQ(listening.value("type").toString(), "listening");
    // Each socket says what it is.
    const QJsonArray sockets = listening.value("ports").toArray();
    ASSERT_FALSE(sockets.isEmpty()) << SplitLines(child.Out())[0];
    const QJsonObject first = sockets.first().toObject();
    EXPECT_EQ(first.value("proto").toString(), "udp");
    EXPECT_EQ(first.value("family").toString(), "ipv4");
    EXPECT_EQ(first.value("port").toInt(), ports->udp);
    EXPECT_EQ(sockets.last().toObject().value("proto").toString(), "tcp");
    ASSERT_TRUE(SendDatagram(ports->udp, "a\"\\\nz"));
    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_EQ(::send(peer.get(), "t\n", 2, 0), 2);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    const std::vector<std::string> lines = SplitLines(child.Out());
    ASSERT_EQ(lines.size(), 3u) << child.Out();
    // The two listeners' threads may log in either order.
    QJsonObject udp = Json(lines[1]), tcp = Json(lines[2]);
    if (udp.value("proto").toString() == "tcp") std::swap(udp, tcp);
    EXPECT_EQ(udp.value("type").toString(), "received");
    EXPECT_EQ(udp.value("proto").toString(), "udp");
    EXPECT_EQ(udp.value("peer").toString(), "127.0.0.1");
    EXPECT_EQ(udp.value("text").toString(), "a\"\\\nz");
    EXPECT_EQ(udp.value("length").toInt(), 5);
    EXPECT_EQ(udp.value("hex").toString(), "61225c0a7a");
    EXPECT_EQ(udp.value("local_port").toInt(), ports->udp);
    EXPECT_GT(udp.value("peer_port").toInt(), 0);
    EXPECT_TRUE(IsoTime(udp));
    EXPECT_EQ(tcp.value("local_port").toInt(), ports->tcp);
    EXPECT_EQ(tcp.value("length").toInt(), 2);
    EXPECT_EQ(tcp.value("proto").toString(), "tcp");
    EXPECT_EQ(tcp.value("text").toString(), "t");
}

// listen ends by itself: after N messages, at a match, or at its time;
// short of what it waited for it exits 3.
struct ListenWaitCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> datagrams;
    int status;
    std::size_t logged;  // messages on standard output
};

const ListenWaitCase kListenWaitCases[] = {
    {"count reached", {"--count", "2"}, {"a", "b"}, 0, 2},
    {"count short", {"--count", "3", "--timeout", "0.5"}, {"a"}, 3, 1},
    {"match", {"--expect", "^b\\d$"}, {"a", "b1"}, 0, 2},
    {"no match", {"--expect", "^z", "--timeout", "0.5"}, {"a"}, 3, 1},
    {"timeout alone", {"--timeout", "0.3"}, {}, 0, 0},
};

class ListenWaitEnd : public ::testing::TestWithParam<ListenWaitCase> {};

TEST_P(ListenWaitEnd, CountExpectAndTimeout) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen waits");
    const ListenWaitCase& c = GetParam();
    std::vector<std::string> args{"listen", "--port", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    for (const std::string& d : c.datagrams) {
        ASSERT_TRUE(SendDatagram(ports->udp, d));
        child.WaitForOutLines(2 * (&d - &c.datagrams[0] + 1), 2000ms);
    }
    EXPECT_EQ(child.Wait(10000ms), c.status) << child.Err();
    EXPECT_EQ(SplitLines(child.Out()).size(), 2 * c.logged) << child.Out();
}

INSTANTIATE_TEST_SUITE_P(ListenWait, ListenWaitEnd, ::testing::ValuesIn(kListenWaitCases),
                         probe::ByName());

// send-udp --wait listens on the port first and sends from it: on loopback
// the tool hears its own datagram, which is no answer and not printed. A
// held port is status 4 and nothing is sent.
TEST(SendUdpWait, ListensOnThePortAndSendsFromIt) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "send-udp --wait");
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    probe = Socket();  // free again for the tool
    Result r = RunProgram({"send-udp", "--to", "127.0.0.1", "--port", port, "--check", "none",
                           "--wait", "300", "--expect", "^hello$", "hello"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Unstamped(r.out), (std::vector<std::string>{"SEND [UDP]: hello"}));
    r = RunProgram({"send-udp", "--to", "127.0.0.1", "--port", port, "--format", "json", "--wait",
                    "300", "hi"});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::vector<std::string> records = SplitLines(r.out);
    ASSERT_EQ(records.size(), 3u) << r.out;
    EXPECT_EQ(Json(records[0]).value("type").toString(), "listening");
    EXPECT_EQ(Json(records[1]).value("type").toString(), "sent");
    EXPECT_EQ(Json(records[2]).value("type").toString(), "summary");
    EXPECT_EQ(Json(records[2]).value("answered").toInteger(-1), 0);
    r = RunProgram(
        {"telegram", "--to", "127.0.0.1", "--port", port, "--wait", "300", "--expect", "^never"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("no answer matched"), std::string::npos) << r.err;

    Socket holder = Bound(SOCK_DGRAM, AnyAddress(0));
    const std::string held = std::to_string(LocalPort(holder));
    Socket device = Bound(SOCK_DGRAM, Loopback(0));
    r = RunProgram({"send-udp", "--to", "127.0.0.1", "--port", held, "--wait", "300", "x"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(r.out, "");
}

// A UDP device in a network namespace of its own (with-device-net.sh), so that
// it can use the same port number as the program, as a real device does.
class UdpDevice {
  public:
    enum class Answer { SendersPort, ToolsPort, TcpToToolsPort, Silent };

    UdpDevice(std::uint16_t port, Answer answer, std::chrono::milliseconds pause) {
        thread_ = std::thread([=, this] {
            // Sockets belong to the namespace of the thread that makes them.
            const int ns = ::open(std::getenv("KALVORANT_DEVICE_NETNS"), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
            ::close(ns);
            Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
            sockaddr_in self = Loopback(port);
            ::inet_pton(AF_INET, "10.200.0.2", &self.sin_addr);
            if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return;
            SetTimeout(s.get(), 8000);
            ready_ = true;
            char buffer[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(s.get(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) return;
            got_.assign(buffer, static_cast<std::size_t>(n));
            senderPort_ = ntohs(from.sin_port);
            std::this_thread::sleep_for(pause);
            sockaddr_in tool = Loopback(port);
            ::inet_pton(AF_INET, "10.200.0.1", &tool.sin_addr);
            if (answer == Answer::SendersPort) {
                ::sendto(s.get(), "PONG", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
            } else if (answer == Answer::ToolsPort) {
                Socket other(::socket(AF_INET, SOCK_DGRAM, 0));
                ::sendto(other.get(), "PONG", 4, 0, reinterpret_cast<sockaddr*>(&tool),
                         sizeof tool);
            } else if (answer == Answer::TcpToToolsPort) {
                Socket c(::socket(AF_INET, SOCK_STREAM, 0));
                SetTimeout(c.get(), 5000);
                if (::connect(c.get(), reinterpret_cast<sockaddr*>(&tool), sizeof tool) == 0)
                    ::send(c.get(), "PONG\n", 5, MSG_NOSIGNAL);
            }
        });
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(10ms);
    }
    ~UdpDevice() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::string& Got() {
        Join();
        return got_;
    }
    std::uint16_t SenderPort() {
        Join();
        return senderPort_;
    }

  private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::string got_;
    std::uint16_t senderPort_ = 0;
};

// send-udp and telegram --wait against a device on another host: the datagram
// leaves from the listening port, so an answer to the sender's port, one to the
// tool's port and one by TCP are all heard; a silent device is status 3.
using Answer = UdpDevice::Answer;
struct DeviceWaitCase {
    const char* name;
    Answer answer;
    std::chrono::milliseconds pause;
    std::vector<std::string> args;
    int status;
    std::string heard;  // the receive line, "" for none
};

const DeviceWaitCase kDeviceWaitCases[] = {
    {"sender's port",
     Answer::SendersPort,
     0ms,
     {"--wait", "60000", "--expect", "PONG", "PING"},
     0,
     "[UDP] 10.200.0.2 -> PONG"},
    {"tool's port",
     Answer::ToolsPort,
     0ms,
     {"--wait", "60000", "--expect", "PONG", "PING"},
     0,
     "[UDP] 10.200.0.2 -> PONG"},
    {"by tcp",
     Answer::TcpToToolsPort,
     0ms,
     {"--wait", "60000", "--expect", "PONG", "PING"},
     0,
     "[TCP] 10.200.0.2 -> PONG"},
    {"slow",
     Answer::SendersPort,
     800ms,
     {"--wait", "60000", "--expect", "^PO", "PING"},
     0,
     "[UDP] 10.200.0.2 -> PONG"},
    {"silent", Answer::Silent, 0ms, {"--wait", "500", "PING"}, 3, ""},
};

class DeviceNetUdpWait : public ::testing::TestWithParam<DeviceWaitCase> {};

TEST_P(DeviceNetUdpWait, UdpWaitHearsTheDeviceWhereverItAnswers) {
    if (!std::getenv("KALVORANT_DEVICE_NETNS"))
        GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(120), "device net");
    const std::vector<std::string> udp{"send-udp", "--to", "10.200.0.2", "--check", "none"};
    const DeviceWaitCase& c = GetParam();
    Socket probe = Bound(SOCK_DGRAM, AnyAddress(0));
    const std::uint16_t port = LocalPort(probe);
    probe = Socket();
    UdpDevice device(port, c.answer, c.pause);
    std::vector<std::string> args = udp;
    args.insert(args.end(), {"--port", std::to_string(port)});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(device.Got(), "PING");
    EXPECT_EQ(device.SenderPort(), port);  // from the listening socket
    std::vector<std::string> expected{"SEND [UDP]: PING"};
    if (!c.heard.empty()) expected.insert(expected.end(), {c.heard, kSeparator});
    EXPECT_EQ(Unstamped(r.out), expected);
}

INSTANTIATE_TEST_SUITE_P(DeviceNet, DeviceNetUdpWait, ::testing::ValuesIn(kDeviceWaitCases),
                         probe::ByName());

// The telegram goes the same way.
TEST(DeviceNet, TelegramWaitHearsTheDevice) {
    if (!std::getenv("KALVORANT_DEVICE_NETNS"))
        GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(120), "device net");
    Socket probe = Bound(SOCK_DGRAM, AnyAddress(0));
    const std::uint16_t port = LocalPort(probe);
    probe = Socket();
    UdpDevice device(port, Answer::SendersPort, 0ms);
    const Result r = RunProgram({"telegram", "--to", "10.200.0.2", "--port", std::to_string(port),
                                 "--wait", "60000", "--expect", "PONG"},
                                15000ms);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(device.Got().rfind("TMSNG 2 3 182007 0 ", 0), 0u) << device.Got();
}

// A stop during a wait ends by the signal after a clean stop: the device
// sees the end of the stream.
TEST(SendTcpWait, SigtermEndsByTheSignal) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "send-tcp --wait");
    TcpDevice device("", std::chrono::milliseconds(0), false);
    Child child({"send-tcp", "--to", "127.0.0.1", "--port", device.Port(), "--wait", "60000", "x"});
    ASSERT_TRUE(child.WaitForOutLines(1));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    EXPECT_TRUE(device.SawEnd());
}

// TEXT "-" is standard input without its final line break; --repeat sends
// that many; --hex adds the dump of the bytes on the wire.
TEST(Send, StandardInputRepeatAndHexDump) {
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    Child child({"send-udp", "--to", "127.0.0.1", "--port", port, "--check", "none", "--repeat",
                 "3", "--interval", "5", "--hex", "-"},
                Child::Stdout::Pipe, std::string("line 1\nline\t2\r\n"));
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReceiveDatagram(probe), "line 1\nline\t2");
    const std::vector<std::string> lines = Unstamped(child.Out());
    ASSERT_EQ(lines.size(), 6u) << child.Out();
    // One line per send: the LF inside the text is written as \n.
    EXPECT_EQ(lines[0], "SEND [UDP]: line 1\\nline\t2");
    EXPECT_EQ(lines[1],
              "00000000  6c 69 6e 65 20 31 0a 6c  69 6e 65 09 32           "
              "|line 1.line.2|");

    // A text that is only "-" after "--" is sent as it is.
    const Result dash =
        RunProgram({"send-udp", "--to", "127.0.0.1", "--port", port, "--check", "none", "--", "-"});
    EXPECT_EQ(dash.status, 0);
    EXPECT_EQ(ReceiveDatagram(probe), "-");
}

// On a terminal, control characters from the network are shown escaped; to a
// pipe the line is written as it came.
TEST(Listen, ControlCharactersEscapedOnATerminalOnly) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "terminal");
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(Program(), Program(), "listen", "--port", "0", "--count", "1", nullptr);
        _exit(127);
    }
    // The ports come on standard error, which is the terminal too.
    std::string seen;
    std::optional<ListenPorts> ports;
    const auto readSome = [&] {
        pollfd p{terminal, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        return true;
    };
    while (!(ports = ParseListenPorts(seen)) && readSome()) {
    }
    ASSERT_TRUE(ports) << seen;
    ASSERT_TRUE(SendDatagram(ports->udp,
                             "a\x1b[2Jb\x07"
                             "c"));
    while (readSome()) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_NE(seen.find("[UDP] 127.0.0.1 -> a\\x1b[2Jb\\x07c"), std::string::npos) << seen;
    EXPECT_EQ(seen.find('\x1b'), std::string::npos);

    Child piped({"listen", "--port", "0", "--count", "1"});
    const auto pipedPorts = StartListen(piped);
    ASSERT_TRUE(pipedPorts);
    ASSERT_TRUE(SendDatagram(pipedPorts->udp, "a\x1b[2Jb"));
    EXPECT_EQ(piped.Wait(), 0);
    EXPECT_EQ(Unstamped(piped.Out()).at(0), "[UDP] 127.0.0.1 -> a\x1b[2Jb");
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A host that never answers: inside the private namespace a SYN to a
// non-local address loops back and is dropped. --connect-timeout ends the
// connect (well before the default 21 s, which Wait's bound would not allow),
// and Ctrl+C ends a connect at once, by the signal.
TEST(PrivateNet, ConnectTimeoutAndInterruptedConnect) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    ASSERT_EQ(std::system("ip route replace 10.77.0.0/24 dev lo"), 0);
    probe::Watchdog watchdog(std::chrono::seconds(60), "connect");
    const Result r = RunProgram(
        {"send-tcp", "--to", "10.77.0.2", "--port", "9", "--connect-timeout", "300", "x"}, 8000ms);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Kalvorant-nettest: send-tcp to 10.77.0.2:9: timed out (10060)\n");
    EXPECT_EQ(Unstamped(r.out),
              (std::vector<std::string>{"Error: Socket-Fehler # 10060Zeitüberschreitung bei "
                                        "Verbindung.",
                                        ""}));

    Child child({"send-tcp", "--to", "10.77.0.2", "--port", "9", "x"});
    std::this_thread::sleep_for(300ms);
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(5000ms), 128 + SIGINT);
    EXPECT_EQ(child.Out(), "");
}

// A name server that never answers: in the private namespace its queries
// vanish (a loopback one gets a silent socket on port 53), so the lookup
// would wait out the resolver's retries. Ctrl+C ends the send at once, by
// the signal, with nothing logged, for UDP and TCP alike.
TEST(PrivateNet, InterruptEndsAStuckNameLookup) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    std::vector<net::Socket> silent;
    for (const char* loopback : {"127.0.0.1", "127.0.0.53"}) {
        net::Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        ::inet_pton(AF_INET, loopback, &address.sin_addr);
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            silent.push_back(std::move(socket));
    }
    probe::Watchdog watchdog(std::chrono::seconds(60), "stuck lookup");
    for (const char* command : {"send-udp", "send-tcp"}) {
        SCOPED_TRACE(command);
        Child child({command, "--to", "device.kalvorant-test.example", "--port", "9", "x"});
        std::this_thread::sleep_for(500ms);
        siginfo_t info{};
        if (::waitid(P_PID, child.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == child.Pid())
            GTEST_SKIP() << "name lookups fail at once on this host";
        child.Signal(SIGINT);
        EXPECT_EQ(child.Wait(3000ms), 128 + SIGINT);
        EXPECT_EQ(child.Out(), "");
    }
}

}  // namespace
}  // namespace cli_test
