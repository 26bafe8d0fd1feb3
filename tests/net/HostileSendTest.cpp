// A failure inside a send path leaves nothing behind that spoils the next send:
// the same client, and the tool's own listeners, go on working.
#include <stdexcept>
#include <string>
#include <thread>

#include "StressSupport.h"
#include "net/DirectDelivery.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/Listeners.h"
#include "net/TcpClient.h"
#include "net/UdpSender.h"

namespace {

using namespace stress;

// The tool's own listeners on a free port, the test thread serving them.
class OwnListeners : public ::testing::Test {
  protected:
    Watchdog watchdog{kSanitized ? 240s : 60s, "send failure test"};
    UiThread ui;
    net::UdpListener udp{ui.channel};
    net::TcpListener tcp{ui.channel};
    std::size_t fdsBefore = OpenDescriptors();

    void SetUp() override {
        udp.Start();
        tcp.Start();
    }
    void TearDown() override {
        udp.Stop();
        tcp.Stop();
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
    }
    std::uint16_t TcpPort() { return tcp.BoundPorts().at(0); }
    std::uint16_t UdpPort() { return udp.BoundPorts().at(0); }
};

struct Fault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sends one line the way the window does, on the test thread; the listener's
// connection thread needs the test thread to serve it, so the send runs first
// and the serving after.
enum class Twist { None, Throw, HugeLine };

void SendLine(net::TcpClient& client, std::uint16_t port, const std::u16string& line,
              Twist twist = Twist::None) {
    client.SetOnStatus([&](net::TcpClient& c, net::TcpStatus s, const std::u16string&) {
        if (s != net::TcpStatus::Connected) return;
        if (twist == Twist::Throw) throw Fault("handler failed");
        c.WriteBytes(twist == Twist::HugeLine ? std::string(4 * 1024 * 1024, 'h') + "\r\n"
                                              : net::EncodeAsciiQ(line) + "\r\n");
        c.Disconnect();
    });
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    client.Connect(net::FromIpv4(loopback, port));
}

TEST_F(OwnListeners, TcpSendFailuresLeaveTheClientAndTheListenerWorking) {
    net::TcpClient client;
    const Sock closedPortHolder(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage a;
    const socklen_t length = Loopback(AF_INET, 0, a);
    bind(closedPortHolder.get(), reinterpret_cast<sockaddr*>(&a), length);  // bound, not listening
    const std::uint16_t refusing = PortOf(closedPortHolder.get());

    for (int round = 0; round < 3; ++round) {
        // The handler throws: the exception comes out, the connection is gone.
        EXPECT_THROW(SendLine(client, TcpPort(), u"", Twist::Throw), Fault);
        EXPECT_FALSE(client.Connected());
        // A line far over the listener's limit: the listener reads it all, in
        // pieces of its limit.
        SendLine(client, TcpPort(), u"", Twist::HugeLine);
        EXPECT_FALSE(client.Connected());
        // Refused, and a port of 0.
        try {
            SendLine(client, refusing, u"never");
            ADD_FAILURE() << "connected to a port nobody listens on";
        } catch (const net::SocketError& e) {
            EXPECT_EQ(e.code(), net::kWsaConnRefused);
        }
        EXPECT_THROW(SendLine(client, 0, u"never"), net::Failure);

        const std::u16string line = u"after failures " + std::u16string(1, char16_t(u'0' + round));
        SendLine(client, TcpPort(), line);
        ASSERT_TRUE(ui.ServeUntil([&] { return ui.Logged(line); }));
    }
    // The good lines once each; the huge ones whole, in pieces, each ending
    // with the empty rest that its CR LF leaves after the last piece.
    ASSERT_TRUE(ui.ServeUntil([&] { return tcp.OpenConnections() == 0; }));
    constexpr std::size_t kPiecesEach = 4 * 1024 * 1024 / net::LineReader::kMaxLine;
    std::size_t good = 0, pieces = 0, rests = 0;
    ui.WithHandlersHeld([&] {
        for (const net::ReceivedMessage& m : ui.received) {
            if (m.ending == net::ReceivedMessage::Ending::Cut) {
                pieces += m.Line() == std::u16string(net::LineReader::kMaxLine, u'h');
            } else if (m.Line().empty()) {
                ++rests;
            } else {
                good += m.Line().rfind(u"after failures ", 0) == 0;
            }
        }
        EXPECT_EQ(ui.received.size(), 3 * (kPiecesEach + 2));
    });
    EXPECT_EQ(good, 3u);
    EXPECT_EQ(pieces, 3 * kPiecesEach);
    EXPECT_EQ(rests, 3u);
}

TEST_F(OwnListeners, UdpSendFailuresLeaveLaterSendsWorking) {
    const net::Resolver noName = [](const std::string&) -> in_addr {
        throw net::SocketError(net::kWsaHostNotFound);
    };
    const auto send = [&](std::u16string_view text, std::uint16_t port, std::u16string_view host) {
        net::SendUdpBytesTo(net::UdpPayload(text, false),
                            net::FromIpv4(net::ResolveHost(host, noName), port), false);
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_THROW(send(std::u16string(70000, u'x'), UdpPort(), u"127.0.0.1"), net::Failure);
        EXPECT_THROW(send(u"x", UdpPort(), u"no.such.host"), net::SocketError);
        EXPECT_THROW(send(u"x", UdpPort(), u"255.255.255.255"), net::SocketError);
        EXPECT_THROW(send(u"x", 0, u"127.0.0.1"), net::SocketError);
        const std::string datagram = "after failures " + std::to_string(round);
        send(std::u16string(datagram.begin(), datagram.end()), UdpPort(), u"127.0.0.1");
        ASSERT_TRUE(ui.ServeUntil([&] { return ui.received.size() == std::size_t(round) + 1; }));
        EXPECT_EQ(ui.received.back().datagram, datagram);
    }
}

}  // namespace
