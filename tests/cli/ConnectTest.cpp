// connect: a conversation on one kept TCP connection, the program run as a
// process against a device on loopback.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

// A device that takes one connection and answers each line it reads.
class LineDevice {
  public:
    enum class Manner {
        AtOnce,        // "re: LINE" CR LF at once
        Late,          // the same, 1.5 s later
        ByeAndClose,   // "BYE" CR LF to the first line, then closes its side
        NoLineEnd,     // "re: LINE" without a line end, to the first line
        CrLines,       // "re: LINE" CR at once
        RestAndClose,  // "re: LINE" without a line end to the first line, then closes its side
        Silent,        // reads and never answers
        Greets,        // "HELLO" CR LF on connect, then as Silent
    };

    explicit LineDevice(Manner manner) : server_(Bound(SOCK_STREAM, Loopback(0))) {
        ::listen(server_.get(), 1);
        thread_ = std::thread([this, manner] {
            Socket c(::accept(server_.get(), nullptr, nullptr));
            if (c.get() < 0) return;
            SetTimeout(c.get(), 8000);
            if (manner == Manner::Greets) ::send(c.get(), "HELLO\r\n", 7, MSG_NOSIGNAL);
            std::string pending;
            bool answered = false;
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(c.get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                received_.append(buffer, static_cast<std::size_t>(n));
                pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, lf);
                    pending.erase(0, lf + 1);
                    if (!line.empty() && line.back() == '\r') line.pop_back();
                    if (answered && manner != Manner::AtOnce && manner != Manner::Late &&
                        manner != Manner::CrLines)
                        continue;
                    answered = true;
                    std::string answer;
                    switch (manner) {
                        case Manner::AtOnce:
                            answer = "re: " + line + "\r\n";
                            break;
                        case Manner::Late:
                            std::this_thread::sleep_for(1500ms);
                            answer = "re: " + line + "\r\n";
                            break;
                        case Manner::ByeAndClose:
                            answer = "BYE\r\n";
                            break;
                        case Manner::NoLineEnd:
                        case Manner::RestAndClose:
                            answer = "re: " + line;
                            break;
                        case Manner::CrLines:
                            answer = "re: " + line + "\r";
                            break;
                        case Manner::Silent:
                        case Manner::Greets:
                            break;
                    }
                    ::send(c.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
                    if (manner == Manner::ByeAndClose || manner == Manner::RestAndClose)
                        ::shutdown(c.get(), SHUT_WR);
                }
            }
        });
    }
    ~LineDevice() { Join(); }
    std::string Port() const { return std::to_string(LocalPort(server_)); }
    // What the device read, once the connection has ended.
    const std::string& Received() {
        Join();
        return received_;
    }

  private:
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

    Socket server_;
    std::string received_;
    std::thread thread_;
};

// The SEND and received lines of standard output, timestamps cut off; every
// one of them stamped.
std::vector<std::string> Conversation(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(out)) {
        const std::string bare = Unstamped(line).front();
        if (bare.starts_with("SEND [TCP]") || bare.starts_with("[TCP]")) {
            EXPECT_TRUE(Stamped(line)) << line;
            lines.push_back(bare);
        }
    }
    return lines;
}

using Manner = LineDevice::Manner;
struct ConversationCase {
    const char* name;
    Manner manner;
    std::string input;
    std::vector<std::string> args;  // after --to and --port
    bool inputStaysOpen;
    int status;
    std::vector<std::string> lines;  // SEND and received, in order
    std::string wire;                // what the device read; "" to skip
    std::string err;                 // a part of standard error; "" for none at all
    std::string notice = {};         // a line standard output has too
};

