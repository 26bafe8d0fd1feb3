// A send's wait that passes only on a real answer, the local port the user
// chooses, and broadcasts that reach devices: the program run as a process,
// devices on loopback or in a namespace of their own (with-device-net.sh).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

const std::string kSeparator(93, '-');

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The receive lines of a run's standard output, timestamps cut off.
std::vector<std::string> ReceiveLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : Unstamped(out))
        if (line.starts_with("[UDP]") || line.starts_with("[TCP]")) lines.push_back(line);
    return lines;
}

sockaddr_in At(const char* address, std::uint16_t port) {
    sockaddr_in a = Loopback(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A free port number (for UDP and TCP alike) in this namespace, below the
// system's range of ports for outgoing connections: there a connection that
// another test opens meanwhile could take it before the program binds it.
std::uint16_t FreePort() {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int tries = 0; tries < 500; ++tries) {
        const auto port = static_cast<std::uint16_t>(below(random));
        const Socket udp = Bound(SOCK_DGRAM, AnyAddress(port));
        const Socket tcp = Bound(SOCK_STREAM, AnyAddress(port));
        if (udp.get() >= 0 && tcp.get() >= 0) return port;
    }
    Socket probe = Bound(SOCK_DGRAM, AnyAddress(0));
    return LocalPort(probe);
}

// A UDP device: bound to address:port, it answers the sender of request n
// (from 1) with answer when answerRequest(n) holds, until no request has come
// for a while or it has seen `requests` of them.
class UdpResponder {
  public:
    UdpResponder(const char* address, std::uint16_t port, std::string answer,
                 std::function<bool(int)> answerRequest, int requests, bool inDevice = false)
        : thread_([=, this] {
              if (inDevice && !EnterDevice()) return;
              Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
              const int one = 1;
              ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
              sockaddr_in self = At(address, port);
              if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
                  ready_ = true;
                  return;
              }
              SetTimeout(s.get(), 3000);
              ready_ = true;
              for (int n = 1; n <= requests; ++n) {
                  char buffer[512];
                  sockaddr_in from{};
                  socklen_t length = sizeof from;
                  const ssize_t got = ::recvfrom(s.get(), buffer, sizeof buffer, 0,
                                                 reinterpret_cast<sockaddr*>(&from), &length);
                  if (got < 0) return;
                  requests_.push_back(std::string(buffer, static_cast<std::size_t>(got)));
                  senderPort_ = ntohs(from.sin_port);
                  if (answerRequest(n))
                      ::sendto(s.get(), answer.data(), answer.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), length);
              }
          }) {
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(10ms);
    }
    ~UdpResponder() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    const std::vector<std::string>& Requests() {
        Join();
        return requests_;
    }
    std::uint16_t SenderPort() {
        Join();
        return senderPort_;
    }

    // Sockets belong to the namespace of the thread that makes them.
    static bool EnterDevice() {
        const int ns = ::open(std::getenv("KALVORANT_DEVICE_NETNS"), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return false;
        const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        return entered;
    }

  private:
    std::atomic<bool> ready_{false};
    std::vector<std::string> requests_;
    std::uint16_t senderPort_ = 0;
    std::thread thread_;
};

// A TCP device on loopback: serves one connection per entry of answers,
// reading the request and then sending the entry ("" sends nothing) and
// closing at once when closeAfter.
class TcpResponder {
  public:
    TcpResponder(std::vector<std::string> answers, bool closeAfter)
        : server_(Bound(SOCK_STREAM, Loopback(0))) {
        ::listen(server_.get(), 8);
        thread_ = std::thread([this, answers, closeAfter] {
            for (const std::string& answer : answers) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                Socket c(::accept(server_.get(), reinterpret_cast<sockaddr*>(&peer), &length));
                if (c.get() < 0) return;
                peerPort_ = ntohs(peer.sin_port);
                SetTimeout(c.get(), 5000);
                char buffer[256];
                if (::recv(c.get(), buffer, sizeof buffer, 0) <= 0) return;
                if (!answer.empty()) ::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
                if (closeAfter) continue;
                std::string rest;
                ReadToEnd(c.get(), rest);
            }
        });
    }
    ~TcpResponder() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Port() const { return std::to_string(LocalPort(server_)); }
    std::uint16_t PeerPort() {
        if (thread_.joinable()) thread_.join();
        return peerPort_;
    }

  private:
    Socket server_;
    std::thread thread_;
    std::uint16_t peerPort_ = 0;
};

