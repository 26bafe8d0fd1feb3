// The TCP client against loopback peers: connects, writes, and the answers read as lines.
#include "net/TcpClient.h"
#include "tests/net/NetProbe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "tests/net/Watchdog.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using net::TcpClient;
using net::TcpStatus;

// What one accepted connection delivered before it ended.
struct Received {
    std::string bytes;
    bool endOfStream = false;  // false: timed out or reset
};

// A listening socket on 127.0.0.1 and a free port, served by one thread. Every wait
// is bounded, so a client fault fails the test instead of hanging it.
class Peer {
  public:
    enum class Mode { ReadToEnd, ResetAfterFirstByte, CloseAtOnce };

    explicit Peer(int connections = 1, Mode mode = Mode::ReadToEnd) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mode == Mode::ResetAfterFirstByte) {
            // A tiny receive window keeps the client's write blocked until the reset.
            const int small = 4096;
            setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listen_, 4);
        socklen_t length = sizeof sin;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&sin), &length);
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this, connections, mode] {
            for (int i = 0; i < connections; ++i) received_.push_back(Serve(mode));
        });
    }
    ~Peer() {
        Join();
        close(listen_);
    }
    std::uint16_t port() const { return port_; }
    // Ready once a CloseAtOnce peer has closed its end.
    std::shared_future<void> Closed() const { return closed_; }
    const std::vector<Received>& Join() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    Received Serve(Mode mode) {
        Received result;
        // Generous, and again after a signal: a peer that never accepts would
        // leave the client's large write blocked for good.
        pollfd p{listen_, POLLIN, 0};
        int ready;
        do {
            ready = poll(&p, 1, 20000);
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) return result;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return result;
        timeval timeout{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (mode == Mode::CloseAtOnce) {
            close(fd);
            closing_.set_value();
            return result;
        }
        if (mode == Mode::ResetAfterFirstByte) {
            char c;
            recv(fd, &c, 1, 0);
            const linger abort{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(fd);
            return result;
        }
        char buffer[4096];
        while (true) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                result.bytes.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            result.endOfStream = n == 0;
            break;
        }
        close(fd);
        return result;
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::promise<void> closing_;
    std::shared_future<void> closed_ = closing_.get_future().share();
    std::thread thread_;
    std::vector<Received> received_;
};

// A port on which nothing listens: bound once, then released.
std::uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t length = sizeof sin;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
    close(fd);
    return ntohs(sin.sin_port);
}

net::Address LoopbackAt(std::uint16_t port) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    return net::FromIpv4(loopback, port);
}

// The client as a TCP send drives it: write the line and disconnect on Connected.
struct Sender {
    TcpClient client;
    std::vector<TcpStatus> statuses;

    // gate, when given, holds the write back until it is ready (at most a few seconds).
    explicit Sender(std::u16string line, std::shared_future<void> gate = {}) {
        client.SetOnStatus([this, line, gate](TcpClient& c, TcpStatus s, const std::u16string&) {
            statuses.push_back(s);
            if (s != TcpStatus::Connected) return;
            if (gate.valid()) gate.wait_for(std::chrono::seconds(5));
            c.WriteBytes(net::EncodeAsciiQ(line) + "\r\n");
            c.Disconnect();
        });
    }
    bool SawConnected() const {
        for (auto s : statuses) {
            if (s == TcpStatus::Connected) return true;
        }
        return false;
    }
};

TEST(TcpClient, WritesExactlyOneLineThenEndsTheStream) {
    const std::pair<std::u16string, std::string> rows[] = {
        {u"Kalvorant TCP / IP Test", "Kalvorant TCP / IP Test\r\n"},
        {u"", "\r\n"},
        {u"\u00E4", "?\r\n"},
        {u"\U0001F600", "??\r\n"},
        {u"  blanks  ", "  blanks  \r\n"},
        {u"a\0b"s, "a\0b\r\n"s},
    };
    const std::size_t before = probe::OpenDescriptors();
    for (const auto& [line, bytes] : rows) {
        Peer peer;
        Sender sender(line);
        sender.client.Connect(LoopbackAt(peer.port()));
        const auto& got = peer.Join();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, bytes);
        EXPECT_TRUE(got[0].endOfStream);
        EXPECT_FALSE(sender.client.Connected());
        const std::vector<TcpStatus> expected = {TcpStatus::Connecting, TcpStatus::Connected,
                                                 TcpStatus::Disconnecting, TcpStatus::Disconnected};
        EXPECT_EQ(sender.statuses, expected);
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

TEST(TcpClient, TwoSendsUseTwoConnections) {
    Peer peer(2);
    Sender sender(u"same");
    sender.client.Connect(LoopbackAt(peer.port()));
    sender.client.Connect(LoopbackAt(peer.port()));
    const auto& got = peer.Join();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& connection : got) {
        EXPECT_EQ(connection.bytes, "same\r\n");
        EXPECT_TRUE(connection.endOfStream);
    }
}

