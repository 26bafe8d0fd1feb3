// Check values on the command line: verified answers in waits, the JSON check record, check-find.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

using namespace std::chrono_literals;

// "123456789" with a right and a wrong CRC-16/MODBUS.
const std::string kRight = "1234567894b37";  // either case is read
// Only the last digit differs, 4B38 for 4B37, so the value is well formed and nothing but a
// comparison with the computed CRC can turn it down.
const std::string kWrong = "1234567894B38";

// A device on its own host (the device namespace of with-device-net.sh) or on
// loopback: answers each request, by UDP or on its TCP connection, with the
// next of its answers.
class Device {
  public:
    // Binding to port 0 lets the system pick a port number, which the constructor then gives up
    // and the thread binds again for the real device. The port and address are set before the
    // thread starts, because the thread reads them through this.
    Device(bool ownHost, bool tcp, std::vector<std::string> answers) {
        Socket probe = Bound(tcp ? SOCK_STREAM : SOCK_DGRAM, AnyAddress(0));
        port_ = LocalPort(probe);
        probe = Socket();
        address_ = ownHost ? "10.200.0.2" : "127.0.0.1";
        // The answers are captured by copy, since the thread goes on using them after the
        // constructor has returned.
        thread_ = std::thread([=, this] {
            if (ownHost) {
                // Sockets belong to the namespace of the thread that makes them.
                const int ns = ::open(std::getenv("KALVORANT_DEVICE_NETNS"), O_RDONLY | O_CLOEXEC);
                // Each early exit in the setup still calls Ready(), so the constructor does not
                // sit out its whole wait; the test then fails because no answer comes.
                if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return Ready();
                ::close(ns);
            }
            Socket s(::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0));
            sockaddr_in self = Loopback(port_);
            ::inet_pton(AF_INET, address_.c_str(), &self.sin_addr);
            if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
                return Ready();
            // Listening starts before Ready(), so a client that connects before the thread reaches
            // accept() is queued and not refused.
            if (tcp) ::listen(s.get(), 1);
            SetTimeout(s.get(), 8000);
            Ready();
            // One round serves one request, and the thread ends after the last answer or at the
            // first failed receive. What the request says is not looked at.
            for (const std::string& answer : answers) {
                char buffer[512];
                sockaddr_in from{};
                // recvfrom() overwrites this with the size of the sender's address, so it is set
                // afresh for each request.
                socklen_t length = sizeof from;
                if (tcp) {
                    Socket peer(::accept(s.get(), nullptr, nullptr));
                    if (peer.get() < 0) return;
                    SetTimeout(peer.get(), 8000);
                    if (::recv(peer.get(), buffer, sizeof buffer, 0) <= 0) return;
                    // On TCP the answer gets a line feed to end it; on UDP the datagram's own end
                    // is enough.
                    const std::string line = answer + "\n";
                    ::send(peer.get(), line.data(), line.size(), MSG_NOSIGNAL);
                    continue;  // closes the connection after its answer
                }
                if (::recvfrom(s.get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &length) <= 0)
                    return;
                ::sendto(s.get(), answer.data(), answer.size(), 0,
                         reinterpret_cast<sockaddr*>(&from), length);
            }
        });
        // Polls for up to 500 times 10 ms, about 5 s, then goes on even if the thread never
        // reported.
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(10ms);
    }
    // The thread uses this object's members, so it must be over before they go; destroying a
    // std::thread that is still joinable would also end the whole test process.
    ~Device() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Port() const { return std::to_string(port_); }
    const std::string& Address() const { return address_; }

  private:
    void Ready() { ready_ = true; }
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::uint16_t port_ = 0;
    std::string address_;
};

// One run of a send command against a Device. The number of answers is also the number of requests
// sent, and err is a piece of standard error to look for, not the whole of it.
struct WaitCase {
    const char* name;
    bool tcp;
    std::vector<std::string> answers;
    int status;
    std::string err;  // on standard error, "" for nothing said
};

// A wrong answer does not count: with two requests and one right answer the tool reports 1 of 2
// and exits with 3. "4B3" is too short because a 16-bit value takes four hex digits.
const WaitCase kWaitCases[] = {
    {"udp_right", false, {kRight, kRight}, 0, ""},
    {"udp_one_wrong", false, {kRight, kWrong}, 3, "answered 1 of 2 within"},
    {"udp_too_short", false, {kRight, "4B3"}, 3, "answered 1 of 2 within"},
    {"tcp_right", true, {kRight}, 0, ""},
    {"tcp_wrong", true, {kWrong}, 3, "closed by the peer before an answer; 1 answer had a wrong"},
};

// ownHost: the device answers from a namespace of its own.
class CheckWait : public ::testing::TestWithParam<std::tuple<bool, WaitCase>> {};

