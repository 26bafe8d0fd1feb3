// Multicast between the tool and a device in a namespace of its own: what a
// member receives of the tool's sends, and what the tool receives of a group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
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

// Null when the variable is unset. The fixture's SetUp skips the test in that case, so EnterDevice
// and the nsenter command only ever run with a path in hand.
const char* DeviceNet() {
    return std::getenv("KALVORANT_DEVICE_NETNS");
}

// Runs on the calling thread from now on in the device's namespace.
bool EnterDevice() {
    const int ns = ::open(DeviceNet(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return false;
    // setns with CLONE_NEWNET moves the calling thread alone, so Member and GroupSender each call
    // this on a thread of their own. The test's thread, and the programs it starts, stay in the
    // tool's namespace. A socket belongs to the namespace it was created in, so this has to come
    // before socket().
    const bool entered = ::setns(ns, CLONE_NEWNET) == 0;
    ::close(ns);
    return entered;
}

// An address of either family with a port, from its text.
struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_INET;
};

Target TargetOf(const std::string& host, std::uint16_t port) {
    Target t;
    if (host.find(':') != std::string::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(t.address);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        ::inet_pton(AF_INET6, host.c_str(), &six.sin6_addr);
        t.length = sizeof six;
        t.family = AF_INET6;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(t.address);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &four.sin_addr);
        t.length = sizeof four;
    }
    return t;
}

// A free UDP port of the tool's namespace.
std::uint16_t FreePort() {
    // The number has to be known before either side starts, because the device's thread and the
    // tool's command line must be given the same one.
    Socket probe = Bound(SOCK_DGRAM, AnyAddress(0));
    return LocalPort(probe);
}

// A receiver on the device's side: a member of group on kal-device (none:
// the device's own address), taking one datagram and the hops it had left.
class Member {
  public:
    // Returns once the device's thread has joined and is about to receive, since a group datagram
    // sent before the join would be lost. Failure to enter the namespace or to bind also sets
    // ready_, so the wait ends early; Got() is then empty and Hops() -1, which no row expects.
    Member(const std::string& group, std::uint16_t port) {
        // Group and port are captured by value because the thread outlives the constructor's
        // references. It starts in the constructor's body, when the members declared after thread_
        // are already initialised.
        thread_ = std::thread([=, this] {
            if (!EnterDevice()) return ready_.store(true);
            const bool six = group.find(':') != std::string::npos;
            const int family = six ? AF_INET6 : AF_INET;
            Socket s(::socket(family, SOCK_DGRAM, 0));
            const int one = 1;
            ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            Target self = TargetOf(six ? "::" : "0.0.0.0", port);
            if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self.address), self.length) != 0)
                return ready_.store(true);
            // Interface names and indexes belong to a namespace, so the lookup works only after
            // EnterDevice.
            const unsigned index = ::if_nametoindex("kal-device");
            if (six) {
                ipv6_mreq join{};
                ::inet_pton(AF_INET6, group.c_str(), &join.ipv6mr_multiaddr);
                join.ipv6mr_interface = index;
                ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join);
                ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &one, sizeof one);
            } else {
                // An empty group has no colon and so takes the IPv4 path. Without a join, the
                // wildcard bind still receives what is sent to the device's own address.
                if (!group.empty()) {
                    ip_mreqn join{};
                    ::inet_pton(AF_INET, group.c_str(), &join.imr_multiaddr);
                    join.imr_ifindex = static_cast<int>(index);
                    ::setsockopt(s.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
                }
                ::setsockopt(s.get(), IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
            }
            SetTimeout(s.get(), 8000);
            // Set only after the join and the hop options: a datagram that arrived earlier could
            // be missed or come without its hop count.
            ready_ = true;
            char buffer[512];
            iovec io{buffer, sizeof buffer};
            // The CMSG macros read cmsghdr structures in place, so the buffer needs their
            // alignment.
            alignas(cmsghdr) char control[256];
            msghdr header{};
            header.msg_iov = &io;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(s.get(), &header, 0);
            if (n < 0) return;
            got_.assign(buffer, static_cast<std::size_t>(n));
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                // IP_RECVTTL delivers its value as IP_TTL, IPV6_RECVHOPLIMIT as IPV6_HOPLIMIT,
                // both as an int. The veth pair has no router in between, so a datagram sent with
                // --ttl 7 arrives with 7.
                if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
                    (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT))
                    std::memcpy(&hops_, CMSG_DATA(c), sizeof hops_);
            }
        });
        // At most 500 waits of 10 ms, about 5 seconds.
        for (int i = 0; i < 500 && !ready_; ++i) std::this_thread::sleep_for(10ms);
    }
    // Destroying a std::thread that is still joinable ends the process, so the join happens here
    // even if nobody asked for a result.
    ~Member() { Join(); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Joining first means the datagram has been taken or the receive has failed, and makes it
    // sound to read got_ without a lock. Hops() works the same way.
    const std::string& Got() {
        Join();
        return got_;
    }
    int Hops() {
        Join();
        return hops_;
    }

  private:
    std::thread thread_;
    // Atomic because the constructor polls it while the thread runs; got_ and hops_ are read only
    // after the join and need no such care.
    std::atomic<bool> ready_{false};
    std::string got_;
    int hops_ = -1;
};