TEST(TcpClient, FailuresBeforeTheConnectionLeaveNoLineAndNoDescriptor) {
    const std::size_t before = probe::OpenDescriptors();
    // A name that cannot be looked up fails before the client (see the
    // sender's and the host rules' tests).
    struct Row {
        const char* name;
        std::uint16_t port;
        std::u16string message;
    } rows[] = {
        {"port 0", 0, u""},
        {"refused", ClosedPort(), u"Socket-Fehler # 10061Verbindung abgelehnt.\r\n"},
    };
    for (const auto& row : rows) {
        Sender sender(u"never");
        try {
            sender.client.Connect(LoopbackAt(row.port));
            ADD_FAILURE() << row.name << ": connected";
        } catch (const net::Failure& e) {
            EXPECT_EQ(e.message(), row.message) << row.name;
        }
        EXPECT_FALSE(sender.SawConnected()) << row.name;
        EXPECT_FALSE(sender.client.Connected()) << row.name;
        if (row.port == 0) {
            EXPECT_TRUE(sender.statuses.empty()) << row.name;
        }
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

TEST(TcpClient, HandlerExceptionClosesTheConnectionAndPropagates) {
    struct HandlerFault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const std::size_t before = probe::OpenDescriptors();
    {
        Peer peer;
        TcpClient client;
        client.SetOnStatus([](TcpClient&, TcpStatus s, const std::u16string&) {
            if (s == TcpStatus::Connected) throw HandlerFault("from the handler");
        });
        EXPECT_THROW(client.Connect(LoopbackAt(peer.port())), HandlerFault);
        EXPECT_FALSE(client.Connected());
        const auto& got = peer.Join();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, "");
        EXPECT_TRUE(got[0].endOfStream);  // closed by the client, not by the time-out
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

// Both ways a peer can vanish under a write; the second one makes the kernel answer
// with EPIPE, which would raise SIGPIPE and end this process without MSG_NOSIGNAL.
TEST(TcpClient, PeerGoneDuringALargeWriteIsASocketFailure) {
    const std::size_t before = probe::OpenDescriptors();
    for (auto mode : {Peer::Mode::ResetAfterFirstByte, Peer::Mode::CloseAtOnce}) {
        Peer peer(1, mode);
        // Far more than both socket buffers hold, so the write is still going on.
        Sender sender(std::u16string(16 * 1024 * 1024, u'x'),
                      mode == Peer::Mode::CloseAtOnce ? peer.Closed() : std::shared_future<void>{});
        try {
            sender.client.Connect(LoopbackAt(peer.port()));
            ADD_FAILURE() << "the write succeeded";
        } catch (const net::SocketError& e) {
            EXPECT_TRUE(e.code() == 10054 || e.code() == 10053) << e.code();
        }
        EXPECT_FALSE(sender.client.Connected());
        // The failed write skipped the disconnect notifications.
        EXPECT_EQ(sender.statuses.back(), TcpStatus::Connected);
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

// A peer that never reads fills both socket queues; the write then waits
// for room, and a cancel (Disconnect, Ctrl+C) must end that wait.
TEST(TcpClient, CancelEndsAWriteToAPeerThatNeverReads) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "blocked write");
    // Listening without accepting: the system takes the connection and its
    // bytes up to the receive queue, and no one reads them.
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof sin;
    getsockname(server, reinterpret_cast<sockaddr*>(&sin), &length);

    const net::Socket cancel = net::MakeEvent();
    TcpClient client;
    client.SetCancel({cancel.get(), -1});
    client.Connect(LoopbackAt(ntohs(sin.sin_port)));
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        net::RaiseEvent(cancel.get());
    });
    // Far more than both queues hold.
    EXPECT_THROW(client.WriteBytes(std::string(64 * 1024 * 1024, 'x')), net::Cancelled);
    canceller.join();
    client.Disconnect();
    close(server);
}

TEST(TcpClient, WriteAndDisconnectWithoutAConnection) {
    TcpClient client;
    std::vector<TcpStatus> statuses;
    client.SetOnStatus(
        [&](TcpClient&, TcpStatus s, const std::u16string&) { statuses.push_back(s); });
    client.Disconnect();
    EXPECT_TRUE(statuses.empty());
    try {
        client.WriteBytes("x\r\n");
        ADD_FAILURE() << "wrote without a connection";
    } catch (const net::SocketError& e) {
        EXPECT_EQ(e.code(), 10057);
    }
}

// A device on loopback for the reading cases: it sends its bytes at once and
// ends its side (or stays open), then reads until the client goes. An echo
// sends back all it reads instead, through small buffers, and ends its side
// after the client's end of stream.
class Device {
  public:
    enum class Mode { SendAndClose, SendAndStayOpen, Echo };

    explicit Device(Mode mode, std::string bytes = {}) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mode == Mode::Echo) {
            const int small = 65536;
            setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            setsockopt(listen_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        }
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listen_, 1);
        socklen_t length = sizeof sin;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&sin), &length);
        port_ = ntohs(sin.sin_port);
        thread_ = std::thread([this, mode, bytes = std::move(bytes)] { Serve(mode, bytes); });
    }
    ~Device() {
        if (thread_.joinable()) thread_.join();
        close(listen_);
    }
    std::uint16_t port() const { return port_; }
    // When the device began to send.
    std::chrono::system_clock::time_point SentAt() { return sentAt_.get_future().get(); }

  private:
    void Serve(Mode mode, const std::string& bytes) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        timeval timeout{20, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        char buffer[4096];
        if (mode == Mode::Echo) {
            for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
                if (send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
            shutdown(fd, SHUT_WR);
        } else {
            sentAt_.set_value(std::chrono::system_clock::now());
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (mode == Mode::SendAndClose) shutdown(fd, SHUT_WR);
        }
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        close(fd);
    }

    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::promise<std::chrono::system_clock::time_point> sentAt_;
    std::thread thread_;
};

