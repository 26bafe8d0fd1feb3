// listen --reply under abuse, against the built program on loopback: large
// replies to small requests, a flood of a slow expression, bad rules files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

std::optional<std::string> AwaitDatagram(const Socket& s, int ms) {
    pollfd one{s.get(), POLLIN, 0};
    if (::poll(&one, 1, ms) <= 0) return std::nullopt;
    std::string buffer(65536, '\0');
    const ssize_t n = ::recv(s.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

void SendTo(const Socket& s, std::uint16_t port, const std::string& text) {
    const sockaddr_in tool = Loopback(port);
    ::sendto(s.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&tool),
             sizeof tool);
}

// Options that cannot be used stop the command before anything is bound.
struct BadCase {
    const char* name;
    std::vector<std::string> args;
    std::string says;
};

class BadReplyBounds : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadReplyBounds, AreUsageErrors) {
    const BadCase& c = GetParam();
    std::vector<std::string> args{"listen", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = RunProgram(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("listening on"), std::string::npos) << r.err;
    // Never the terminal's escapes, never the whole of a huge rule.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_LT(r.err.size(), 400u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    ListenReply, BadReplyBounds,
    ::testing::Values(
        BadCase{"RulesFromADevice", {"--rules", "/dev/zero"}, "larger than 16 MiB"},
        BadCase{"MaxSizeWithoutRules",
                {"--reply-max-size", "2000"},
                "--reply-max-size needs --reply or --rules"},
        BadCase{"BudgetWithoutRules",
                {"--reply-budget", "10"},
                "--reply-budget needs --reply or --rules"},
        BadCase{"BudgetBytesWithoutRules",
                {"--reply-budget-bytes", "10"},
                "--reply-budget-bytes needs --reply or --rules"},
        BadCase{"MaxSizeAboveADatagram",
                {"--reply", "a", "b", "--reply-max-size", "65508"},
                "--reply-max-size takes a whole number from 1 to 65507"},
        BadCase{"BudgetZero", {"--reply", "a", "b", "--reply-budget", "0"}, "--reply-budget"},
        BadCase{"EscapesInAnExpression",
                {"--reply", "\x1b[2J(", "x"},
                "--reply: \"\\x1B[2J(\" is not a valid regular expression"},
        BadCase{"HugeExpression",
                {"--reply", std::string(100000, '(') + "\x1b", "x"},
                "--reply: \"" + std::string(60, '(') + "...\" is not a valid"}),
    probe::ByName());

// A 43-byte request to a rule with a 65,000-character reply: by default
// nothing goes back and a notice names the rule; the user can allow it.
struct AmplifyCase {
    const char* name;
    std::vector<std::string> extra;
    bool answered;
};

class Amplification : public ::testing::TestWithParam<AmplifyCase> {};

TEST_P(Amplification, LargeUdpRepliesNeedLeave) {
    const AmplifyCase& c = GetParam();
    probe::Watchdog watchdog(std::chrono::seconds(60), "amplification");
    std::vector<std::string> args{
        "listen",  "--port", "0",         "--reply", "^GET", std::string(65000, 'x'),
        "--check", "none",   "--timeout", "30"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    Socket device = Bound(SOCK_DGRAM, Loopback(0));
    SendTo(device, ports->udp, "GET /status HTTP/1.0 0123456789 0123456789");
    if (c.answered) {
        const auto reply = AwaitDatagram(device, 10000);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), 65000u);
    } else {
        // The notice comes within its second; by then a reply would have come.
        ASSERT_TRUE(child.ReadUntil([&] {
            return child.Out().find(
                       "Replies not sent: 1 of reply rule 1, 65000 bytes by UDP "
                       "(more than 1472;") != std::string::npos;
        })) << child.Out();
        EXPECT_FALSE(AwaitDatagram(device, 0));
        EXPECT_EQ(child.Out().find("REPLY [UDP]"), std::string::npos);
    }
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
}

INSTANTIATE_TEST_SUITE_P(
    ListenReply, Amplification,
    ::testing::Values(AmplifyCase{"NotSentByDefault", {}, false},
                      AmplifyCase{"AllowedByTheRun", {"--reply-max-size", "65507"}, true}),
    probe::ByName());