// The device sends text to the group out of kal-device every 100 ms until it is told to stop.
class GroupSender {
  public:
    // Does not wait for a listener. Datagrams sent before the tool has joined are lost, and the
    // repetition lets a later one arrive.
    GroupSender(const std::string& group, std::uint16_t port, std::string text) {
        thread_ = std::thread([=, this] {
            if (!EnterDevice()) return;
            const Target to = TargetOf(group, port);
            Socket s(::socket(to.family, SOCK_DGRAM, 0));
            const unsigned index = ::if_nametoindex("kal-device");
            if (to.family == AF_INET6) {
                // IPV6_MULTICAST_IF takes a plain int index, whereas IP_MULTICAST_IF takes the
                // index inside an ip_mreqn.
                const int out = static_cast<int>(index);
                ::setsockopt(s.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &out, sizeof out);
            } else {
                ip_mreqn out{};
                out.imr_ifindex = static_cast<int>(index);
                ::setsockopt(s.get(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
            }
            while (!stop_) {
                ::sendto(s.get(), text.data(), text.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to.address), to.length);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~GroupSender() {
        // Must precede the join, or the loop would never end. The thread notices after its current
        // sleep, so stopping takes about 100 ms.
        stop_ = true;
        thread_.join();
    }

  private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// IPv6 addresses on both ends of the veth pair, at once usable (no duplicate
// detection); gone again whenever a link goes down, so made before each test.
class DeviceNetGroups : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!DeviceNet()) GTEST_SKIP() << "needs the device's network namespace";
        // Adding an address that is still there from an earlier test fails, so the exit status
        // says nothing about whether the setup is usable.
        [[maybe_unused]] int ignored = std::system(
            "ip link set kal-tool up 2>/dev/null;"
            "ip -6 addr add fd00:200::1/64 dev kal-tool nodad 2>/dev/null");
        // kal-device is visible only in the device's namespace, so ip has to run inside it through
        // nsenter.
        const std::string device = std::string("nsenter --net=") + DeviceNet() +
                                   " ip -6 addr add fd00:200::2/64 dev kal-device nodad "
                                   "2>/dev/null";
        ignored = std::system(device.c_str());
    }
};

// The first entry of args is the command itself, which the test reads to choose between the two
// payload checks.
struct SendCase {
    const char* name;
    std::vector<std::string> args;  // after the command: --to and the rest
    std::string member;             // the group the device's member joins ("": unicast)
    int hops;                       // what the datagram arrives with
};

// Without --ttl a group datagram is expected to arrive with 1 hop left. The last row sends to a
// single address, where --ttl has to apply as well.
const SendCase kSendCases[] = {
    {"GroupDefaultTtl",
     {"send-udp", "--to", "239.1.2.3", "--interface", "kal-tool"},
     "239.1.2.3",
     1},
    {"GroupTtlAsked",
     {"send-udp", "--to", "239.1.2.3", "--interface", "kal-tool", "--ttl", "7"},
     "239.1.2.3",
     7},
    {"Ipv6GroupDefaultHops",
     {"send-udp", "--to", "ff15::4242", "--interface", "kal-tool"},
     "ff15::4242",
     1},
    {"Ipv6GroupHopsAsked",
     {"send-udp", "--to", "ff15::4242", "--interface", "kal-tool", "--ttl", "5"},
     "ff15::4242",
     5},
    {"TelegramToGroup",
     {"telegram", "--to", "239.1.2.3", "--interface", "kal-tool", "--ttl", "3"},
     "239.1.2.3",
     3},
    {"UnicastTtlAsked", {"send-udp", "--to", "10.200.0.2", "--ttl", "9"}, "", 9},
};

// WithParamInterface adds GetParam without a second ::testing::Test base, which TestWithParam
// would bring in beside the fixture's.
class DeviceNetGroupSend : public DeviceNetGroups,
                           public ::testing::WithParamInterface<SendCase> {};

TEST_P(DeviceNetGroupSend, TheDeviceReceivesWithTheHopsAsked) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "group send");
    const SendCase& c = GetParam();
    const std::uint16_t port = FreePort();
    // Made before the program runs, because its constructor waits for the join.
    Member member(c.member, port);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--port", std::to_string(port), "--check", "none"});
    const bool telegram = args.front() == "telegram";
    if (!telegram) args.push_back("TO-MEMBER");
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, 0) << r.err;
    if (telegram) {
        // The test supplies no text for a telegram, so only its beginning is compared; rfind with
        // position 0 matches nowhere but at the start.
        EXPECT_EQ(member.Got().rfind("TMSNG ", 0), 0u) << member.Got();
    } else {
        EXPECT_EQ(member.Got(), "TO-MEMBER");
    }
    EXPECT_EQ(member.Hops(), c.hops);
}