// One message as the client handed it out: Rest is what TakeRest gave after a wait.
enum class How { Line, Cut, StreamEnd, Rest };

struct Message {
    std::string text;
    How how;
    bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* os) {
    *os << "{" << m.text.size() << " bytes \"" << m.text.substr(0, 20) << "\", "
        << static_cast<int>(m.how) << "}";
}

// Every message until the peer closes; with stayingOpen, until a short wait
// finds no more line and the rest is taken. raw gets the bytes of them all.
std::vector<Message> ReadAnswers(TcpClient& client, bool stayingOpen, std::string& raw) {
    std::vector<Message> got;
    std::u16string line;
    std::string bytes;
    const auto give = [&](How how) {
        got.push_back({std::string(line.begin(), line.end()), how});
        raw += bytes;
    };
    const auto bound = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < bound) {
        const auto wait = stayingOpen ? 100ms : 20000ms;
        switch (client.ReadLine(std::chrono::steady_clock::now() + wait, line, bytes)) {
            case TcpClient::ReadResult::Line:
                switch (client.LastEnding()) {
                    case net::ReceivedMessage::Ending::LineEnd:
                        give(How::Line);
                        break;
                    case net::ReceivedMessage::Ending::Cut:
                        give(How::Cut);
                        break;
                    case net::ReceivedMessage::Ending::StreamEnd:
                        give(How::StreamEnd);
                        break;
                }
                break;
            case TcpClient::ReadResult::TimedOut:
                if (stayingOpen && client.TakeRest(line, bytes)) {
                    give(How::Rest);
                    return got;
                }
                break;
            case TcpClient::ReadResult::Closed:
                return got;
        }
    }
    ADD_FAILURE() << "no end of the answers";
    return got;
}

struct ReadCase {
    const char* name;
    net::LineEnd end;
    std::string bytes;
    bool staysOpen;
    std::vector<Message> expected;
};

void PrintTo(const ReadCase& row, std::ostream* os) {
    *os << row.name;
}

const std::string kPiece(net::LineReader::kMaxLine, 'x');

const ReadCase kReadCases[] = {
    {"CrLinesByTheCrRule",
     net::LineEnd::Cr,
     "STATUS 0\rSTATUS 1\r",
     false,
     {{"STATUS 0", How::Line}, {"STATUS 1", How::Line}}},
    {"CrLinesAreOneRestByTheLfRule",
     net::LineEnd::Lf,
     "STATUS 0\rSTATUS 1\r",
     false,
     {{"STATUS 0\rSTATUS 1", How::StreamEnd}}},
    {"AnyRuleEndsAtEachKind",
     net::LineEnd::Any,
     "a\r\nb\rc\n",
     false,
     {{"a", How::Line}, {"b", How::Line}, {"c", How::Line}}},
    {"LongLineInPieces",
     net::LineEnd::Lf,
     kPiece + kPiece + "xx\nnext\n",
     false,
     {{kPiece, How::Cut}, {kPiece, How::Cut}, {"xx", How::Line}, {"next", How::Line}}},
    {"LongRestAtTheClose",
     net::LineEnd::Cr,
     kPiece + "xyz",
     false,
     {{kPiece, How::Cut}, {"xyz", How::StreamEnd}}},
    {"RestAfterTheWait",
     net::LineEnd::Cr,
     "a\rhalf",
     true,
     {{"a", How::Line}, {"half", How::Rest}}},
    {"RestAfterTheWaitLeavesItsCrOut",
     net::LineEnd::Lf,
     "a\nhalf\r",
     true,
     {{"a", How::Line}, {"half", How::Rest}}},
};