// On loopback the tool that listens on the port it sends to hears its own
// datagram: that is no answer. Answers from the target count, matched as the
// log line shows them; nothing listening is a port unreachable.
struct UdpAnswerCase {
    const char* name;
    enum { Nothing, Echo, AnswerFirstOfThree } device;
    std::vector<std::string> args;  // after --port
    int status;
    std::vector<std::string> received;
    std::string err;  // a part of standard error; "" for none at all
};

const UdpAnswerCase kUdpAnswerCases[] = {
    {"OwnDatagramOnTheOwnPort",
     UdpAnswerCase::Nothing,
     {"--wait", "400", "--expect", "^hello$", "hello"},
     3,
     {},
     "no answer matched within 400 ms"},
    {"OwnDatagramNoExpect",
     UdpAnswerCase::Nothing,
     {"--wait", "300", "hello"},
     3,
     {},
     "no answer within 300 ms"},
    {"NothingListensPortUnreachable",
     UdpAnswerCase::Nothing,
     {"--local-port", "0", "--wait", "60000", "hello"},
     1,
     {},
     ": port unreachable"},
    {"AnswerWithCrLfMatchesAsShown",
     UdpAnswerCase::Echo,
     {"--local-port", "0", "--wait", "60000", "--expect", "PONG$", "PING"},
     0,
     {"[UDP] 127.0.0.1 -> PONG"},
     ""},
    {"OneAnswerOfThree",
     UdpAnswerCase::AnswerFirstOfThree,
     {"--local-port", "0", "--repeat", "3", "--wait", "600", "--expect", "PONG", "PING"},
     3,
     {"[UDP] 127.0.0.1 -> PONG"},
     "answered 1 of 3 within 600 ms"},
};

class UdpAnswerWait : public ::testing::TestWithParam<UdpAnswerCase> {};