INSTANTIATE_TEST_SUITE_P(DeviceNet, DeviceNetGroupSend, ::testing::ValuesIn(kSendCases),
                         probe::ByName());

struct ListenCase {
    const char* name;
    std::string group;              // what the device sends to
    std::vector<std::string> args;  // the joins and the rest
    bool heard;
    // The JSON row's text stops before the closing brace, so the record may carry further fields.
    std::string alsoInOut;  // a further text the output holds ("": none)
};

const ListenCase kListenCases[] = {
    {"Joined",
     "239.1.2.3",
     {"--join", "239.1.2.3", "--interface", "kal-tool"},
     true,
     "Joined multicast group 239.1.2.3 on kal-tool"},
    {"NotJoined", "239.1.2.3", {}, false, ""},
    {"OtherGroupJoined",
     "239.1.2.3",
     {"--join", "239.1.2.4", "--interface", "kal-tool"},
     false,
     ""},
    {"Ipv6Joined",
     "ff15::4242",
     {"--join", "ff15::4242", "--interface", "kal-tool"},
     true,
     "Joined multicast group ff15::4242 on kal-tool"},
    {"Ipv6NotJoined", "ff15::4242", {}, false, ""},
    {"BothFamiliesJoinedJson",
     "ff15::4242",
     {"--join", "239.1.2.3", "--interface", "kal-tool", "--join", "ff15::4242", "--interface",
      "kal-tool", "--format", "json"},
     true,
     R"({"event":"joined","group":"ff15::4242","interface":"kal-tool")"},
};

class DeviceNetGroupListen : public DeviceNetGroups,
                             public ::testing::WithParamInterface<ListenCase> {};

