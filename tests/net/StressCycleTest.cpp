// Start/Stop cycles of both listeners while a UDP flood and 200 TCP peers keep
// sending. The peers live in a child process, so that the descriptor and thread
// counts of this process belong to the listeners alone.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "StressSupport.h"
#include "net/DirectDelivery.h"
#include "net/Listeners.h"

namespace {

using namespace stress;

constexpr int kCycles = 100;
constexpr int kPeers = 200;
constexpr std::size_t kMaxDatagram = net::UdpListener::kBufferSize;

// The ports of one start, passed down the pipe; 0 where a family is missing.
struct Ports {
    std::uint16_t tcp4 = 0;
    std::uint16_t tcp6 = 0;
    std::uint16_t udp4 = 0;
};

// Every line and datagram can be rebuilt from its header, so a cut, merged or
// shuffled one is recognised. Lengths vary, some lines straddle many reads, and
// every other line ends in CR LF.
std::string LineBody(std::uint64_t connection, std::uint64_t seq) {
    std::string body = std::to_string(connection) + ":" + std::to_string(seq) + ":";
    const std::size_t fill = seq % 50 == 7 ? 5000 : (connection * 31 + seq * 17) % 200;
    for (std::size_t i = 0; i < fill; ++i) body.push_back(static_cast<char>('a' + (i + seq) % 26));
    return body;
}

std::string Datagram(std::uint64_t seq) {
    std::string d = "0:" + std::to_string(seq) + ":";
    const std::size_t size = seq % 64 == 5 ? kMaxDatagram : 20 + seq % 300;
    while (d.size() < size) d.push_back(static_cast<char>('A' + d.size() % 26));
    return d;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Header(const std::string& text) {
    std::uint64_t a = 0, b = 0;
    std::size_t i = 0;
    auto number = [&](std::uint64_t& out) {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            out = out * 10 + (text[i++] - '0');
        return i > start && i < text.size() && text[i++] == ':';
    };
    if (!number(a) || !number(b)) return std::nullopt;
    return std::make_pair(a, b);
}

// ---------------------------------------------------------------------------
// The child: one poll loop driving kPeers non-blocking TCP connections and a
// UDP flood against whatever ports the parent announced last. Besides the good
// datagrams it sends empty and oversized ones, which must never be logged.

struct PeerSlot {
    int fd = -1;
    bool connecting = false;
    std::uint64_t connection = 0;
    std::uint64_t seq = 0;
    std::string out;
    std::size_t sent = 0;
    Clock::time_point retryAt{};
};

[[noreturn]] void RunPeers(int control, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    signal(SIGPIPE, SIG_IGN);

    Ports ports;
    std::vector<PeerSlot> slots(kPeers);
    std::uint64_t nextConnection = 1;
    std::uint64_t datagramSeq = 0;
    const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const std::string oversized(kMaxDatagram + 1, 'X');

    auto drop = [](PeerSlot& s, std::chrono::milliseconds pause) {
        close(s.fd);
        s = PeerSlot{};
        s.retryAt = Clock::now() + pause;
    };

    for (;;) {
        const auto now = Clock::now();
        // A few connects in flight at a time: a burst past the listen backlog
        // would only wait for SYN retries.
        int inFlight = 0;
        for (PeerSlot& s : slots) {
            if (s.connecting && now > s.retryAt + 100ms) drop(s, 0ms);  // a lost SYN
            inFlight += s.connecting;
        }
        for (std::size_t i = 0; i < slots.size() && inFlight < 8; ++i) {
            PeerSlot& s = slots[i];
            if (s.fd >= 0 || now < s.retryAt || ports.tcp4 == 0) continue;
            const bool v6 = i % 4 == 3 && ports.tcp6 != 0;
            s.fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // A small send buffer keeps each peer's bytes in flight bounded.
            const int small = 4096;
            setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            sockaddr_storage to;
            const socklen_t length =
                Loopback(v6 ? AF_INET6 : AF_INET, v6 ? ports.tcp6 : ports.tcp4, to);
            s.connection = nextConnection++;
            s.retryAt = now;
            if (connect(s.fd, reinterpret_cast<sockaddr*>(&to), length) == 0) {
                s.connecting = false;
            } else if (errno == EINPROGRESS) {
                s.connecting = true;
                ++inFlight;
            } else {
                drop(s, 20ms);
            }
        }

        std::vector<pollfd> fds{{control, POLLIN, 0}};
        std::vector<std::size_t> owner;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].fd < 0) continue;
            fds.push_back({slots[i].fd, static_cast<short>(POLLOUT | POLLIN), 0});
            owner.push_back(i);
        }
        if (poll(fds.data(), fds.size(), 1) < 0 && errno != EINTR) _exit(1);