TEST_P(UdpAnswerWait, OnlyTheTargetsAnswersPassAWait) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "answers");
    const UdpAnswerCase& c = GetParam();
    const std::uint16_t port = FreePort();
    std::optional<UdpResponder> device;
    if (c.device != UdpAnswerCase::Nothing)
        device.emplace(
            "127.0.0.1", port, "PONG\r\n",
            [&c](int n) { return c.device == UdpAnswerCase::Echo || n == 1; },
            c.device == UdpAnswerCase::Echo ? 1 : 3);
    std::vector<std::string> args{"send-udp", "--to",   "127.0.0.1",         "--check",
                                  "none",     "--port", std::to_string(port)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(ReceiveLines(r.out), c.received) << r.out;
    if (c.err.empty())
        EXPECT_EQ(WithoutSummary(r.err), "");
    else
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(AnswerWait, UdpAnswerWait, ::testing::ValuesIn(kUdpAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Over TCP every connection needs its answer; a peer that closes without
// one ends the wait at once.
struct TcpAnswerCase {
    const char* name;
    std::vector<std::string> answers;
    bool closeAfter;
    std::vector<std::string> args;
    int status;
    std::string err;
};

const TcpAnswerCase kTcpAnswerCases[] = {
    {"OneOfThreeAnswered",
     {"PONG\r\n", "", ""},
     false,
     {"--repeat", "3", "--wait", "300", "--expect", "PONG"},
     3,
     "answered 1 of 3 within 300 ms"},
    {"AllThreeAnswered",
     {"PONG\r\n", "PONG\r\n", "PONG\r\n"},
     false,
     {"--repeat", "3", "--wait", "60000", "--expect", "PONG"},
     0,
     ""},
    {"TwoAnswersOnTheFirstConnectionNoneOnTheSecond",
     {"PONG\r\nPONG\r\n", ""},
     false,
     {"--repeat", "2", "--wait", "300", "--expect", "PONG"},
     3,
     "answered 1 of 2 within 300 ms"},
    {"ClosedBeforeAnAnswer",
     {""},
     true,
     {"--wait", "60000", "--expect", "PONG"},
     3,
     "connection closed by the peer before an answer"},
    {"AnswerWithALoneCrMatchesAsShown",
     {"PONG\r"},
     true,
     {"--wait", "60000", "--expect", "PONG$"},
     0,
     ""},
};

class TcpAnswerWait : public ::testing::TestWithParam<TcpAnswerCase> {};

TEST_P(TcpAnswerWait, EveryTcpRequestNeedsItsAnswer) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "tcp answers");
    const TcpAnswerCase& c = GetParam();
    TcpResponder device(c.answers, c.closeAfter);
    std::vector<std::string> args{"send-tcp", "--to",   "127.0.0.1",  "--check",
                                  "none",     "--port", device.Port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("PING");
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
        EXPECT_EQ(WithoutSummary(r.err), "");
    else
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(AnswerWait, TcpAnswerWait, ::testing::ValuesIn(kTcpAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An answer without a line end is printed when the wait ends, stamped with
// the moment it came: before the wait's end, which is at least 4 s after the
// send; its round trip is as short.
TEST(AnswerWait, AnswerStampedWhenItsBytesCame) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "stamp");
    TcpResponder device({"PONG\r"}, false);
    const Result r = RunProgram({"send-tcp", "--to", "127.0.0.1", "--port", device.Port(),
                                 "--check", "none", "--format", "json", "--wait", "4000", "PING"},
                                15000ms);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;  // sent, received, summary
    const auto time = [](const std::string& line) {
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        return QDateTime::fromString(record.value("time").toString(), Qt::ISODateWithMs);
    };
    EXPECT_LT(time(lines[0]).msecsTo(time(lines[1])), 4000) << r.out;
    // Its round trip ends there too.
    const QJsonObject answer =
        QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    EXPECT_LT(answer.value("rtt_us").toInteger(4000000), 4000000) << lines[1];
}

// A row's text with "{port}" and "{chosen}" filled in: free ports are known
// only when the row runs.
std::string Filled(std::string text, std::uint16_t port, std::uint16_t chosen) {
    for (const auto& [mark, value] : {std::pair<std::string, std::uint16_t>{"{port}", port},
                                      std::pair<std::string, std::uint16_t>{"{chosen}", chosen}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), std::to_string(value));
    return text;
}

// The local port: the default listens on the destination port, which a
// simulator on this host holds; the message says why and names the way out,
// --local-port, which sends from (and listens on) the port chosen.
struct LocalPortCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool answered;
};

const LocalPortCase kLocalPortCases[] = {
    {"DefaultPortHeld",
     {"--wait", "300"},
     4,
     "cannot listen on port {port}: the port is in use (by another program, or another run "
     "of this one); --local-port 0 listens on any free port",
     false},
    {"AnyFreePort", {"--local-port", "0", "--wait", "60000", "--expect", "PONG"}, 0, "", true},
    {"AChosenPort",
     {"--local-port", "{chosen}", "--wait", "60000", "--expect", "PONG"},
     0,
     "",
     true},
    {"NoWaitChosenPort", {"--local-port", "{chosen}"}, 0, "", true},
};

class LocalPortChoice : public ::testing::TestWithParam<LocalPortCase> {};

TEST_P(LocalPortChoice, TheUsersChoiceOfTheLocalPort) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "local port");
    const LocalPortCase& c = GetParam();
    // A simulator on this host holds the device's port on another loopback address.
    const std::uint16_t port = FreePort();
    const std::uint16_t chosen = FreePort();
    UdpResponder simulator(
        "127.0.0.2", port, "PONG", [](int) { return true; }, 1);
    std::vector<std::string> args{"send-udp", "--to",   "127.0.0.2",         "--check",
                                  "none",     "--port", std::to_string(port)};
    for (const std::string& arg : c.args) args.push_back(Filled(arg, port, chosen));
    args.push_back("PING");
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
        EXPECT_EQ(WithoutSummary(r.err), "");
    else
        EXPECT_TRUE(Has(r.err, Filled(c.err, port, chosen))) << r.err;
    if (!c.answered) {
        EXPECT_EQ(r.out, "");  // nothing sent
        // The simulator is not left waiting.
        Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
        const sockaddr_in to = At("127.0.0.2", port);
        ::sendto(s.get(), "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return;
    }
    EXPECT_EQ(simulator.Requests(), std::vector<std::string>{"PING"});
    if (c.args[1] != "0") {
        EXPECT_EQ(simulator.SenderPort(), chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(LocalPort, LocalPortChoice, ::testing::ValuesIn(kLocalPortCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Three parallel waits to three devices on one port.
TEST(LocalPort, ParallelWaitsToDevicesOnOnePort) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "parallel waits");
    const std::uint16_t port = FreePort();
    std::vector<std::unique_ptr<UdpResponder>> devices;
    std::vector<std::unique_ptr<Child>> runs;
    for (const char* device : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        devices.push_back(std::make_unique<UdpResponder>(
            device, port, std::string("PONG ") + device, [](int) { return true; }, 1));
        runs.push_back(std::make_unique<Child>(std::vector<std::string>{
            "send-udp", "--to", device, "--port", std::to_string(port), "--local-port", "0",
            "--wait", "60000", "--expect", "PONG", "PING"}));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->Wait(15000ms), 0) << runs[i]->Err();
        EXPECT_TRUE(Has(runs[i]->Out(), "-> PONG 127.0.0." + std::to_string(i + 2)))
            << runs[i]->Out();
    }
}

// send-tcp connects from the chosen port.
TEST(LocalPort, SendTcpConnectsFromTheChosenPort) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "tcp local port");
    const std::uint16_t chosen = FreePort();
    TcpResponder tcpDevice({"OK\n"}, true);
    const Result tcp = RunProgram({"send-tcp", "--to", "127.0.0.1", "--port", tcpDevice.Port(),
                                   "--local-port", std::to_string(chosen), "x"});
    EXPECT_EQ(tcp.status, 0) << tcp.err;
    EXPECT_EQ(tcpDevice.PeerPort(), chosen);
}

// A port below 1024 needs privileges: an unprivileged run (a user namespace
// without root) is told so, and --local-port 0 is the way.
TEST(LocalPort, PrivilegedPortSaysWhy) {
    if (std::system("unshare --user true 2>/dev/null") != 0)
        GTEST_SKIP() << "user namespaces not available";
    const std::string command = std::string("unshare --user ") + Program() +
                                " send-udp --to 127.0.0.1 --port 502 --wait 100 x 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = ::pclose(pipe);
    EXPECT_EQ(WEXITSTATUS(status), 4) << output;
    EXPECT_TRUE(Has(output, "cannot listen on port 502: ports below 1024 need privileges"))
        << output;
    EXPECT_TRUE(Has(output, "--local-port 0")) << output;
}

// Devices on a network of their own: the tool at 10.200.0.1, a device at
// 10.200.0.2, no default route.
class DeviceNetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("KALVORANT_DEVICE_NETNS"))
            GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    }
};