const ConversationCase kConversationCases[] = {
    {"answers at once, each line in turn",
     Manner::AtOnce,
     "PING 1\nPING 2\r\nPING 3",
     {"--check", "none", "-q"},
     false,
     0,
     {"SEND [TCP]: PING 1", "SEND [TCP]: PING 2", "SEND [TCP]: PING 3",
      "[TCP] 127.0.0.1 -> re: PING 1", "[TCP] 127.0.0.1 -> re: PING 2",
      "[TCP] 127.0.0.1 -> re: PING 3"},
     "PING 1\r\nPING 2\r\nPING 3\r\n",
     ""},
    {"check value and line end as send-tcp",
     Manner::AtOnce,
     "A\n",
     {"--check", "sum8", "--eol", "lf", "-q"},
     false,
     0,
     {"SEND [TCP]: A41", "[TCP] 127.0.0.1 -> re: A41"},
     "A41\n",
     ""},
    {"exact bytes per line; a bad escape is said and the rest still goes",
     Manner::AtOnce,
     "X\\q\nB\\x41\n",
     {"--check", "none", "--bytes", "--eol", "none", "-q"},
     false,
     2,
     {"SEND [TCP]: BA"},
     "BA",
     "line 1 not sent"},
    {"a late answer within --wait",
     Manner::Late,
     "PING\n",
     {"--check", "none", "--wait", "4000", "-q"},
     false,
     0,
     {"SEND [TCP]: PING", "[TCP] 127.0.0.1 -> re: PING"},
     "",
     ""},
    {"a late answer after --wait is no match",
     Manner::Late,
     "PING\n",
     {"--check", "none", "--wait", "200", "--expect", "re:", "-q"},
     false,
     3,
     {"SEND [TCP]: PING"},
     "",
     "no answer matched"},
    {"--expect ends at the first match, input still open",
     Manner::AtOnce,
     "PING\n",
     {"--check", "none", "--expect", "^re: PING$", "-q"},
     true,
     0,
     {"SEND [TCP]: PING", "[TCP] 127.0.0.1 -> re: PING"},
     "PING\r\n",
     ""},
    {"--expect matches a greeting before any line",
     Manner::Greets,
     "",
     {"--check", "none", "--expect", "^HELLO$", "-q"},
     true,
     0,
     {"[TCP] 127.0.0.1 -> HELLO"},
     "",
     ""},
    {"a device that never answers: --expect unmet",
     Manner::Silent,
     "PING\n",
     {"--check", "none", "--wait", "200", "--expect", "re:", "-q"},
     false,
     3,
     {"SEND [TCP]: PING"},
     "PING\r\n",
     "no answer matched"},
    {"the device closes after all input was sent",
     Manner::ByeAndClose,
     "QUIT\n",
     {"--check", "none", "--wait", "60000", "-q"},
     false,
     0,
     {"SEND [TCP]: QUIT", "[TCP] 127.0.0.1 -> BYE"},
     "QUIT\r\n",
     ""},
    {"the device closes while input is still open",
     Manner::ByeAndClose,
     "QUIT\n",
     {"--check", "none", "-q"},
     true,
     3,
     {"SEND [TCP]: QUIT", "[TCP] 127.0.0.1 -> BYE"},
     "",
     "connection closed by the peer before standard input ended"},
    {"an answer without a line end is printed at the end",
     Manner::NoLineEnd,
     "PING\n",
     {"--check", "none", "--wait", "300", "-q"},
     false,
     0,
     {"SEND [TCP]: PING", "[TCP] 127.0.0.1 -> re: PING"},
     "",
     ""},
    {"one without a line end as the device closes gets the notice",
     Manner::RestAndClose,
     "PING\n",
     {"--check", "none", "--wait", "60000", "-q"},
     false,
     0,
     {"SEND [TCP]: PING", "[TCP] 127.0.0.1 -> re: PING"},
     "",
     "",
     "Missing line end: 8 bytes from 127.0.0.1 (TCP connection ended)"},
    {"CR-ended answers one by one with --line-end cr",
     Manner::CrLines,
     "PING 1\nPING 2\n",
     {"--check", "none", "--line-end", "cr", "--expect", "^re: PING 2$", "-q"},
     true,
     0,
     {"SEND [TCP]: PING 1", "SEND [TCP]: PING 2", "[TCP] 127.0.0.1 -> re: PING 1",
      "[TCP] 127.0.0.1 -> re: PING 2"},
     "PING 1\r\nPING 2\r\n",
     ""},
};