// One client floods datagrams that make an expression backtrack without end;
// another's PING still gets its PONG, and the log names the rule that gave up.
TEST(ListenReply, SlowExpressionFloodLeavesOthersAnswered) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "slow expression flood");
    Child child({"listen", "--port", "0", "--reply", "(a|aa)+c|b$", "SLOW", "--reply", "^PING",
                 "PONG", "--check", "none", "--timeout", "60"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    // Without the bound one of these datagrams would hold the listener for
    // seconds, so a thousand a second show it well within what even a
    // sanitizer's build of the tool logs and answers.
    std::thread flood([&] {
        Socket attacker = Bound(SOCK_DGRAM, Loopback(0));
        const std::string killer = std::string(39, 'a') + "b";
        while (flooding) {
            SendTo(attacker, ports->udp, killer);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The flood ends whatever the checks below find.
    struct StopFlood {
        std::atomic<bool>& flooding;
        std::thread& flood;
        ~StopFlood() {
            flooding = false;
            if (flood.joinable()) flood.join();
        }
    } stopFlood{flooding, flood};
    Socket client = Bound(SOCK_DGRAM, Loopback(0));
    std::vector<double> roundTrips;
    for (int i = 0; i < 20; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SendTo(client, ports->udp, "PING");
        const auto reply = AwaitDatagram(client, 10000);
        ASSERT_TRUE(reply) << "no PONG during the flood";
        EXPECT_EQ(*reply, "PONG");
        roundTrips.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    flooding = false;
    if (flood.joinable()) flood.join();
    ASSERT_TRUE(child.ReadUntil([&] {
        return child.Out().find("Reply rule 1 skipped for ") != std::string::npos;
    })) << child.Out().substr(0, 2000);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    std::sort(roundTrips.begin(), roundTrips.end());
    // For the record, not a pass mark: the median and worst round trip.
    std::printf("PING during a flood of %d datagrams: round trip median %.2f ms, worst %.2f ms\n",
                sent.load(), roundTrips[roundTrips.size() / 2], roundTrips.back());
}

// A datagram whose source was forged to one that cannot have asked (the
// link's broadcast address, a source port of 0) gets no reply, counted in a
// notice; the device that really asks next is answered. Sent from the device's
// own namespace (with-device-net.sh) through a raw socket, as a forger would.
TEST(DeviceNet, ForgedSourcesThatCannotHaveAskedGetNoReply) {
    const char* deviceNet = std::getenv("KALVORANT_DEVICE_NETNS");
    if (!deviceNet) GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(60), "forged sources");
    Child child({"listen", "--port", "0", "--reply", "^ASK", "ANSWER", "--check", "none",
                 "--timeout", "30", "--expect", "^ASK real"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    std::optional<std::string> answer;
    std::string failed;
    std::thread device([&] {
        const int ns = ::open(deviceNet, O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            failed = "cannot enter the device's namespace";
            return;
        }
        ::close(ns);
        // The kernel fills in the IP header's checksum; a UDP checksum of 0 is none.
        Socket raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW));
        if (raw.get() < 0) {
            failed = "no raw socket";
            return;
        }
        const auto forge = [&](const char* source, std::uint16_t sourcePort) {
            const std::string text = "ASK forged";
            std::string packet(sizeof(iphdr) + sizeof(udphdr) + text.size(), '\0');
            auto* ip = reinterpret_cast<iphdr*>(packet.data());
            ip->version = 4;
            ip->ihl = 5;
            ip->ttl = 64;
            ip->protocol = IPPROTO_UDP;
            ip->tot_len = htons(static_cast<std::uint16_t>(packet.size()));
            ::inet_pton(AF_INET, source, &ip->saddr);
            ::inet_pton(AF_INET, "10.200.0.1", &ip->daddr);
            auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
            udp->source = htons(sourcePort);
            udp->dest = htons(ports->udp);
            udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + text.size()));
            std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), text.data(), text.size());
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = ip->daddr;
            ::sendto(raw.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        };
        forge("10.200.0.255", 5555);
        forge("10.200.0.2", 0);
        Socket real(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in self{};
        self.sin_family = AF_INET;
        ::inet_pton(AF_INET, "10.200.0.2", &self.sin_addr);
        if (::bind(real.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
            failed = "cannot bind the device's socket";
            return;
        }
        sockaddr_in tool{};
        tool.sin_family = AF_INET;
        tool.sin_port = htons(ports->udp);
        ::inet_pton(AF_INET, "10.200.0.1", &tool.sin_addr);
        const std::string ask = "ASK real";
        ::sendto(real.get(), ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&tool),
                 sizeof tool);
        answer = AwaitDatagram(real, 10000);
    });
    device.join();
    ASSERT_TRUE(failed.empty()) << failed;
    EXPECT_EQ(answer.value_or("none"), "ANSWER");
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    const std::string out = child.Out();
    // Both forged requests arrived and are logged; neither got a reply.
    EXPECT_NE(out.find("[UDP] 10.200.0.255 -> ASK forged"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '<'), 1) << out;  // the one REPLY line
    EXPECT_NE(out.find("REPLY [UDP] 10.200.0.2:"), std::string::npos) << out;
    EXPECT_NE(out.find("Replies not sent: 2 to sources that cannot have asked"), std::string::npos)
        << out;
}

}  // namespace
}  // namespace cli_test