template <typename Row>
class DeviceNetRows : public DeviceNetTest, public ::testing::WithParamInterface<Row> {};

// A wait passes only on a real answer: the tool's own broadcast heard back
// is none.
struct SilentCase {
    const char* name;
    std::vector<std::string> args;  // "{port}" is the port of the run
};

const SilentCase kSilentCases[] = {
    {"SendUdpBroadcast",
     {"send-udp", "--broadcast", "--interface", "kal-tool", "--port", "{port}", "--check", "none",
      "--wait", "800", "HELLO"}},
    {"SendUdpBroadcastExpectingItself",
     {"send-udp", "--broadcast", "--interface", "kal-tool", "--port", "{port}", "--check", "none",
      "--wait", "800", "--expect", "HELLO", "HELLO"}},
    {"TelegramBroadcastExpectingItself",
     {"telegram", "--broadcast", "--interface", "kal-tool", "--port", "{port}", "--wait", "800",
      "--expect", "TMSNG"}},
    {"DirectedBroadcast",
     {"send-udp", "--to", "10.200.0.255", "--port", "{port}", "--wait", "800", "HELLO"}},
};

using DeviceNetSilence = DeviceNetRows<SilentCase>;

TEST_P(DeviceNetSilence, OwnBroadcastsAreNoAnswer) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "device answers");
    const std::uint16_t port = FreePort();
    std::vector<std::string> args;
    for (const std::string& arg : GetParam().args) args.push_back(Filled(arg, port, 0));
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(ReceiveLines(r.out), std::vector<std::string>{}) << r.out;
}