        if (fds[0].revents) {
            Ports next;
            const ssize_t n = read(control, &next, sizeof next);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) _exit(0);
            if (n == sizeof next) {
                ports = next;
                // Connects still under way aim at the old ports.
                for (PeerSlot& s : slots) {
                    if (s.connecting) drop(s, 0ms);
                    s.retryAt = {};
                }
            }
        }

        for (std::size_t k = 1; k < fds.size(); ++k) {
            PeerSlot& s = slots[owner[k - 1]];
            const short ev = fds[k].revents;
            if (!ev) continue;
            if (s.connecting) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    drop(s, 20ms);
                    continue;
                }
                s.connecting = false;
            }
            if (ev & (POLLIN | POLLERR | POLLHUP)) {
                // The listener never sends: readable means the end of the stream.
                drop(s, 5ms);
                continue;
            }
            if (ev & POLLOUT) {
                for (int burst = 0; burst < 4; ++burst) {
                    if (s.sent == s.out.size()) {
                        s.out = LineBody(s.connection, s.seq) + (s.seq % 2 ? "\r\n" : "\n");
                        ++s.seq;
                        s.sent = 0;
                    }
                    const ssize_t n = send(s.fd, s.out.data() + s.sent, s.out.size() - s.sent,
                                           MSG_NOSIGNAL | MSG_DONTWAIT);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK) drop(s, 5ms);
                        break;
                    }
                    s.sent += static_cast<std::size_t>(n);
                }
            }
        }

        if (ports.udp4 != 0) {
            sockaddr_storage to;
            const socklen_t length = Loopback(AF_INET, ports.udp4, to);
            auto* target = reinterpret_cast<sockaddr*>(&to);
            for (int i = 0; i < 8; ++i) {
                const std::string d = Datagram(datagramSeq++);
                sendto(udp, d.data(), d.size(), 0, target, length);
            }
            sendto(udp, "", 0, 0, target, length);
            sendto(udp, oversized.data(), oversized.size(), 0, target, length);
        }
    }
}

// ---------------------------------------------------------------------------
// The parent checks every message the moment it is logged.

class Checker {
  public:
    void Take(const net::ReceivedMessage& m) {
        if (m.kind == net::ReceivedMessage::Kind::Tcp) {
            TakeLine(m);
        } else if (m.kind == net::ReceivedMessage::Kind::Oversized) {
            // The peers' oversized datagrams: named by their size, never logged.
            ++oversized;
            if (m.size != kMaxDatagram + 1 || !m.datagram.empty() || m.peer != u"127.0.0.1")
                Fault("odd oversized datagram of " + std::to_string(m.size) + " bytes");
        } else if (m.kind == net::ReceivedMessage::Kind::Udp) {
            TakeDatagram(m);
        } else if (m.kind == net::ReceivedMessage::Kind::Empty ||
                   m.kind == net::ReceivedMessage::Kind::EmptyMore) {
            // The peers' empty datagrams: counted per sender and second, never a message.
            ++empty;
            if (m.lost == 0 || !m.datagram.empty() || m.peer != u"127.0.0.1")
                Fault("odd count of empty datagrams: " + std::to_string(m.lost));
        } else if (m.kind != net::ReceivedMessage::Kind::Lost &&
                   m.kind != net::ReceivedMessage::Kind::Unread &&
                   m.kind != net::ReceivedMessage::Kind::ListenDrops) {
            // Counts of what a flood's queues could not hold are fine; nothing else is.
            Fault("odd message of kind " + std::to_string(static_cast<int>(m.kind)));
        }
    }

    std::size_t lines = 0;
    std::size_t datagrams = 0;
    std::size_t oversized = 0;
    std::size_t empty = 0;
    std::size_t cycleLines = 0;
    std::size_t cycleDatagrams = 0;
    std::vector<std::string> faults;  // the first few only

    std::size_t Connections() const { return nextSeq_.size(); }

  private:
    void Fault(std::string what) {
        if (faults.size() < 10) faults.push_back(std::move(what));
    }

    void TakeLine(const net::ReceivedMessage& m) {
        ++lines;
        ++cycleLines;
        if (m.peer != u"127.0.0.1" && m.peer != u"0:0:0:0:0:0:0:1") Fault("odd TCP peer");
        if (m.ending != net::ReceivedMessage::Ending::LineEnd) Fault("line without its end");
        std::string text;
        for (char16_t c : m.Line()) text.push_back(c < 0x80 ? static_cast<char>(c) : '~');
        const auto header = Header(text);
        if (!header || LineBody(header->first, header->second) != text) {
            Fault("cut or merged line: " + text.substr(0, 60));
            return;
        }
        // Lines of one connection arrive in order and without a gap.
        auto& next = nextSeq_[header->first];
        if (header->second != next) {
            Fault("connection " + std::to_string(header->first) + ": line " +
                  std::to_string(header->second) + " where " + std::to_string(next) + " was due");
        }
        next = header->second + 1;
    }

