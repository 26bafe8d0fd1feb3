/*
 * Runs the engine against real sockets on the loopback address and checks what it logs, which
 * events it gives out and what the other side receives. A Recorder stands in as the engine's view:
 * it collects lines and events, and WaitFor lets a test wait until the log shows what it needs,
 * since traffic is handled apart from the test's own thread. Tests with traffic start the
 * listeners first and read the bound port back before they send. The peer list's order is also
 * tested without an engine.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/PeerList.h"
#include "net/Socket.h"
#include "tests/engine/Recorder.h"
#include "tests/net/NetProbe.h"

namespace {

using namespace std::chrono_literals;

using test_engine::Recorder;

net::Socket UdpClient() {
    return net::Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

void SendTo(const net::Socket& s, std::uint16_t port, const std::string& payload) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(s.get(), payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

struct Tally {
    long long logged = 0;
    long long lost = 0;
    // Set by a line that has "Lost:" in it but not the exact wording. Its number cannot be read
    // then, so the totals would be short.
    bool badLostLine = false;
};

// Counts the whole log afresh, so a caller replaces its old tally with the result and does not add
// to it. One line can stand for many datagrams: "Lost: 12 UDP datagrams (receive queue full)"
// after the time adds 12 to lost, not 1.
Tally Count(const std::vector<QString>& lines) {
    static const QRegularExpression lostLine(
        QStringLiteral("^\\d\\d.\\d\\d.\\d\\d.\\d{3} - Lost: (\\d+) UDP datagrams \\(receive queue "
                       "full\\)$"));
    Tally tally;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String(" - [UDP] "))) ++tally.logged;
        if (line.contains(QLatin1String("Lost:"))) {
            const auto match = lostLine.match(line);
            if (match.hasMatch())
                tally.lost += match.captured(1).toLongLong();
            else
                tally.badLostLine = true;
        }
    }
    return tally;
}

// A slow moment in the face makes the system drop datagrams; every one sent
// is either logged or counted in a "Lost:" line, and the count comes even
// though nothing arrives after the burst.
TEST(EngineReceive, EveryDatagramIsLoggedOrReportedLost) {
    Recorder view;
    view.holdFirst = true;
    view.holdFor = 300ms;
    engine::Engine engine(view);
    // The burst below is 3000 times 64 bytes, 192000 in all and nearly twelve times this queue, so
    // it overflows while the view is held up.
    engine.SetUdpReceiveQueueBytes(16 * 1024);
    // Port 0 leaves the choice to the system, so the number it gave has to be read back from
    // UdpPorts.
    engine.StartListeners(QStringLiteral("0"));
    const std::uint16_t port = engine.UdpPorts().at(0);

    constexpr int kSent = 3000;
    net::Socket client = UdpClient();
    for (int i = 0; i < kSent; ++i) SendTo(client, port, std::string(64, char('a' + i % 26)));

    Tally tally;
    const bool settled = view.WaitFor(
        [&](const std::vector<QString>& lines) {
            // The last count is kept outside the lambda for the checks and messages below. The
            // wait ends at kSent or more, so that a datagram counted twice shows up in the
            // comparison and not as a timeout.
            tally = Count(lines);
            return tally.logged + tally.lost >= kSent;
        },
        10s);
    engine.StopListeners();
    EXPECT_TRUE(settled) << tally.logged << " logged, " << tally.lost << " lost";
    EXPECT_FALSE(tally.badLostLine);
    EXPECT_GT(tally.lost, 0) << "the burst should have overflowed a 16 KiB queue";
    EXPECT_EQ(tally.logged + tally.lost, kSent);

    // The loss is told twice, in text lines and in Lost events, and both must give the same sum.
    long long lostInEvents = 0;
    for (const engine::Lost& lost : view.Of<engine::Lost>()) lostInEvents += lost.datagrams;
    EXPECT_EQ(lostInEvents, tally.lost);
}

TEST(EngineReceive, ReceivedRecordCarriesPortsAndRawBytes) {
    Recorder view;
    engine::Engine engine(view);
    engine.StartListeners(QStringLiteral("0"));
    const std::uint16_t port = engine.UdpPorts().at(0);
    net::Socket client = UdpClient();
    // The length is given because the payload has a zero byte in it; without it the string would
    // end after two bytes.
    SendTo(client, port, std::string("a\x81\0\r\n", 5));
    ASSERT_TRUE(view.WaitFor([](const auto& lines) { return lines.size() >= 2; }, 5s));
    engine.StopListeners();

    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The client was never bound, so it has a port only since the send above. That port is what
    // the record must name as the sender's.
    ASSERT_EQ(::getsockname(client.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The start's event names the bound ports; the datagram's follows it.
    const auto events = view.Events();
    ASSERT_EQ(events.size(), 2u);
    const auto* listening = std::get_if<engine::Listening>(&events[0].body);
    ASSERT_NE(listening, nullptr);
    ASSERT_FALSE(listening->ports.empty());
    EXPECT_EQ(listening->ports.at(0).proto, engine::Proto::Udp);
    EXPECT_FALSE(listening->ports.at(0).ipv6);
    EXPECT_EQ(listening->ports.at(0).port, port);
    const auto* r = std::get_if<engine::Received>(&events[1].body);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->proto, engine::Proto::Udp);
    EXPECT_EQ(r->from.Text(), "127.0.0.1");
    EXPECT_EQ(r->from.Port(), ntohs(local.sin_port));
    EXPECT_EQ(r->localPort, port);
    EXPECT_EQ(r->bytes, std::string("a\x81\0\r\n", 5));
    EXPECT_EQ(events[0].number + 1, events[1].number);
    // Equal is allowed, since two events may fall on the same clock reading.
    EXPECT_LE(events[0].monotonic, events[1].monotonic);
}

// Linux takes 0.0.0.0 for this host; as a target it is refused like any
// address that cannot be used, and nothing reaches the listener.
TEST(EngineSend, UnicastToTheAnyAddressIsRefused) {
    for (const char* host : {"0.0.0.0", "0"}) {
        Recorder view;
        engine::Engine engine(view);
        engine.StartListeners(QStringLiteral("0"));
        const QString port = QString::number(engine.UdpPorts().at(0));
        EXPECT_FALSE(engine.SendUdpMessage(QStringLiteral("x"), {port, QLatin1String(host), false},
                                           compose::CheckChoice{}));
        // That nothing arrives can only be shown by waiting: a datagram that did get out has this
        // time to be logged as a third line, beside the start and the error.
        std::this_thread::sleep_for(100ms);
        engine.StopListeners();
        const QStringList lines = view.Lines();
        ASSERT_EQ(lines.size(), 2) << host << ": " << lines.join(u'|').toStdString();
        EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Error: Socket-Fehler # 10049"))) << host;
    }
}

// Past its bound the peer list stops growing; every sender is still logged,
// and one line says so once.
TEST(EngineReceive, PeersPastTheBoundAreLoggedNotListed) {
    Recorder view;
    engine::Engine engine(view);
    engine.SetMaxPeers(2);
    engine.StartListeners(QStringLiteral("0"));
    const std::uint16_t port = engine.UdpPorts().at(0);
    for (int host = 1; host <= 4; ++host) {
        net::Socket client = UdpClient();
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + host - 1);
        ASSERT_EQ(::bind(client.get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        SendTo(client, port, "x");
        // Waiting for each datagram before the next is sent fixes their order, and with it which
        // two addresses fill the list.
        ASSERT_TRUE(
            view.WaitFor([&](const auto& lines) { return Count(lines).logged == host; }, 5s));
    }
    engine.StopListeners();
    EXPECT_EQ(*engine.PeerSnapshot(), (std::vector<QString>{"127.0.0.1", "127.0.0.2"}));
    const QStringList full = view.Lines().filter(QStringLiteral("Peer list full"));
    ASSERT_EQ(full.size(), 1);
    EXPECT_TRUE(full[0].endsWith(QStringLiteral(
        "Peer list full at 2 addresses: further senders are logged but not listed")));
}

// The view reads the peer list without the log's lock: what it reads must
// still follow every addition, and stay as it was when read.
TEST(EngineReceive, PeerSnapshotsFollowAdditionsAndStayAsTaken) {
    Recorder view;
    engine::Engine engine(view);
    const auto empty = engine.PeerSnapshot();
    engine.AddPeer(QStringLiteral("10.0.0.2"));
    const auto one = engine.PeerSnapshot();
    engine.AddPeer(QStringLiteral("10.0.0.1"));
    engine.AddPeer(QStringLiteral("10.0.0.2"));
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(*one, (std::vector<QString>{"10.0.0.2"}));
    const auto two = engine.PeerSnapshot();
    EXPECT_EQ(*two, (std::vector<QString>{"10.0.0.1", "10.0.0.2"}));
    // Without the stars this compares the snapshots themselves, not their contents.
    EXPECT_EQ(engine.PeerSnapshot(), two) << "an unchanged list is the same snapshot";
}

// The same order under a real locale and under C, where Qt has no collator:
// punctuation before digits, digits before letters.
TEST(PeerList, OrderIsTheLocalesWithOrWithoutOne) {
    engine::PeerList peers;
    for (const char* a : {"192.168.0.2", "FE80:0:0:0:0:0:0:1", "100.1.1.1", "10:0:0:0:0:0:0:1",
                          "192.168.0.10", "9.1.1.1", "0:0:0:0:0:0:0:1", "127.0.0.1", "10.0.0.2"})
        peers.Add(QLatin1String(a));
    const std::vector<QString> expected{
        "0:0:0:0:0:0:0:1", "10:0:0:0:0:0:0:1", "10.0.0.2", "100.1.1.1",         "127.0.0.1",
        "192.168.0.10",    "192.168.0.2",      "9.1.1.1",  "FE80:0:0:0:0:0:0:1"};
    EXPECT_EQ(peers.Items(), expected);
}

}  // namespace

namespace {

net::Socket TcpSocket() {
    net::Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Limits a receive and, on Linux, an accept to five seconds, so a peer that never comes fails
    // the test instead of hanging it.
    const timeval bound{5, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return s;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t LocalPort(const net::Socket& s) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

std::string ReadUntil(const net::Socket& s, const std::string& tail) {
    return probe::ReadUntil(s.get(), tail);
}

}  // namespace

// A client of the listener and the kept connection to a device are listed
// together; a line goes on either, each can be closed, and a line to one
// that has ended says so instead of going elsewhere.
TEST(EngineConnections, InAndOutAreListedWrittenToAndClosed) {
    Recorder view;
    engine::Engine engine(view);
    engine.StartListeners(QStringLiteral("0"));
    const std::uint16_t port = engine.TcpPorts().at(0);

    net::Socket client = TcpSocket();
    const sockaddr_in listener = Loopback(port);
    ASSERT_EQ(
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&listener), sizeof listener), 0);
    net::Socket device = TcpSocket();
    sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(device.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    // The kernel completes a connection to a listening socket before anyone accepts it, so the
    // engine's connect does not depend on accept4 below being reached first.
    ASSERT_EQ(::listen(device.get(), 1), 0);
    const QString devicePort = QString::number(LocalPort(device));
    // The lambda holds references to engine and devicePort, so both must live until the send has
    // run; WaitForSends below waits for that.
    engine.PostSend(engine::Engine::SendKind::Tcp, [&](engine::Sender& sender) {
        engine.SendOnKept(sender, QStringLiteral("hello"),
                          {devicePort, QStringLiteral("127.0.0.1")}, compose::CheckChoice::None,
                          {});
    });
    net::Socket served(::accept4(device.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(served);
    EXPECT_EQ(ReadUntil(served, "\r\n"), "hello\r\n");
    ASSERT_TRUE(engine.WaitForSends(5s));

    std::vector<engine::OpenConnection> list;
    // The engine takes the client's connection in its own time, so this polls up to 500 times 10
    // ms, five seconds.
    for (int i = 0; i < 500 && list.size() != 2; ++i) {
        std::this_thread::sleep_for(10ms);
        list = engine.Connections();
    }
    ASSERT_EQ(list.size(), 2u);
    // The incoming connection is listed first. These are copies, because they are used again after
    // both connections have ended and left the list.
    const engine::OpenConnection in = list[0];
    const engine::OpenConnection out = list[1];
    EXPECT_TRUE(in.incoming);
    EXPECT_EQ(in.peer, QStringLiteral("127.0.0.1:%1").arg(LocalPort(client)));
    EXPECT_EQ(in.localPort, port);
    EXPECT_FALSE(out.incoming);
    EXPECT_EQ(out.peer, QStringLiteral("127.0.0.1:") + devicePort);
    EXPECT_NE(in.id, out.id);

    engine.PostSendOnConnection(in, u"to client", compose::CheckChoice::Crc16, {});
    engine.PostSendOnConnection(out, u"to device", compose::CheckChoice::None, {});
    // The expected text comes from the engine's own helper, so this shows that the suffix is sent,
    // not that its value is right.
    EXPECT_EQ(ReadUntil(client, "\r\n"),
              engine::WithCheckSuffix(QStringLiteral("to client"), compose::CheckChoice::Crc16)
                      .toStdString() +
                  "\r\n");
    EXPECT_EQ(ReadUntil(served, "\r\n"), "to device\r\n");
    ASSERT_TRUE(engine.WaitForSends(5s));
    const auto sent = view.Of<engine::Sent>();
    const auto toClient = std::find_if(sent.begin(), sent.end(), [](const engine::Sent& s) {
        return s.text.starts_with(u"to client");
    });
    ASSERT_NE(toClient, sent.end());
    EXPECT_EQ(toClient->proto, engine::Proto::Tcp);
    EXPECT_EQ(toClient->to.Port(), LocalPort(client));

    EXPECT_TRUE(engine.CloseConnection(in));
    EXPECT_TRUE(engine.CloseConnection(out));
    // Each peer must see the end of the stream with no stray bytes in front of it.
    EXPECT_EQ(ReadUntil(client, "\n"), "<end>");
    EXPECT_EQ(ReadUntil(served, "\n"), "<end>");
    ASSERT_TRUE(engine.WaitForSends(5s));
    for (int i = 0; i < 500 && !engine.Connections().empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(engine.Connections().empty());
    EXPECT_FALSE(engine.CloseConnection(in));

    // The device still listens, so a new connection to it would succeed. The line must be refused
    // all the same, because it was meant for the connection that ended.
    engine.PostSendOnConnection(in, u"late", compose::CheckChoice::None, {});
    engine.PostSendOnConnection(out, u"late", compose::CheckChoice::None, {});
    ASSERT_TRUE(engine.WaitForSends(5s));
    const QStringList lines = view.Lines();
    // Compares only the end of a line, so the time in front does not matter, and counts the
    // matches, so that a message logged twice fails too.
    const auto has = [&](const QString& text) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString& line) { return line.endsWith(text); });
    };
    EXPECT_EQ(has(QStringLiteral("TCP connection from %1 closed").arg(in.peer)), 1);
    EXPECT_EQ(has(QStringLiteral("TCP connection to %1 closed").arg(out.peer)), 1);
    for (const engine::OpenConnection& c : {in, out})
        EXPECT_EQ(
            has(QStringLiteral("TCP line to %1 not sent: the connection has ended").arg(c.peer)), 1)
            << lines.join('\n').toStdString();
    EXPECT_EQ(has(QStringLiteral("SEND [TCP]: late")), 0);
    engine.StopListeners();
}