INSTANTIATE_TEST_SUITE_P(DeviceNet, DeviceNetSilence, ::testing::ValuesIn(kSilentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that broadcasts "PONG status" is traffic, not the answer of a
// host that does not exist.
TEST_F(DeviceNetTest, OtherHostsAreNoAnswer) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "device answers");
    const std::uint16_t port = FreePort();
    const std::string p = std::to_string(port);
    std::atomic<bool> stop{false};
    std::thread beacon([&] {
        if (!UdpResponder::EnterDevice()) return;
        Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
        const int one = 1;
        ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        const sockaddr_in all = At("10.200.0.255", port);
        while (!stop) {
            ::sendto(s.get(), "PONG status", 11, 0, reinterpret_cast<const sockaddr*>(&all),
                     sizeof all);
            std::this_thread::sleep_for(100ms);
        }
    });
    const Result r = RunProgram({"send-udp", "--to", "10.200.0.99", "--port", p, "--wait", "1000",
                                 "--expect", "^PONG", "PING"},
                                15000ms);
    stop = true;
    beacon.join();
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_FALSE(ReceiveLines(r.out).empty()) << r.out;  // printed, as traffic
    EXPECT_TRUE(Has(r.err, "no answer matched")) << r.err;
}

// Broadcasts reach the devices: a directed broadcast from any socket of the
// command line, 255.255.255.255 out of --interface without a route.
struct BroadcastCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
    bool reached;
};

const BroadcastCase kBroadcastCases[] = {
    {"DirectedBroadcastDiscovery",
     {"--to", "10.200.0.255", "--wait", "1500", "DISCOVER"},
     0,
     "",
     true},
    {"DirectedBroadcastNoWait", {"--to", "10.200.0.255", "DISCOVER"}, 0, "", true},
    {"AllHostsOutOfTheInterface",
     {"--broadcast", "--interface", "kal-tool", "--wait", "1500", "--expect", "PONG", "DISCOVER"},
     0,
     "",
     true},
    {"AllHostsWithoutARoute", {"--broadcast", "DISCOVER"}, 1, "network unreachable (10051)", false},
    {"NoSuchInterface",
     {"--broadcast", "--interface", "nosuch0", "DISCOVER"},
     2,
     "no network interface \"nosuch0\"",
     false},
};

using DeviceNetBroadcast = DeviceNetRows<BroadcastCase>;

TEST_P(DeviceNetBroadcast, BroadcastsReachTheDevice) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "broadcasts");
    const BroadcastCase& c = GetParam();
    const std::uint16_t port = FreePort();
    UdpResponder device(
        "0.0.0.0", port, "PONG", [](int) { return true; }, 1, true);
    std::vector<std::string> args{"send-udp", "--port", std::to_string(port), "--check", "none"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
        EXPECT_EQ(WithoutSummary(r.err), "");
    else
        EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    if (!c.reached) {
        // The device is not left waiting for what never came.
        const std::vector<std::string> unblock{
            "send-udp",           "--to",    "10.200.0.2", "--port",
            std::to_string(port), "--check", "none",       "x"};
        RunProgram(unblock);
        return;
    }
    EXPECT_EQ(device.Requests(), std::vector<std::string>{"DISCOVER"});
    if (Has(c.name, "Discovery")) {
        EXPECT_EQ(ReceiveLines(r.out), (std::vector<std::string>{"[UDP] 10.200.0.2 -> PONG"}))
            << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceNet, DeviceNetBroadcast, ::testing::ValuesIn(kBroadcastCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cli_test
