// Peers that misbehave on purpose: trickling, endless lines, resets, half-closed
// and never-reading connections, more connections than the cap. Each must leave
// the other peers served, memory bounded and Stop prompt.
#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StressSupport.h"
#include "net/DirectDelivery.h"
#include "net/Error.h"
#include "net/LineReader.h"
#include "net/Listeners.h"

namespace {

using namespace stress;

class Hostile : public ::testing::Test {
  protected:
    Watchdog watchdog{kSanitized ? 240s : 60s, "hostile peer test"};
    UiThread ui;
    net::TcpListener tcp{ui.channel};
    std::size_t fdsBefore = OpenDescriptors();
    std::size_t threadsBefore = Threads();

    void SetUp() override { RaiseDescriptorLimit(); }

    void Start() {
        tcp.Start();
        port = tcp.BoundPorts().at(0);
    }

    void TearDown() override {
        tcp.Stop();
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        EXPECT_TRUE(ThreadsBackTo(threadsBefore));
    }

    bool OpenBecomes(std::size_t n) {
        return ui.ServeUntil([&] { return tcp.OpenConnections() == n; });
    }

    std::uint16_t port = 0;
};

TEST_F(Hostile, TricklingPeerDoesNotHoldUpOthersAndItsLineArrivesWhole) {
    Start();
    Sock slow = Connect(port);
    Sock fast = Connect(port);
    const std::string trickle = "trickled-one-byte-at-a-time";
    std::thread trickler([&] {
        for (char c : trickle) {
            SendAll(slow, std::string(1, c));
            std::this_thread::sleep_for(100ms);
        }
    });
    // Served while the trickle goes on, and before it can possibly end.
    for (int i = 0; i < 5; ++i) {
        SendAll(fast, "fast " + std::to_string(i) + "\n");
        ASSERT_TRUE(ui.ServeUntil([&] { return ui.received.size() == std::size_t(i) + 1; }));
    }
    trickler.join();
    SendAll(slow, "\n");
    ASSERT_TRUE(ui.ServeUntil([&] { return ui.received.size() == 6; }));
    EXPECT_EQ(ui.received.back().Line(), std::u16string(trickle.begin(), trickle.end()));

    // Stopping in the middle of a trickled line logs nothing of it.
    SendAll(slow, "half a li");
    tcp.Stop();
    EXPECT_EQ(ui.received.size(), 6u);
    EXPECT_TRUE(PeerClosed(slow));
}

// Peers that never end their lines are read on and handed on in pieces of
// the limit, never buffering more than a line's worth, and the others go on
// being served.
TEST_F(Hostile, EndlessLinesGoOnInPiecesWithoutBeingBuffered) {
    // Counted, not kept: the pieces themselves would outweigh the listener.
    std::size_t served = 0, pieces = 0, wrong = 0;
    ui.channel.SetHandler([&](const net::ReceivedMessage& m) {
        // Twenty-one connects at once may overflow the listen queue of a busy
        // machine: the kernel's count of that is a report, and the clients retry.
        if (m.kind == net::ReceivedMessage::Kind::ListenDrops) return;
        if (m.Line().rfind(u"still served ", 0) == 0) {
            ++served;
        } else if (m.Line() == std::u16string(net::LineReader::kMaxLine, u'z') &&
                   m.ending != net::ReceivedMessage::Ending::LineEnd) {
            // Each 1 MiB is a whole number of pieces: the last one ends the stream.
            ++pieces;
        } else {
            ++wrong;
        }
    });
    Start();
    Sock good = Connect(port);
    std::vector<Sock> endless;
    for (int i = 0; i < 20; ++i) endless.push_back(Connect(port));
    ASSERT_TRUE(OpenBecomes(21));
    const long rssBefore = ResidentKiB();

    // Each one sends 1 MiB without a LF, from a thread of its own, and closes.
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr int kChunks = 16;
    const std::string chunk(kChunk, 'z');
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < endless.size(); ++i) {
        senders.emplace_back([&, i] {
            for (int k = 0; k < kChunks; ++k) SendAll(endless[i], chunk);
            shutdown(endless[i].get(), SHUT_WR);
        });
    }
    for (int i = 0; i < 20; ++i) {
        SendAll(good, "still served " + std::to_string(i) + "\n");
    }
    constexpr std::size_t kPiecesEach = kChunk * kChunks / net::LineReader::kMaxLine;
    const std::size_t expected = endless.size() * kPiecesEach;
    ASSERT_TRUE(ui.ServeUntil([&] { return served == 20 && pieces == expected; }))
        << served << " served, " << pieces << " of " << expected << " pieces";
    for (std::thread& t : senders) t.join();
    for (const Sock& s : endless) EXPECT_TRUE(PeerClosesWithin(s, 5000));
    ASSERT_TRUE(OpenBecomes(1));
    ui.WithHandlersHeld([&] { EXPECT_EQ(wrong, 0u); });
    if (!kSanitized) {
        // 20 MiB were offered; at most a line's worth per connection may stay.
        EXPECT_LT(ResidentKiB() - rssBefore, 16 * 1024) << "KiB grown";
    }
}