TEST_P(DeviceNetGroupListen, AGroupIsHeardOnlyOnceJoined) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "group listen");
    const ListenCase& c = GetParam();
    const std::uint16_t port = FreePort();
    // With --count 1 the tool ends with status 0 at the first datagram. When nothing is heard it
    // runs out its 3 seconds and ends with status 3.
    std::vector<std::string> args{
        "listen", "--port", std::to_string(port), "--count", "1", "--timeout", "3", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Child child(args);
    // Lives past the Wait below, so datagrams keep coming for as long as the tool listens.
    GroupSender sender(c.group, port, "TO-GROUP");
    const int status = child.Wait(15000ms);
    const std::string& out = child.Out();
    EXPECT_EQ(out.find("TO-GROUP") != std::string::npos, c.heard) << out;
    EXPECT_EQ(status, c.heard ? 0 : 3) << child.Err();
    if (!c.alsoInOut.empty()) {
        EXPECT_NE(out.find(c.alsoInOut), std::string::npos) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceNet, DeviceNetGroupListen, ::testing::ValuesIn(kListenCases),
                         probe::ByName());

// A join the system refuses ends the run with the reason, and nothing stays bound.
TEST_F(DeviceNetGroups, AGroupWithoutARouteIsRefused) {
    // No --interface is given, so the system has to pick one by its route to the group, and the
    // test relies on the tool's namespace having none.
    const Result r = RunProgram({"listen", "--port", "0", "--join", "239.1.2.3", "--quiet"});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("cannot join 239.1.2.3: no route to the group (name an interface)"),
              std::string::npos)
        << r.err;
    // This line is expected on standard output even with --quiet.
    EXPECT_NE(r.out.find("Multicast group 239.1.2.3 not joined on the interface its route names"),
              std::string::npos)
        << r.out;
}

// The interface goes down and comes back: the group is left with a line,
// joined again with a line, and heard again.
TEST_F(DeviceNetGroups, AGroupIsJoinedAgainWhenItsInterfaceIsBack) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "rejoin");
    const std::uint16_t port = FreePort();
    Child child({"listen", "--port", std::to_string(port), "--join", "239.1.2.3", "--interface",
                 "kal-tool", "--quiet"});
    // The first line reports the join. Taking the link down before it would test a failed join
    // instead of a lost one.
    ASSERT_TRUE(child.WaitForOutLines(1)) << child.Err();
    ASSERT_EQ(std::system("ip link set kal-tool down"), 0);
    // Kept in a variable and asserted only after the link is up again: a failed ASSERT returns at
    // once and would leave kal-tool down.
    const bool down = child.WaitForOutLines(2);
    ASSERT_EQ(std::system("ip link set kal-tool up"), 0);
    ASSERT_TRUE(down) << child.Out();
    ASSERT_TRUE(child.WaitForOutLines(3)) << child.Out();
    {
        // The block ends the sender before the signal, so no new datagrams are sent while the tool
        // shuts down.
        GroupSender sender("239.1.2.3", port, "AFTER");
        EXPECT_TRUE(
            child.ReadUntil([&] { return child.Out().find("AFTER") != std::string::npos; }, 8000ms))
            << child.Out();
    }
    // The run has neither --count nor --timeout, so the signal is what ends it and brings out the
    // line about leaving the group.
    child.Signal(SIGTERM);
    child.Wait();
    const std::vector<std::string> lines = Unstamped(child.Out());
    // Three status lines and the leaving line make four, which also guards the indexes below. How
    // many datagrams were printed in between varies, so the leaving line is taken from the back.
    ASSERT_GE(lines.size(), 4u) << child.Out();
    EXPECT_EQ(lines[0], "Joined multicast group 239.1.2.3 on kal-tool");
    EXPECT_EQ(lines[1],
              "Multicast group 239.1.2.3: kal-tool is down or gone; joined again when it is back");
    EXPECT_EQ(lines[2],
              "Joined multicast group 239.1.2.3 on kal-tool again (the interface is back)");
    EXPECT_EQ(lines.back(), "Left multicast group 239.1.2.3 on kal-tool");
}

}  // namespace
}  // namespace cli_test