TEST_P(CheckWait, CountsOnlyAnswersWithARightCheckValue) {
    const auto& [ownHost, c] = GetParam();
    // This has to come before the Device is made, whose thread hands the variable's value straight
    // to open().
    if (ownHost && !std::getenv("KALVORANT_DEVICE_NETNS"))
        GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(120), "check wait");
    Device device(ownHost, c.tcp, c.answers);
    std::vector<std::string> args{c.tcp ? "send-tcp" : "send-udp",
                                  "--to",
                                  device.Address(),
                                  "--port",
                                  device.Port(),
                                  "--check",
                                  "none",
                                  "--verify",
                                  "crc-16/modbus",
                                  "--wait",
                                  c.tcp ? "5000" : "1500",
                                  "--repeat",
                                  std::to_string(c.answers.size())};
    // Each request its own answer before the next goes out: an answer
    // belongs to the latest request.
    if (c.answers.size() > 1) args.insert(args.end(), {"--interval", "300"});
    // On loopback the device has the port: the tool listens on another.
    if (!ownHost && !c.tcp) args.insert(args.end(), {"--local-port", "0"});
    args.push_back("PING");
    // A run that is still going after 15 s is killed and gives status -1, which no row expects.
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    // A good run may still write other things to standard error, so only the complaint about a
    // check value is ruled out.
    if (c.err.empty()) {
        EXPECT_EQ(r.err.find("wrong check value"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Every answer is printed, a wrong one with its notice after it.
    const std::vector<std::string> lines = Unstamped(r.out);
    // Each failing row holds exactly one bad answer, so one notice is expected there and none in
    // the rows that exit with 0.
    std::size_t notices = 0;
    for (const std::string& line : lines) notices += line.rfind("Check: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(notices, c.status == 0 ? 0u : 1u) << r.out;
    const std::string wrongNotice =
        "Check: wrong CRC-16/MODBUS from " + device.Address() + ": got 4B38, computed 4B37";
    // The wrong answer stands last in its rows, so back() finds it. The row with the short answer
    // must give a notice too, but its wording is not pinned.
    if (c.answers.back() == kWrong) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), wrongNotice), lines.end()) << r.out;
    }
}

// Both suites below use the same row names; the prefixes Loopback and DeviceNet keep the full test
// names apart.
std::string WaitRowName(const ::testing::TestParamInfo<std::tuple<bool, WaitCase>>& info) {
    return std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Loopback, CheckWait,
                         ::testing::Combine(::testing::Values(false),
                                            ::testing::ValuesIn(kWaitCases)),
                         WaitRowName);
INSTANTIATE_TEST_SUITE_P(DeviceNet, CheckWait,
                         ::testing::Combine(::testing::Values(true),
                                            ::testing::ValuesIn(kWaitCases)),
                         WaitRowName);

// A line that is not a JSON object gives an empty object, whose "type" reads as an empty string,
// so callers simply pass over it.
QJsonObject Json(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// listen --verify: every received record says what its check found, in either form.
TEST(CheckListen, JsonRecordsCarryTheCheck) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "check listen");
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    const std::string port = std::to_string(LocalPort(probe));
    probe = Socket();
    Child child({"listen", "--port", port, "--count", "2", "--format", "json", "--verify",
                 "CRC-16/MODBUS", "--check-as", "le", "-q"});
    // A datagram sent before the port is bound would be lost, and the child would then wait in
    // vain for its count of 2.
    ASSERT_TRUE(child.WaitForOutLines(1));  // the listening record
    Socket sender(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = Loopback(static_cast<std::uint16_t>(std::stoi(port)));
    // The length 8 is needed because the frames contain zero bytes: without it the string would
    // end after \x01\x03. The CRC 0x0A84 travels low byte first as 84 0A; the second frame has the
    // two bytes swapped.
    for (const std::string& frame : {std::string("\x01\x03\x00\x00\x00\x01\x84\x0A", 8),
                                     std::string("\x01\x03\x00\x00\x00\x01\x0A\x84", 8)}) {
        ::sendto(sender.get(), frame.data(), frame.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    std::vector<QJsonObject> checks;
    for (const std::string& line : SplitLines(child.Out())) {
        const QJsonObject record = Json(line);
        if (record.value("type").toString() == "received")
            checks.push_back(record.value("check").toObject());
    }
    ASSERT_EQ(checks.size(), 2u) << child.Out();
    // "got" is the value after the little-endian reading, not the bytes as sent: 84 0A shows as
    // 0A84, and the swapped 0A 84 as 840A.
    EXPECT_EQ(checks[0],
              (QJsonObject{
                  {"kind", "crc-16/modbus"}, {"ok", true}, {"got", "0A84"}, {"computed", "0A84"}}));
    EXPECT_EQ(
        checks[1],
        (QJsonObject{
            {"kind", "crc-16/modbus"}, {"ok", false}, {"got", "840A"}, {"computed", "0A84"}}));
}

struct FindCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
};

// In "none_fits" the first frame alone would match crc-16/modbus in hex, but the second is off by
// one digit, so nothing is printed and the status is 3. The malformed escape gives 2 instead.
const FindCase kFindCases[] = {
    {"modbus_rtu",
     {"--bytes", "\\x01\\x03\\x00\\x00\\x00\\x01\\x84\\x0A",
      "\\x11\\x03\\x00\\x6B\\x00\\x03\\x76\\x87"},
     0,
     "crc-16/modbus le\n"},
    {"check_value_as_text", {"1234567894B37", "abc5749"}, 0, "crc-16/modbus hex\n"},
    {"none_fits", {"1234567894B37", "1234567894B38"}, 3, ""},
    {"bad_escape", {"--bytes", "\\q"}, 2, ""},
};

class CheckFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(CheckFind, PrintsWhatFitsEveryFrame) {
    std::vector<std::string> args{"check-find"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Result r = RunProgram(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    // The whole output is compared, so an additional kind reported as fitting would fail the row
    // as well.
    EXPECT_EQ(r.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cli, CheckFind, ::testing::ValuesIn(kFindCases), probe::ByName());

}  // namespace
}  // namespace cli_test