// A reset ends the connection: what came of the unfinished line is its last
// message (when it was read before the reset), and no other connection notices.
TEST_F(Hostile, ResetInTheMiddleOfALineEndsOnlyThatConnection) {
    Start();
    Sock other = Connect(port);
    for (int i = 0; i < 30; ++i) {
        Sock rude = Connect(port);
        // Unique per round, so the wait below cannot be satisfied by an earlier round.
        const std::string wholeText = "whole " + std::to_string(i);
        const std::u16string whole(wholeText.begin(), wholeText.end());
        SendAll(rude, wholeText + "\npartial line " + std::string(i * 100, 'p'));
        ASSERT_TRUE(ui.ServeUntil([&] { return ui.Logged(whole); }));
        rude.Reset();
        const std::string line = "other " + std::to_string(i);
        SendAll(other, line + "\n");
        ASSERT_TRUE(ui.ServeUntil([&] {
            return ui.Logged(std::u16string(line.begin(), line.end())) &&
                   tcp.OpenConnections() == 1;
        }));
    }
    std::size_t others = 0, wholes = 0;
    for (const auto& m : ui.received) {
        if (m.Line().rfind(u"other ", 0) == 0) ++others;
        if (m.Line().rfind(u"whole ", 0) == 0) ++wholes;
        if (m.Line().rfind(u"partial", 0) == 0)
            EXPECT_EQ(m.ending, net::ReceivedMessage::Ending::StreamEnd);
        else
            EXPECT_EQ(m.ending, net::ReceivedMessage::Ending::LineEnd);
    }
    EXPECT_EQ(others, 30u);
    EXPECT_EQ(wholes, 30u);
}

// Peers that end their sending side mid-line and never read, and peers that
// neither send nor read: the complete lines are logged, the listener closes its
// side of the half-closed ones at once, and Stop ends the silent ones.
TEST_F(Hostile, HalfClosedAndNeverReadingPeers) {
    Start();
    std::vector<Sock> halfClosed, silent;
    for (int i = 0; i < 25; ++i) {
        halfClosed.push_back(Connect(port));
        SendAll(halfClosed.back(), "done " + std::to_string(i) + "\nunfinished");
        shutdown(halfClosed.back().get(), SHUT_WR);
        silent.push_back(Connect(port));
    }
    // Each: its line, then what came without a line end (a burst that
    // overflows the listen queue is counted apart).
    const auto lines = [&] {
        std::size_t n = 0;
        for (const auto& m : ui.received) n += m.kind == net::ReceivedMessage::Kind::Tcp;
        return n;
    };
    ASSERT_TRUE(ui.ServeUntil([&] { return lines() == 50; }));
    ASSERT_TRUE(OpenBecomes(25));  // the silent ones
    for (const Sock& s : halfClosed) EXPECT_TRUE(PeerClosesWithin(s, 5000));
    std::size_t done = 0;
    for (const auto& m : ui.received) {
        if (m.kind != net::ReceivedMessage::Kind::Tcp) continue;
        if (m.Line().rfind(u"done ", 0) == 0) {
            ++done;
        } else {
            EXPECT_EQ(m.Line(), u"unfinished");
            EXPECT_EQ(m.ending, net::ReceivedMessage::Ending::StreamEnd);
        }
    }
    EXPECT_EQ(done, 25u);

    tcp.Stop();
    for (const Sock& s : silent) EXPECT_TRUE(PeerClosed(s));
    EXPECT_EQ(lines(), 50u);
}