class ConnectConversation : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(ConnectConversation, ConversationWithADevice) {
    probe::Watchdog watchdog(std::chrono::seconds(180), "connect");
    const ConversationCase& c = GetParam();
    LineDevice device(c.manner);
    std::vector<std::string> args{"connect", "--to", "127.0.0.1", "--port", device.Port()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args, Child::Stdout::Pipe, c.input, {}, c.inputStaysOpen);
    EXPECT_EQ(child.Wait(20000ms), c.status) << child.Err();
    EXPECT_EQ(Conversation(child.Out()), c.lines) << child.Out();
    if (c.err.empty()) {
        EXPECT_EQ(child.Err(), "");
    } else {
        EXPECT_NE(child.Err().find(c.err), std::string::npos) << child.Err();
    }
    if (!c.wire.empty()) {
        EXPECT_EQ(device.Received(), c.wire);
    }
    if (!c.notice.empty()) {
        const std::vector<std::string> out = Unstamped(child.Out());
        EXPECT_NE(std::find(out.begin(), out.end(), c.notice), out.end()) << child.Out();
    }
}

INSTANTIATE_TEST_SUITE_P(Connect, ConnectConversation, ::testing::ValuesIn(kConversationCases),
                         probe::ByName());

// Without a device there is nothing to talk to: a failed send, said once.
TEST(Connect, NothingListens) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "connect refused");
    std::uint16_t port = 0;
    {
        Socket probe = Bound(SOCK_STREAM, Loopback(0));
        port = LocalPort(probe);
    }
    Child child({"connect", "--to", "127.0.0.1", "--port", std::to_string(port)},
                Child::Stdout::Pipe, std::string("PING\n"));
    EXPECT_EQ(child.Wait(15000ms), 1) << child.Err();
    EXPECT_NE(child.Err().find("connect to 127.0.0.1:" + std::to_string(port) + ": "),
              std::string::npos)
        << child.Err();
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// Sets a TCP buffer bound of this network namespace (the test's own).
bool SetTcpBuffers(const char* which, const char* values) {
    FILE* file = std::fopen(which, "w");
    if (!file) return false;
    const bool written = std::fputs(values, file) >= 0;
    return std::fclose(file) == 0 && written;
}

}  // namespace

// A device that answers as it reads (an echo) while standard input brings
// more than the connection's buffers hold: the program reads the answers
// while a line waits for room, so neither end waits on the other for ever.
// Small TCP buffers make that happen with little data; they are set in the
// network namespace the test runs in, never on the host.
TEST(DeviceNetConnect, EchoingDeviceAndMoreInputThanTheBuffersHold) {
    if (!std::getenv("KALVORANT_DEVICE_NETNS")) GTEST_SKIP() << "needs a namespace of its own";
    ASSERT_TRUE(SetTcpBuffers("/proc/sys/net/ipv4/tcp_rmem", "4096 16384 65536"));
    ASSERT_TRUE(SetTcpBuffers("/proc/sys/net/ipv4/tcp_wmem", "4096 16384 65536"));
    probe::Watchdog watchdog(std::chrono::seconds(120), "connect echo");

    Socket server = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(server.get(), 1), 0);
    std::thread device([&] {
        Socket c(::accept(server.get(), nullptr, nullptr));
        if (c.get() < 0) return;
        SetTimeout(c.get(), 30000);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(c.get(), buffer, sizeof buffer, 0)) > 0;)
            if (::send(c.get(), buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    });
    // Lines far longer than the buffers: each is written at once.
    constexpr int kLines = 8;
    const std::string line(256 * 1024, 'x');
    std::string input;
    for (int i = 0; i < kLines; ++i) input += line + "\n";
    Child child({"connect", "--to", "127.0.0.1", "--port", std::to_string(LocalPort(server)),
                 "--check", "none", "--wait", "2000", "-q"},
                Child::Stdout::Pipe, input);
    EXPECT_EQ(child.Wait(100000ms), 0) << child.Err();
    ::shutdown(server.get(), SHUT_RDWR);
    device.join();
    // Each answer comes in pieces of the longest line the log takes; the
    // lines are read by hand (a regular expression recurses per character).
    std::size_t echoed = 0;
    const std::string prefix = " - [TCP] 127.0.0.1 -> ";
    for (const std::string& answer : SplitLines(child.Out()))
        if (answer.find(prefix) == 12) echoed += answer.size() - 12 - prefix.size();
    EXPECT_EQ(echoed, kLines * line.size());
}

}  // namespace cli_test