    void TakeDatagram(const net::ReceivedMessage& m) {
        ++datagrams;
        ++cycleDatagrams;
        if (m.peer != u"127.0.0.1") Fault("odd UDP peer");
        const auto header = Header(m.datagram);
        if (m.datagram.empty() || m.datagram.size() > kMaxDatagram || !header ||
            Datagram(header->second) != m.datagram) {
            Fault("bad datagram of " + std::to_string(m.datagram.size()) + " bytes");
            return;
        }
        // One sending socket over loopback: never reordered, at most dropped.
        if (lastDatagram_ && header->second <= *lastDatagram_) Fault("datagrams out of order");
        lastDatagram_ = header->second;
    }

    std::map<std::uint64_t, std::uint64_t> nextSeq_;
    std::optional<std::uint64_t> lastDatagram_;
};

TEST(StressCycles, StartStopUnderFloodAndManyPeersLeavesNothingBehind) {
    RaiseDescriptorLimit();
    int control[2];
    ASSERT_EQ(pipe2(control, O_CLOEXEC), 0);
    const pid_t parent = getpid();
    // Forked before this process starts any thread of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(control[1]);
        RunPeers(control[0], parent);
    }
    close(control[0]);
    Sock controlOut(control[1]);

    {
        Watchdog watchdog(kSanitized ? 400s : 120s, "start/stop cycles under load");
        Checker checker;
        const std::size_t fdsBefore = OpenDescriptors();
        const std::size_t threadsBefore = Threads();
        std::size_t mostConnections = 0;
        {
            UiThread ui;
            ui.channel.SetHandler([&](const net::ReceivedMessage& m) { checker.Take(m); });
            net::UdpListener udp(ui.channel);
            net::TcpListener tcp(ui.channel);

            // Starts both on fresh system-chosen ports and tells the peers.
            auto start = [&] {
                udp.ClearBindings();
                tcp.ClearBindings();
                udp.Start();
                tcp.Start();
                const auto tcpPorts = tcp.BoundPorts();
                const auto udpPorts = udp.BoundPorts();
                const Ports ports{tcpPorts.at(0),
                                  tcpPorts.size() > 1 ? tcpPorts[1] : std::uint16_t{0},
                                  udpPorts.at(0)};
                return write(controlOut.get(), &ports, sizeof ports) == sizeof ports;
            };
            // Serves a while, so that the stop falls in the middle of the traffic;
            // waiting for many open connections gives Stop many to end.
            auto serve = [&](std::size_t wantOpen) {
                ui.WithHandlersHeld([&] { checker.cycleLines = checker.cycleDatagrams = 0; });
                ui.ServeUntil(
                    [&] {
                        return checker.cycleLines >= 30 && checker.cycleDatagrams >= 5 &&
                               tcp.OpenConnections() >= wantOpen;
                    },
                    3s);
                mostConnections = std::max(mostConnections, tcp.OpenConnections());
            };

            for (int cycle = 0; cycle < kCycles; ++cycle) {
                SCOPED_TRACE("cycle " + std::to_string(cycle));
                ASSERT_TRUE(start());
                serve(cycle % 10 == 9 ? 150 : 0);
                udp.Stop();
                tcp.Stop();
                ASSERT_FALSE(udp.Active());
                ASSERT_FALSE(tcp.Active());
                ASSERT_EQ(tcp.OpenConnections(), 0u);
                ASSERT_EQ(OpenDescriptors(), fdsBefore);
                ASSERT_TRUE(ThreadsBackTo(threadsBefore))
                    << Threads() << " threads, " << threadsBefore;
            }

            // Last, the listeners go while running under load, as when the window
            // closes: their destructors stop them.
            ASSERT_TRUE(start());
            serve(100);
        }
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << Threads() << " threads, " << threadsBefore;

        for (const std::string& fault : checker.faults) ADD_FAILURE() << fault;
        // The load really was there.
        EXPECT_GT(checker.lines, 1000u);
        EXPECT_GT(checker.datagrams, 100u);
        EXPECT_GT(checker.oversized, 10u);
        EXPECT_GT(checker.empty, 0u);
        EXPECT_GT(checker.Connections(), static_cast<std::size_t>(kPeers));
        std::printf(
            "%d cycles: %zu TCP lines on %zu connections (up to %zu open at a stop), "
            "%zu datagrams\n",
            kCycles, checker.lines, checker.Connections(), mostConnections, checker.datagrams);
    }

    controlOut = Sock();  // the child ends when the pipe closes
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "peer process did not end";
    }
}

}  // namespace