// Far more connections than the cap, opened as fast as the listen backlog of 15
// lets them in: those over the cap are closed at once, those under it keep being
// served even while each holds a line of almost the limit, memory stays bounded
// and Stop completes.
TEST_F(Hostile, ManyConnectionsPastTheCap) {
    constexpr std::size_t kCap = 64;
    constexpr std::size_t kPeers = 300;
    constexpr std::size_t kWave = 15;
    tcp.SetMaxConnections(kCap);
    Start();
    const long rssBefore = ResidentKiB();

    std::vector<Sock> peers;
    while (peers.size() < kPeers) {
        for (std::size_t i = 0; i < kWave && peers.size() < kPeers; ++i) {
            Sock s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_storage to;
            const socklen_t length = Loopback(AF_INET, port, to);
            const int rc = connect(s.get(), reinterpret_cast<sockaddr*>(&to), length);
            ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
            peers.push_back(std::move(s));
        }
        // Each one is taken by the listener: kept open, or closed at once.
        auto settled = [&] {
            std::size_t closed = 0;
            for (const Sock& s : peers) closed += PeerClosed(s);
            return closed + tcp.OpenConnections() == peers.size();
        };
        ASSERT_TRUE(ui.ServeUntil(settled)) << tcp.OpenConnections() << " open";
    }
    ASSERT_EQ(tcp.OpenConnections(), kCap);

    std::vector<const Sock*> kept;
    for (const Sock& s : peers) {
        if (!PeerClosed(s)) kept.push_back(&s);
    }
    ASSERT_EQ(kept.size(), kCap);
    const std::string almostTooLong(16384, 'm');
    for (std::size_t i = 0; i < kept.size(); ++i) {
        fcntl(kept[i]->get(), F_SETFL, fcntl(kept[i]->get(), F_GETFL) & ~O_NONBLOCK);
        SetTimeouts(kept[i]->get());
        ASSERT_TRUE(SendAll(*kept[i], "kept " + std::to_string(i) + "\n" + almostTooLong));
    }
    // The lines, and apart from them the notices of the connections not taken.
    const auto lines = [&] {
        std::size_t n = 0;
        for (const auto& m : ui.received) n += m.kind == net::ReceivedMessage::Kind::Tcp;
        return n;
    };
    ASSERT_TRUE(ui.ServeUntil([&] { return lines() == kCap; }));
    if (!kSanitized) {
        // A line's buffer and a small stack per connection, nothing per refused one.
        EXPECT_LT(ResidentKiB() - rssBefore, long(kCap) * 96 + 16 * 1024) << "KiB grown";
    }
    EXPECT_EQ(tcp.OpenConnections(), kCap);
    tcp.Stop();
    for (const Sock* s : kept) EXPECT_TRUE(PeerClosed(*s));
    EXPECT_EQ(lines(), kCap);
    // Every one closed at once is counted, by the cap it met.
    std::uint64_t notTaken = 0;
    for (const auto& m : ui.received) {
        if (m.kind != net::ReceivedMessage::Kind::NotTaken) continue;
        notTaken += m.lost;
        EXPECT_EQ(m.size, kCap);
        EXPECT_EQ(m.peer, u"127.0.0.1");
    }
    EXPECT_EQ(notTaken, kPeers - kCap);
}

// A port number below the range the system hands out for port 0 and outgoing
// connections, so that nothing else running takes it while the test lets go of
// it; free right now for UDP and TCP on both families.
std::uint16_t QuietPort() {
    unsigned low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low < 12000) return 0;
    std::mt19937 random(static_cast<unsigned>(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<std::uint16_t>(10000 + random() % (low - 11000));
        bool free = true;
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            for (int family : {AF_INET, AF_INET6}) {
                Sock probe(socket(family, type | SOCK_CLOEXEC, 0));
                if (probe.get() < 0) continue;  // no IPv6 here
                const int one = 1;
                if (family == AF_INET6) {
                    setsockopt(probe.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                }
                sockaddr_storage any;
                const socklen_t length = Loopback(family, port, any);
                if (family == AF_INET6) {
                    reinterpret_cast<sockaddr_in6*>(&any)->sin6_addr = in6addr_any;
                } else {
                    reinterpret_cast<sockaddr_in*>(&any)->sin_addr.s_addr = htonl(INADDR_ANY);
                }
                free = free && bind(probe.get(), reinterpret_cast<sockaddr*>(&any), length) == 0;
            }
        }
        if (free) return port;
    }
    return 0;
}

// A port held by another socket at the start: the bind message, then the same
// listeners start fine once the port is free again.
TEST_F(Hostile, HeldPortFailsThenStartsOnceReleased) {
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        SCOPED_TRACE(type == SOCK_DGRAM ? "UDP" : "TCP");
        const std::uint16_t held = QuietPort();
        if (held == 0) GTEST_SKIP() << "no quiet port below the ephemeral range";
        Sock holder(socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_storage any;
        const socklen_t length = Loopback(AF_INET, held, any);
        reinterpret_cast<sockaddr_in*>(&any)->sin_addr.s_addr = htonl(INADDR_ANY);
        ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&any), length), 0);
        if (type == SOCK_STREAM) listen(holder.get(), 1);

        net::UdpListener udp(ui.channel);
        net::TcpListener tcpOnHeld(ui.channel);
        udp.SetDefaultPort(held);
        tcpOnHeld.SetDefaultPort(held);
        auto start = [&] {
            udp.Start();
            tcpOnHeld.Start();
        };
        for (int attempt = 0; attempt < 3; ++attempt) {
            try {
                start();
                ADD_FAILURE() << "started on a held port";
            } catch (const net::BindError& e) {
                EXPECT_EQ(e.message(),
                          u"Socket konnte nicht gebunden werden. Adresse und Port "
                          u"werden bereits verwendet.");
            }
            // With TCP held, UDP runs alone ("UDP only") and a stop ends it.
            EXPECT_EQ(udp.Active(), type == SOCK_STREAM);
            EXPECT_FALSE(tcpOnHeld.Active());
            udp.Stop();
            udp.ClearBindings();
            tcpOnHeld.ClearBindings();
        }
        holder = Sock();
        start();
        EXPECT_TRUE(udp.Active());
        EXPECT_TRUE(tcpOnHeld.Active());
        EXPECT_EQ(tcpOnHeld.BoundPorts().at(0), held);
        Sock client = Connect(held);
        SendAll(client, "after the failures\n");
        ASSERT_TRUE(ui.ServeUntil([&] { return ui.Logged(u"after the failures"); }));
        udp.Stop();
        tcpOnHeld.Stop();
        ui.received.clear();
    }
}

}  // namespace