class TcpClientReads : public ::testing::TestWithParam<ReadCase> {};

// The answers are split by the chosen line end as the listener splits them,
// and nothing the device sent is lost on the way.
TEST_P(TcpClientReads, AnswersByTheLineEnd) {
    probe::Watchdog watchdog(60s, "reading answers");
    const ReadCase& row = GetParam();
    Device device(row.staysOpen ? Device::Mode::SendAndStayOpen : Device::Mode::SendAndClose,
                  row.bytes);
    TcpClient client;
    client.SetLineEnd(row.end);
    client.Connect(LoopbackAt(device.port()));
    std::string raw;
    EXPECT_EQ(ReadAnswers(client, row.staysOpen, raw), row.expected);
    // (By the any rule the LF of a CR LF is in no message's bytes: the line
    // went out at its CR.)
    if (row.end != net::LineEnd::Any) {
        EXPECT_TRUE(raw == row.bytes) << raw.size() << " of " << row.bytes.size() << " bytes";
    }
    // A rest handed out later is stamped when its bytes came.
    if (row.staysOpen) {
        EXPECT_GE(client.LastArrival(), device.SentAt());
    }
    client.Disconnect();
}

INSTANTIATE_TEST_SUITE_P(TcpClient, TcpClientReads, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An echoing device and a write far larger than the buffers: the answers,
// longer than the reader holds, are read while the write waits for room, so
// neither end waits on the other, and they come out whole and in order.
TEST(TcpClient, ReadsWhileAWriteWaitsForRoom) {
    probe::Watchdog watchdog(60s, "write to an echo");
    Device device(Device::Mode::Echo);
    TcpClient client;
    client.SetLineEnd(net::LineEnd::Cr);
    client.Connect(LoopbackAt(device.port()));
    const int small = 65536;
    setsockopt(client.Descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(client.Descriptor(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    constexpr std::size_t kPieces = 256;
    std::string payload = "A\r";
    for (std::size_t i = 0; i < kPieces; ++i) payload += kPiece;
    payload += "yy\rB\r";

    client.WriteBytes(payload);
    EXPECT_TRUE(client.HasUnread()) << "nothing was read while the write waited";
    client.ShutdownSend();
    std::string raw;
    const std::vector<Message> got = ReadAnswers(client, false, raw);
    std::vector<Message> expected{{"A", How::Line}};
    expected.insert(expected.end(), kPieces, Message{kPiece, How::Cut});
    expected.insert(expected.end(), {{"yy", How::Line}, {"B", How::Line}});
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(raw == payload) << raw.size() << " of " << payload.size() << " bytes";
    client.Disconnect();
}

// Runs only inside a network namespace of its own (ctest entry net_private_net),
// whose one interface is lo. A SYN to an address that is not local is looped
// back and dropped there, so the connect gets no answer at all, as from a host
// that is switched off.
TEST(TcpClientPrivateNet, UnansweredConnectEndsAtTheTimeLimit) {
    const char* inNamespace = std::getenv("KALVORANT_PRIVATE_NET");
    if (inNamespace == nullptr || std::string(inNamespace) != "1") {
        GTEST_SKIP() << "needs the private network namespace";
    }
    ASSERT_TRUE(probe::OnlyLoopbackInterface()) << "not in a private network namespace";
    ASSERT_EQ(std::system("ip route replace 10.77.0.0/24 dev lo"), 0);
    probe::Watchdog watchdog(30s);

    const std::size_t before = probe::OpenDescriptors();
    constexpr auto kLimit = 300ms;
    for (int round = 0; round < 2; ++round) {  // the second finds nothing left over
        Sender sender(u"never");
        sender.client.SetConnectTimeLimit(kLimit);
        in_addr unanswered{};
        inet_pton(AF_INET, "10.77.0.2", &unanswered);
        const auto start = std::chrono::steady_clock::now();
        try {
            sender.client.Connect(net::FromIpv4(unanswered, 9));
            ADD_FAILURE() << "connected";
        } catch (const net::SocketError& e) {
            EXPECT_EQ(e.code(), net::kWsaTimedOut);
            EXPECT_EQ(e.message(), u"Socket-Fehler # 10060Zeitüberschreitung bei Verbindung.\r\n");
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, kLimit);
        // Far below the system's own two minutes of retries.
        EXPECT_LT(waited, 10s);
        EXPECT_EQ(sender.statuses, std::vector<TcpStatus>{TcpStatus::Connecting});
        EXPECT_FALSE(sender.client.Connected());
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

}  // namespace
