/*
 * Runs UdpListener and TcpListener over real loopback sockets and checks what arrives, how
 * connections end and what a stop leaves behind. The listeners' threads deliver through
 * DirectDelivery into the fixture's handler, which appends to received; the test thread plays the
 * clients and waits in ServeUntil, which looks at received under the delivery's lock. State that
 * is not a message, such as the number of open connections, is polled with Eventually. The
 * listener fixtures stop their listener after each test and then compare descriptor and thread
 * counts with those taken in SetUp. Waits have a time limit, so a lost message fails a test
 * instead of hanging it.
 */
#include "net/Listeners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/DirectDelivery.h"
#include "net/Error.h"
#include "net/ReplyChannel.h"
#include "tests/net/NetProbe.h"
#include "tests/net/Watchdog.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using probe::Loopback;
using probe::OpenDescriptors;
using probe::Sock;
using probe::Threads;
using Clock = std::chrono::steady_clock;

Clock::time_point Deadline() {
    // The steady clock keeps the ten seconds right even if the system time is changed during a
    // run.
    return Clock::now() + 10s;
}

// Runs the predicate on the calling thread without the delivery's lock, so use it for listener or
// socket state; conditions on received belong in ServeUntil.
template <typename Predicate>
bool Eventually(Predicate predicate) {
    auto deadline = Deadline();
    while (!predicate()) {
        // Checked after the predicate, so a condition that already holds succeeds however late it
        // is.
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A blocked call gives up with an error after five seconds, well before the ten of Deadline. On
// Linux the send timeout also bounds connect.
void SetTimeouts(int fd) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Sock UdpSocket(int family) {
    Sock s(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    SetTimeouts(s.get());
    return s;
}

void SendTo(const Sock& s, int family, std::uint16_t port, const std::string& bytes) {
    sockaddr_storage to;
    socklen_t length = Loopback(family, port, to);
    // A failed ASSERT leaves just this helper, not the test that called it; the missing message
    // then shows up in the test's own wait.
    ASSERT_EQ(
        sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
        static_cast<ssize_t>(bytes.size()))
        << strerror(errno);
}

// Success means the kernel finished the handshake, not that the listener has accepted. Tests that
// need the connection to be counted wait for OpenConnections or Connections afterwards.
Sock Connect(int family, std::uint16_t port) {
    Sock s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    SetTimeouts(s.get());
    sockaddr_storage to;
    socklen_t length = Loopback(family, port, to);
    EXPECT_EQ(connect(s.get(), reinterpret_cast<sockaddr*>(&to), length), 0) << strerror(errno);
    return s;
}

void SendAll(const Sock& s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a dropped connection into an error; without it SIGPIPE
        // would end the whole test process.
        ssize_t n = send(s.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the listener may drop the connection mid-way
        sent += static_cast<std::size_t>(n);
    }
}

// True once our side of the connection reads end of stream or a reset.
bool PeerClosed(const Sock& s) {
    pollfd p{s.get(), POLLIN, 0};
    // Nothing to read means the connection is still open, or that its end has not arrived yet, so
    // callers ask repeatedly.
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    // Peeking leaves data in place for a later recv. Unread bytes hide the end of the stream, so
    // the answer stays false until they are read.
    return recv(s.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// A socket that keeps a port busy, as another program would.
Sock Holder(int family, int type, std::uint16_t port) {
    Sock s(socket(family, type | SOCK_CLOEXEC, 0));
    int one = 1;
    // Keeps an IPv6 holder off the IPv4 port of the same number, so a test can hold exactly one
    // family.
    if (family == AF_INET6) setsockopt(s.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // Lets a TCP port be bound again while old connections linger in TIME_WAIT. UDP goes without
    // it, because Linux lets UDP sockets that set it share a port, and then nothing would be held.
    if (type == SOCK_STREAM) setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage a{};
    socklen_t length = Loopback(family, port, a);
    if (family == AF_INET6) {
        // Loopback filled in the family and port; the address is widened to the wildcard so the
        // port is taken on every local address.
        reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr = in6addr_any;
    } else {
        reinterpret_cast<sockaddr_in*>(&a)->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    // A port that is not free yields an empty Sock, which callers recognise by a negative get().
    if (bind(s.get(), reinterpret_cast<sockaddr*>(&a), length) != 0) return Sock();
    if (type == SOCK_STREAM) listen(s.get(), 1);
    return s;
}

// Needed after binding to port 0, where the kernel picks the number.
std::uint16_t PortOf(const Sock& s) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool HaveIpv6Loopback() {
    if (!HostSupportsIpv6()) return false;
    Sock probe(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage a;
    socklen_t length = Loopback(AF_INET6, 0, a);
    // Support in the kernel does not mean ::1 is configured, so the bind itself is tried; port 0
    // rules out a failure from a busy port.
    return bind(probe.get(), reinterpret_cast<sockaddr*>(&a), length) == 0;
}

// Listener threads deliver straight into the fixture, as they log into the
// engine; every test ends with the descriptor and thread counts back where
// they started.
class ListenerFixture : public ::testing::Test {
  protected:
    probe::Watchdog watchdog;  // first, so the baseline counts include its thread
    DirectDelivery channel;
    // Appended to on listener threads. Read it in a ServeUntil predicate, or directly once no
    // further message can be on its way.
    std::vector<ReceivedMessage> received;
    std::size_t fdsBefore = 0;
    std::size_t threadsBefore = 0;

    void SetUp() override {
        // The listener member of a derived fixture is already constructed here, so the baseline
        // describes a listener that has not been started.
        fdsBefore = OpenDescriptors();
        threadsBefore = Threads();
        // A busy machine may overflow the listen queue of a test's burst of
        // connects: the kernel's count of that is a report, not a message, and
        // the clients retry.
        channel.SetHandler([this](const ReceivedMessage& m) {
            if (m.kind != ReceivedMessage::Kind::ListenDrops) received.push_back(m);
        });
    }

    // Serves until n messages have arrived (bounded).
    bool ServeCount(std::size_t n) {
        // Also satisfied by surplus messages; tests that care about an exact count check the size
        // afterwards.
        return ServeUntil([&] { return received.size() >= n; });
    }
    // Waits until pred holds (bounded). pred runs under the delivery's lock,
    // after every message and at least every few milliseconds.
    template <typename Predicate>
    bool ServeUntil(Predicate pred) {
        const auto deadline = Deadline();
        for (;;) {
            // Waits in slices of at most 5 ms because some predicates, such as PeerClosed, become
            // true without any message to wake the wait. The minimum keeps the last slice from
            // running past the deadline.
            if (channel.WaitUntil(pred, std::min(deadline, Clock::now() + 5ms))) return true;
            if (Clock::now() >= deadline) return false;
        }
    }

    void ExpectNoLeaks() {
        // Client sockets must be closed by now. In the listener fixtures this runs from TearDown,
        // after the locals of the test body are gone.
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        // The thread count is polled, since a finished thread can remain visible to the system for
        // a moment.
        EXPECT_TRUE(Eventually([&] { return Threads() == threadsBefore; }))
            << Threads() << " threads, " << threadsBefore << " before";
    }
};

// ---------------------------------------------------------------------------

struct AddressCase {
    const char* name;
    int family;
    const char* address;
    const char16_t* text;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const AddressCase& row, std::ostream* os) {
    *os << row.name;
}

class PeerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(PeerAddress, Text) {
    sockaddr_storage a{};
    a.ss_family = GetParam().family;
    // The address lies at a different offset in the two structures, so inet_pton must be given the
    // field that belongs to the family.
    void* raw = GetParam().family == AF_INET6
                    ? static_cast<void*>(&reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr)
                    : static_cast<void*>(&reinterpret_cast<sockaddr_in*>(&a)->sin_addr);
    ASSERT_EQ(inet_pton(GetParam().family, GetParam().address, raw), 1);
    EXPECT_EQ(PeerAddressText(a), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Listener, PeerAddress,
    ::testing::Values(
        AddressCase{"V4", AF_INET, "10.0.0.7", u"10.0.0.7"},
        AddressCase{"V4Zeros", AF_INET, "192.168.0.5", u"192.168.0.5"},
        AddressCase{"V4Broadcast", AF_INET, "255.255.255.255", u"255.255.255.255"},
        AddressCase{"V6Loopback", AF_INET6, "::1", u"0:0:0:0:0:0:0:1"},
        AddressCase{"V6Any", AF_INET6, "::", u"0:0:0:0:0:0:0:0"},
        AddressCase{"V6UpperNoLeadingZeros", AF_INET6, "fe80::0a:bc", u"FE80:0:0:0:0:0:A:BC"},
        AddressCase{"V6Full", AF_INET6, "2001:db8:ffff:1:2:3:4:abcd",
                    u"2001:DB8:FFFF:1:2:3:4:ABCD"},
        AddressCase{"V6Mapped", AF_INET6, "::ffff:10.0.0.7", u"0:0:0:0:0:FFFF:A00:7"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class UdpListenerTest : public ListenerFixture {
  protected:
    // Declared in the derived class, so it is built after the channel it delivers to and destroyed
    // before it.
    UdpListener listener{channel};

    void TearDown() override {
        // Some tests have stopped the listener already, so Stop must accept a second call.
        listener.Stop();
        ExpectNoLeaks();
    }
};

TEST_F(UdpListenerTest, DatagramsOfOneTo8192BytesArriveWholeLargerOnesByTheirSize) {
    listener.Start();
    ASSERT_TRUE(listener.Active());
    // The first entry is the IPv4 socket; the IPv6 one follows where the host has it.
    std::uint16_t port = listener.BoundPorts().at(0);
    std::string full(UdpListener::kBufferSize, '\0');
    // The bytes repeat only every 256 positions, as 7 shares no factor with 256, so a shifted or
    // partly overwritten datagram does not compare equal.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>(i * 7);

    Sock client = UdpSocket(AF_INET);
    SendTo(client, AF_INET, port, "");                       // empty: said, no message
    SendTo(client, AF_INET, port, full + "x");               // one byte too many: its size
    SendTo(client, AF_INET, port, full);                     // exactly the buffer: whole
    SendTo(client, AF_INET, port, std::string(1, 0));        // a single zero byte
    SendTo(client, AF_INET, port, std::string(20000, 'b'));  // far too large: its size
    SendTo(client, AF_INET, port, "end");
    // Six datagrams give six messages: even the empty and the oversized ones are reported, just
    // without contents.
    ASSERT_TRUE(ServeCount(6));

    // The size field is filled for oversized datagrams alone, 8193 for the one that is a byte too
    // long; whole ones report 0 there and are measured by their contents.
    const struct {
        ReceivedMessage::Kind kind;
        std::string datagram;
        std::size_t size;
    } expected[] = {
        {ReceivedMessage::Kind::Empty, "", 0},
        {ReceivedMessage::Kind::Oversized, "", full.size() + 1},
        {ReceivedMessage::Kind::Udp, full, 0},
        {ReceivedMessage::Kind::Udp, std::string(1, 0), 0},
        {ReceivedMessage::Kind::Oversized, "", 20000},
        {ReceivedMessage::Kind::Udp, "end", 0},
    };
    ASSERT_EQ(received.size(), std::size(expected));
    // Comparing by index relies on one sender's datagrams staying in order over loopback.
    for (std::size_t i = 0; i < received.size(); ++i) {
        const ReceivedMessage& m = received[i];
        EXPECT_EQ(m.kind, expected[i].kind) << i;
        EXPECT_EQ(m.datagram, expected[i].datagram) << i;
        EXPECT_EQ(m.size, expected[i].size) << i;
        EXPECT_EQ(m.peer, u"127.0.0.1");
        EXPECT_EQ(m.localPort, port);
    }
}

// A burst is read many datagrams at a time: senders that take turns within
// it are still each named, and each one's datagrams keep their order.
TEST_F(UdpListenerTest, SendersTakingTurnsInABurstAreEachNamed) {
    listener.Start();
    const std::uint16_t port = listener.BoundPorts().at(0);
    std::vector<Sock> senders;
    for (int host = 1; host <= 3; ++host) {
        senders.push_back(UdpSocket(AF_INET));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + host - 1);
        ASSERT_EQ(bind(senders.back().get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    }
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round)
        for (int host = 0; host < 3; ++host)
            SendTo(senders[host], AF_INET, port,
                   std::to_string(host + 1) + ":" + std::to_string(round));
    ASSERT_TRUE(ServeCount(3 * kRounds));

    int next[3] = {0, 0, 0};
    for (const ReceivedMessage& m : received) {
        const int host = m.datagram[0] - '1';
        // Guards the index into next, so a garbled datagram ends the test instead of reading
        // outside the array.
        ASSERT_TRUE(host >= 0 && host < 3) << m.datagram;
        EXPECT_EQ(m.peer, u"127.0.0." + std::u16string(1, char16_t(u'1' + host))) << m.datagram;
        EXPECT_EQ(m.datagram, std::to_string(host + 1) + ":" + std::to_string(next[host]++));
    }
}

TEST_F(UdpListenerTest, Ipv6SenderIsNamedInFullGroups) {
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    listener.Start();
    // Both families must be bound, or index 1 below would not exist.
    ASSERT_EQ(listener.BoundPorts().size(), 2u);
    Sock client = UdpSocket(AF_INET6);
    SendTo(client, AF_INET6, listener.BoundPorts()[1], "abc");
    ASSERT_TRUE(ServeCount(1));
    EXPECT_EQ(received[0].peer, u"0:0:0:0:0:0:0:1");
    EXPECT_EQ(received[0].datagram, "abc");
}

TEST_F(UdpListenerTest, BroadcastOptionFollowsTheFlagOnOpenSockets) {
    listener.SetBroadcastEnabled(false);
    listener.Start();
    // One state is reported per open socket, so the expected vectors have as many entries as there
    // are bound ports.
    std::size_t sockets = listener.BoundPorts().size();
    EXPECT_EQ(listener.SocketBroadcastStates(), std::vector<bool>(sockets, false));
    listener.SetBroadcastEnabled(true);
    EXPECT_EQ(listener.SocketBroadcastStates(), std::vector<bool>(sockets, true));
    listener.SetBroadcastEnabled(false);
    EXPECT_EQ(listener.SocketBroadcastStates(), std::vector<bool>(sockets, false));

    listener.Stop();
    listener.ClearBindings();
    // Set while nothing is open: the sockets of the next start must pick the flag up from the
    // stored setting.
    listener.SetBroadcastEnabled(true);
    listener.Start();
    EXPECT_EQ(listener.SocketBroadcastStates(), std::vector<bool>(sockets, true));
}

TEST_F(UdpListenerTest, StopEndsTheThreadsAndDeliversNothingAfter) {
    listener.Start();
    std::uint16_t port = listener.BoundPorts().at(0);
    Sock client = UdpSocket(AF_INET);
    SendTo(client, AF_INET, port, "first");
    ASSERT_TRUE(ServeCount(1));

    listener.Stop();
    EXPECT_FALSE(listener.Active());
    EXPECT_TRUE(listener.BoundPorts().empty());
    SendTo(client, AF_INET, port, "after");
    // Leaves a thread that wrongly survived the stop time to deliver "after" before the count is
    // checked.
    std::this_thread::sleep_for(50ms);
    // Holds at once if nothing came; going through ServeUntil reads the size under the delivery's
    // lock.
    ASSERT_TRUE(ServeUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].datagram, "first");
}

// ---------------------------------------------------------------------------

class TcpListenerTest : public ListenerFixture {
  protected:
    TcpListener listener{channel};

    void TearDown() override {
        listener.Stop();
        ExpectNoLeaks();
    }

    std::uint16_t Port(int family = AF_INET) {
        auto ports = listener.BoundPorts();
        // Asking for IPv6 on a host without it throws from at() instead of returning a wrong port.
        return ports.at(family == AF_INET6 ? 1 : 0);
    }

    // Reads received without a lock, so call it once the expected messages have arrived. It
    // includes messages of every kind.
    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> lines;
        for (const ReceivedMessage& m : received) lines.push_back(m.Line());
        return lines;
    }
};

using Ending = ReceivedMessage::Ending;

// The default ending lets a table row name just the text when the line ended normally.
struct Expected {
    std::u16string line;
    Ending ending = Ending::LineEnd;
    bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.line.size() << " units, ending " << static_cast<int>(e.ending);
}

struct StreamCase {
    const char* name;
    LineEnd end;
    std::string bytes;
    std::vector<Expected> messages;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const StreamCase& row, std::ostream* os) {
    *os << row.name;
}

std::u16string Xs(std::size_t n) {
    return std::u16string(n, u'x');
}

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in a second Test base.
class TcpLines : public TcpListenerTest, public ::testing::WithParamInterface<StreamCase> {};

// Everything the peer sent is handed on before its connection ends: lines,
// pieces of an over-long line, and the bytes left without a line end.
TEST_P(TcpLines, EveryByteArrivesBeforeTheConnectionEnds) {
    listener.SetLineEnd(GetParam().end);
    listener.Start();
    Sock client = Connect(AF_INET, Port());
    SendAll(client, GetParam().bytes);
    // Closes the sending half alone: the listener reads the end of the stream and gives out the
    // unfinished bytes, while the client can still see the connection being closed.
    shutdown(client.get(), SHUT_WR);
    ASSERT_TRUE(ServeUntil([&] { return PeerClosed(client); })) << "connection left open";
    // With the connection gone no thread appends any more, so the loop below may read received
    // directly.
    ASSERT_TRUE(Eventually([&] { return listener.OpenConnections() == 0; }));
    std::vector<Expected> got;
    std::size_t bytes = 0;
    for (const ReceivedMessage& m : received) {
        EXPECT_EQ(m.kind, ReceivedMessage::Kind::Tcp);
        EXPECT_EQ(m.peer, u"127.0.0.1");
        got.push_back({m.Line(), m.ending});
        // The datagram keeps the line end bytes, so the sum must match what was sent.
        bytes += m.datagram.size();
    }
    EXPECT_EQ(got, GetParam().messages);
    // Any drops the LF of a CR LF from every message.
    if (GetParam().end != LineEnd::Any) {
        // Under Any, "a\rb\nc\r\nd" is eight bytes but seven arrive, because the LF after the
        // third line's CR is dropped.
        EXPECT_EQ(bytes, GetParam().bytes.size());
    }
}

// The limit is 16384 units per message: 17000 letters come as a cut piece of 16384 and a line of
// 616. With 16385 letters and no line end, the single letter left over is delivered as the end of
// the stream.
INSTANTIATE_TEST_SUITE_P(
    TcpListener, TcpLines,
    ::testing::Values(
        StreamCase{"CrLfThenLfThenClose", LineEnd::Lf, "abc\r\ndef\n", {{u"abc"}, {u"def"}}},
        StreamCase{"UnfinishedLineIsTheLast",
                   LineEnd::Lf,
                   "abc\ndef",
                   {{u"abc"}, {u"def", Ending::StreamEnd}}},
        StreamCase{"NoEndAtAll", LineEnd::Lf, "NOEND", {{u"NOEND", Ending::StreamEnd}}},
        StreamCase{
            "CrOnlyUnderLf", LineEnd::Lf, "CR1\rCR2\r", {{u"CR1\rCR2\r", Ending::StreamEnd}}},
        StreamCase{"CrOnlyUnderCr", LineEnd::Cr, "CR1\rCR2\r", {{u"CR1"}, {u"CR2"}}},
        StreamCase{"MixedUnderAny",
                   LineEnd::Any,
                   "a\rb\nc\r\nd",
                   {{u"a"}, {u"b"}, {u"c"}, {u"d", Ending::StreamEnd}}},
        StreamCase{"EmptyLines", LineEnd::Lf, "\n\r\n", {{u""}, {u""}}},
        StreamCase{"HighBytes", LineEnd::Lf, "\x80\xff\xc3\xa4!\n", {{u"\?\?\?\?!"}}},
        StreamCase{
            "MaxMinusOneWithCrLf", LineEnd::Lf, std::string(16383, 'x') + "\r\n", {{Xs(16383)}}},
        StreamCase{"MaxWithLf", LineEnd::Lf, std::string(16384, 'x') + "\n", {{Xs(16384)}}},
        StreamCase{"LongLineInPiecesThenTheNextLine",
                   LineEnd::Lf,
                   "ok\n" + std::string(17000, 'x') + "\nAFTER\n",
                   {{u"ok"}, {Xs(16384), Ending::Cut}, {Xs(616)}, {u"AFTER"}}},
        StreamCase{"MaxPlusOneWithoutEnd",
                   LineEnd::Lf,
                   "ok\n" + std::string(16385, 'x'),
                   {{u"ok"}, {Xs(16384), Ending::Cut}, {u"x", Ending::StreamEnd}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A change of the line end reaches a connection that is already open.
TEST_F(TcpListenerTest, LineEndChangeReachesOpenConnections) {
    listener.Start();
    Sock client = Connect(AF_INET, Port());
    SendAll(client, "one\n");
    // Waits until "one" has been split under the old setting; changing it earlier would leave its
    // LF as ordinary text.
    ASSERT_TRUE(ServeCount(1));
    listener.SetLineEnd(LineEnd::Cr);
    SendAll(client, "two\rthree\r");
    ASSERT_TRUE(ServeCount(3));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"one", u"two", u"three"}));
}

// Open connections are listed with both ends; one can be written to and
// closed on its own, and what its client sent before is still handed on.
TEST_F(TcpListenerTest, OpenConnectionsAreListedWrittenToAndClosedOneByOne) {
    listener.Start();
    EXPECT_TRUE(listener.Connections().empty());
    Sock first = Connect(AF_INET, Port());
    Sock second = Connect(AF_INET, Port());
    ASSERT_TRUE(Eventually([&] { return listener.Connections().size() == 2; }));
    const auto list = listener.Connections();
    // Both clients share one address, so the client's own port is what tells the connections
    // apart.
    const auto portOf = [](const TcpListener::ConnectionInfo& c) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(c.from).sin_port);
    };
    // Oldest first; the order of two accepts is the order of the connects.
    EXPECT_EQ(portOf(list[0]), PortOf(first));
    EXPECT_EQ(portOf(list[1]), PortOf(second));
    EXPECT_LT(list[0].id, list[1].id);
    for (const auto& c : list) {
        EXPECT_EQ(c.peer, u"127.0.0.1");
        EXPECT_EQ(c.localPort, Port());
    }

    // Kept until after the client has left, to show that a channel may outlive its connection.
    const auto channel = listener.ChannelOf(list[1].id);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->Write("to second\r\n"), ReplyChannel::Result::Sent);
    char got[32] = {};
    // Eleven bytes are nine of text plus CR LF; the zeroed buffer terminates them for the string
    // comparison.
    EXPECT_EQ(recv(second.get(), got, sizeof got, 0), 11);
    EXPECT_STREQ(got, "to second\r\n");

    SendAll(first, "line\nunfinished");
    // Seeing the complete line first shows that the connection has been served before it is
    // closed.
    ASSERT_TRUE(ServeCount(1));
    ASSERT_TRUE(listener.CloseConnection(list[0].id));
    ASSERT_TRUE(Eventually([&] { return PeerClosed(first); }));
    ASSERT_TRUE(ServeCount(2));
    // A close from the listener's side gives out the unfinished bytes just as a close by the
    // client does.
    EXPECT_EQ(received[1].Line(), u"unfinished");
    EXPECT_EQ(received[1].ending, ReceivedMessage::Ending::StreamEnd);
    ASSERT_TRUE(Eventually([&] { return listener.Connections().size() == 1; }));
    // Closing one connection leaves the other listed under its old id, so an id can be kept across
    // such changes.
    EXPECT_EQ(listener.Connections()[0].id, list[1].id);
    // Gone: no way to it, and a second close says so.
    EXPECT_FALSE(listener.CloseConnection(list[0].id));
    EXPECT_EQ(listener.ChannelOf(list[0].id), nullptr);

    // A client that leaves drops from the list; its old channel refuses writes.
    second = Sock();
    ASSERT_TRUE(Eventually([&] { return listener.Connections().empty(); }));
    EXPECT_EQ(channel->Write("late\r\n"), ReplyChannel::Result::Closed);
    listener.Stop();
    EXPECT_TRUE(listener.Connections().empty());
    EXPECT_FALSE(listener.CloseConnection(list[1].id));
}

TEST_F(TcpListenerTest, Ipv6PeerIsNamedInFullGroups) {
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    listener.Start();
    Sock client = Connect(AF_INET6, Port(AF_INET6));
    SendAll(client, "hi\n");
    ASSERT_TRUE(ServeCount(1));
    EXPECT_EQ(received[0].peer, u"0:0:0:0:0:0:0:1");
    EXPECT_EQ(received[0].Line(), u"hi");
}

TEST_F(TcpListenerTest, StopEndsSilentAndTalkingConnections) {
    listener.Start();
    std::vector<Sock> silent, talking;
    for (int i = 0; i < 5; ++i) silent.push_back(Connect(AF_INET, Port()));
    for (int i = 0; i < 5; ++i) {
        talking.push_back(Connect(AF_INET, Port()));
        SendAll(talking.back(), "line\nsecond\n");
    }
    // Five talking clients with two lines each make ten messages; the silent ones add none.
    ASSERT_TRUE(ServeCount(10));
    // Without this wait, a silent connection might still be in the kernel's queue when the stop
    // begins.
    ASSERT_TRUE(Eventually([&] { return listener.OpenConnections() == 10; }));

    listener.Stop();
    EXPECT_FALSE(listener.Active());
    EXPECT_EQ(listener.OpenConnections(), 0u);
    std::vector<std::u16string> lines = Lines();
    // Messages of different connections arrive in no fixed order, so the comparison is made on
    // sorted lines.
    std::sort(lines.begin(), lines.end());
    std::vector<std::u16string> expected(5, u"line");
    expected.insert(expected.end(), 5, u"second");
    EXPECT_EQ(lines, expected);
    for (const Sock& s : silent) {
        char c;
        // Exactly 0 is an orderly end; a reset or the five-second timeout would give -1.
        EXPECT_EQ(recv(s.get(), &c, 1, 0), 0) << "peer must see the end of the stream";
    }
}

// The listening sockets close before the connections end: a client that
// connects while the stop waits for a busy connection is refused, not
// accepted and then reset.
TEST_F(TcpListenerTest, ConnectDuringStopIsRefused) {
    std::mutex gate;
    std::atomic<bool> inHandler{false};
    // Replaces the fixture's handler, so nothing is collected in received during this test.
    channel.SetHandler([&](const ReceivedMessage&) {
        inHandler = true;
        std::lock_guard wait(gate);  // until the test lets it go
    });
    // Locked before any client connects, so the first message is certain to block in the handler.
    std::unique_lock held(gate);
    listener.Start();
    // Copied now, since the list of bound ports is emptied by the stop.
    const std::uint16_t port = Port();
    Sock busy = Connect(AF_INET, port);
    SendAll(busy, "hold\n");
    ASSERT_TRUE(Eventually([&] { return inHandler.load(); }));

    // Stop waits for the blocked handler and so needs its own thread; called here, it would never
    // come back.
    std::thread stopper([&] { listener.Stop(); });
    bool refused = false;
    const auto deadline = Deadline();
    while (!refused && Clock::now() < deadline) {
        // Uses a bare socket, because Connect would record the expected refusal as a failure.
        Sock late(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_storage to;
        socklen_t length = Loopback(AF_INET, port, to);
        if (connect(late.get(), reinterpret_cast<sockaddr*>(&to), length) != 0 &&
            errno == ECONNREFUSED) {
            refused = true;
        } else {
            // Early attempts may still get through before the stopping thread has closed the
            // listening sockets, so one success proves nothing and the loop tries again.
            std::this_thread::sleep_for(10ms);
        }
    }
    // Must come before the join: the stop cannot finish while the handler waits for the gate.
    // After the join no handler can touch the gate or the flag, which are locals here.
    held.unlock();
    stopper.join();
    EXPECT_TRUE(refused) << "connections were still accepted while the stop waited";
}

TEST_F(TcpListenerTest, StopWithManyIdleConnections) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // Both ends of a connection are descriptors of this process, hence half of what is free, less
    // 20 to spare. With a limit of 1024 and 10 in use that is 1014 / 2 - 20 = 487.
    const std::size_t n = std::min<std::size_t>(500, (limit.rlim_cur - fdsBefore) / 2 - 20);
    listener.Start();
    std::vector<Sock> clients;
    while (clients.size() < n) {
        // In small steps: a burst beyond the backlog of 15 would wait for SYN retries.
        for (int i = 0; i < 10 && clients.size() < n; ++i) {
            clients.push_back(Connect(AF_INET, Port()));
        }
        // Lets the listener accept the last ten before more are sent, which keeps the queue short.
        ASSERT_TRUE(Eventually([&] { return listener.OpenConnections() == clients.size(); }));
    }
    listener.Stop();
    EXPECT_EQ(listener.OpenConnections(), 0u);
    for (const Sock& s : clients) EXPECT_TRUE(PeerClosed(s));
}

TEST_F(TcpListenerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    listener.SetMaxConnections(2);
    listener.Start();
    Sock a = Connect(AF_INET, Port());
    Sock b = Connect(AF_INET, Port());
    ASSERT_TRUE(Eventually([&] { return listener.OpenConnections() == 2; }));
    // This connect still succeeds, as the kernel completes it before the listener applies the cap.
    Sock over = Connect(AF_INET, Port());
    ASSERT_TRUE(ServeUntil([&] { return PeerClosed(over); }));
    EXPECT_EQ(listener.OpenConnections(), 2u);
    // The one closed at once is counted, by its address and the cap it met.
    const auto notTaken = [&] {
        // The pointers go stale when received grows, so callers search again for each use and do
        // not keep the result.
        std::vector<const ReceivedMessage*> found;
        for (const ReceivedMessage& m : received)
            if (m.kind == ReceivedMessage::Kind::NotTaken) found.push_back(&m);
        return found;
    };
    // The report may arrive later than the close the client saw, so it gets its own wait.
    ASSERT_TRUE(ServeUntil([&] { return notTaken().size() == 1; }));
    EXPECT_EQ(notTaken()[0]->lost, 1u);
    // For this kind, size holds the cap that was met and lost holds the number of connections
    // turned away.
    EXPECT_EQ(notTaken()[0]->size, 2u);
    EXPECT_EQ(notTaken()[0]->peer, u"127.0.0.1");

    // Those within the cap still work, and a freed place can be taken again.
    const auto lines = [&] {
        // Filters by kind because the report about the refused client is in received as well.
        std::vector<std::u16string> found;
        for (const ReceivedMessage& m : received)
            if (m.kind == ReceivedMessage::Kind::Tcp) found.push_back(m.Line());
        return found;
    };
    SendAll(a, "from a\n");
    // Waiting for a's line alone fixes it as the first entry, which the partial sort below relies
    // on.
    ASSERT_TRUE(ServeUntil([&] { return lines().size() == 1; }));
    a = Sock();
    // The place must be free before c connects, or c would be turned away like the one before.
    ASSERT_TRUE(Eventually([&] { return listener.OpenConnections() == 1; }));
    Sock c = Connect(AF_INET, Port());
    SendAll(c, "from c\n");
    SendAll(b, "from b\n");
    ASSERT_TRUE(ServeUntil([&] { return lines().size() == 3; }));
    std::vector<std::u16string> got = lines();
    // The lines of b and c come from separate connections in either order, so everything after the
    // first entry is sorted.
    std::sort(got.begin() + 1, got.end());
    EXPECT_EQ(got, (std::vector<std::u16string>{u"from a", u"from b", u"from c"}));
}

// ---------------------------------------------------------------------------

// A port held by another socket, on either family, fails the start with the
// bind message and leaves nothing of it bound.
struct HeldCase {
    const char* name;
    int type;
    int heldFamily;
};

// Failure messages and test lists name the row, not its bytes.
void PrintTo(const HeldCase& row, std::ostream* os) {
    *os << row.name;
}

class ListenerBind : public ListenerFixture, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(ListenerBind, HeldPortFailsAndLeavesNothingBound) {
    const HeldCase& c = GetParam();
    if (c.heldFamily == AF_INET6 && !HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6";
    {
        // Port 0 lets the kernel choose a free number, which the listener is then told to use.
        Sock held = Holder(c.heldFamily, c.type, 0);
        ASSERT_GE(held.get(), 0);
        std::uint16_t port = PortOf(held);
        // With the IPv6 port held, the IPv4 socket is opened first and must be closed again.
        if (c.heldFamily == AF_INET6 && Holder(AF_INET, c.type, port).get() < 0) {
            GTEST_SKIP() << "IPv4 port not free";
        }
        // Both kinds are built but one is started; the idle one passes the checks below trivially,
        // which spares a branch.
        UdpListener udp(channel);
        TcpListener tcp(channel);
        bool udpKind = c.type == SOCK_DGRAM;
        try {
            if (udpKind) {
                udp.SetDefaultPort(port);
                udp.Start();
            } else {
                tcp.SetDefaultPort(port);
                tcp.Start();
            }
            ADD_FAILURE() << "start succeeded on a held port";
        } catch (const BindError& e) {
            EXPECT_EQ(e.message(),
                      u"Socket konnte nicht gebunden werden. Adresse und Port werden bereits "
                      u"verwendet.");
        }
        // A failed start must leave the listener as if it had not been started: inactive and with
        // no bound ports.
        EXPECT_FALSE(udp.Active());
        EXPECT_FALSE(tcp.Active());
        EXPECT_TRUE(udp.BoundPorts().empty());
        EXPECT_TRUE(tcp.BoundPorts().empty());
        // Lets go of the port first; the binds below then fail only if something else still holds
        // it.
        held = Sock();
        EXPECT_GE(Holder(AF_INET, c.type, port).get(), 0) << "IPv4 port left bound";
        if (HostSupportsIpv6()) {
            EXPECT_GE(Holder(AF_INET6, c.type, port).get(), 0) << "IPv6 port left bound";
        }
    }
    // Placed after the inner block, where the listeners and sockets have been destroyed; this
    // fixture has no TearDown that would do the check.
    ExpectNoLeaks();
}

INSTANTIATE_TEST_SUITE_P(Listener, ListenerBind,
                         ::testing::Values(HeldCase{"UdpV4", SOCK_DGRAM, AF_INET},
                                           HeldCase{"UdpV6", SOCK_DGRAM, AF_INET6},
                                           HeldCase{"TcpV4", SOCK_STREAM, AF_INET},
                                           HeldCase{"TcpV6", SOCK_STREAM, AF_INET6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace net
