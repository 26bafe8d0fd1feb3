/*
 * Drives UDP, TCP and telegram sends through the engine over loopback and checks what it reports
 * to a recorder. The peers are real sockets on ports the system picks, while each engine gets its
 * resolver from the test, so lookups can succeed, fail or hang on demand. Each recorder is
 * declared outside the block that holds its engine and is read after that block has closed. What a
 * send returned, which lines and events it left and what reached the resolver or the listener are
 * then compared with the expected outcome.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/Fields.h"
#include "net/Error.h"
#include "net/Socket.h"
#include "net/Wait.h"
#include "tests/engine/Recorder.h"

namespace {

using namespace std::chrono_literals;

using test_engine::Recorder;

// A bound UDP socket on loopback that the sends aim at.
struct Receiver {
    // Opened by the member initializer, so the descriptor exists when the constructor's body binds
    // it. The test reads nothing from it: the bound socket only has to hold the port for the
    // sends.
    net::Socket socket{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    Receiver() {
        // The port stays 0 from the zero initialization, so bind picks a free one. getsockname
        // then overwrites the same struct with the port actually given.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
        // The struct holds the port in network byte order; the sends want it as a decimal number
        // in host order.
        port = ntohs(address.sin_port);
    }
};

// The window's options and the command line's give the same record, line for
// line, for every path both faces have.
TEST(Sender, BothFacesLogTheSameSend) {
    Receiver receiver;
    const QString port = QString::number(receiver.port);
    // Both runs must stamp the same time or their lines and events would differ. The 456 ms are
    // there so that the stamp's milliseconds are compared too.
    const QDateTime fixed(QDate(2026, 12, 14), QTime(11, 2, 3, 456));
    struct Face {
        const char* name;
        engine::SendOptions options;
    };
    // Empty braces leave the window's options at their defaults; the command line's row sets the
    // first option and clears the second.
    const Face faces[] = {{"window", {}}, {"command line", {true, false}}};
    std::vector<std::pair<QStringList, std::vector<engine::Event>>> seen;
    for (const Face& face : faces) {
        SCOPED_TRACE(face.name);
        Recorder sink;
        {
            engine::Engine engine(sink);
            engine.Now = [&] { return fixed; };
            engine.Resolver = [](const std::string&) -> in_addr { throw net::SocketError(11001); };
            const engine::SendTarget target{port, QStringLiteral("127.0.0.1"), false};
            EXPECT_TRUE(engine.SendUdpMessage(QStringLiteral("abc"), target,
                                              compose::CheckChoice::Crc16, face.options));
            EXPECT_TRUE(engine.SendOrderTelegram(engine::DefaultOrderFields(), target,
                                                 compose::CheckChoice::Sum8, face.options));
            // A failed lookup comes back as false, not as an exception, and still leaves two
            // events: a Sent marked as not resolved and the Failed after it.
            EXPECT_FALSE(engine.SendUdpMessage(QStringLiteral("x"),
                                               {port, QStringLiteral("no.such.name"), false},
                                               compose::CheckChoice::None, face.options));
        }
        seen.emplace_back(sink.Lines(), sink.Events());
    }
    // Asserted, as are the event counts below, because the code after them indexes into the lists.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, seen[1].first);
    ASSERT_EQ(seen[0].second.size(), seen[1].second.size());
    // Two sends, the send whose lookup failed, and its error.
    ASSERT_EQ(seen[0].second.size(), 4u);
    for (std::size_t i = 0; i < seen[0].second.size(); ++i) {
        const engine::Event& a = seen[0].second[i];
        const engine::Event& b = seen[1].second[i];
        // The variant's index says which kind of event it is. Should the kinds differ, std::get on
        // the second run's event throws, and the test fails there as well.
        EXPECT_EQ(a.body.index(), b.body.index());
        EXPECT_EQ(a.wall, b.wall);
        if (const auto* sa = std::get_if<engine::Sent>(&a.body)) {
            const auto& sb = std::get<engine::Sent>(b.body);
            EXPECT_EQ(sa->resolved, sb.resolved);
            EXPECT_EQ(sa->to.Text(), sb.to.Text());
            EXPECT_EQ(sa->to.Port(), sb.to.Port());
            EXPECT_EQ(sa->text, sb.text);
            EXPECT_EQ(sa->bytes, sb.bytes);
            EXPECT_EQ(sa->check, sb.check);
        }
        if (const auto* fa = std::get_if<engine::Failed>(&a.body)) {
            EXPECT_EQ(fa->code, std::get<engine::Failed>(b.body).code);
        }
    }
    // Stamped with the engine's clock, the peer as resolved.
    EXPECT_EQ(seen[0].second[0].wall, std::chrono::system_clock::time_point(
                                          std::chrono::milliseconds(fixed.toMSecsSinceEpoch())));
    const auto& first = std::get<engine::Sent>(seen[0].second[0].body);
    EXPECT_EQ(first.to.Text(), "127.0.0.1");
    // The recorded text includes the check: "abc" followed by the four hex digits of Crc16, 9738.
    EXPECT_EQ(first.text, u"abc9738");
    // Event 2 belongs to the send to the unknown name, and event 3 is the failure that follows it.
    EXPECT_FALSE(std::get<engine::Sent>(seen[0].second[2].body).resolved);
    EXPECT_EQ(std::get<engine::Failed>(seen[0].second[3].body).code, 11001);
    EXPECT_TRUE(seen[0].first.last().startsWith(QStringLiteral("Error: Socket-Fehler # 11001")));
}

// A resolver that never answers until the test ends, as a dead name server.
struct StuckResolver {
    std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
    // May be called once per object, since a promise hands out its future a single time. The
    // shared future is copied into the resolver and keeps the state alive, so a lookup can go on
    // waiting independently of this struct, and the UDP and the TCP lookup can wait on the same
    // gate.
    net::Resolver Get() const {
        return [gate = release->get_future().share()](const std::string&) -> in_addr {
            gate.wait();
            throw net::SocketError(11002);
        };
    }
    // Lets the lookups still waiting run to their exception. In the test this object is declared
    // before the engine and so destroyed after it: the engine has to shut down while its lookups
    // are still blocked.
    ~StuckResolver() { release->set_value(); }
};

// A stop (Ctrl+C on the command line) ends a send stuck in a lookup at once
// and quietly; Disconnect in the window ends it with its error line.
TEST(Sender, StopAndCancelEndAStuckLookup) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "cancel");
        StuckResolver stuck;
        Recorder sink;
        int passedOn = 0;
        {
            engine::Engine engine(sink);
            engine.Resolver = stuck.Get();
            const net::Socket stopEvent = net::MakeEvent();
            engine.Sends().SetStopDescriptor(stopEvent.get());
            // The sends block the test's own thread, so the stop has to come from another one. The
            // 100 ms give the first send time to reach its lookup.
            std::thread trigger([&] {
                std::this_thread::sleep_for(100ms);
                if (stop)
                    net::RaiseEvent(stopEvent.get());
                else
                    engine.Sends().Cancel();
            });
            // The trigger fires once for both sends. The second starts after the first has ended,
            // so it has to notice a stop or cancel that came before it.
            for (const bool tcp : {false, true}) {
                const engine::SendTarget target{QStringLiteral("9"), QStringLiteral("stuck.name"),
                                                false};
                bool sent = false;
                // After a stop both sends let net::Cancelled through to the caller; after Cancel
                // they return false. When the exception is thrown, sent keeps its false, so one
                // check after the catch covers both ways.
                try {
                    sent = tcp ? engine.SendTcpLine(QStringLiteral("x"), target,
                                                    compose::CheckChoice::None, {true, true})
                               : engine.SendUdpMessage(QStringLiteral("x"), target,
                                                       compose::CheckChoice::None, {true, false});
                } catch (const net::Cancelled&) {
                    ++passedOn;
                }
                EXPECT_FALSE(sent);
            }
            // The trigger uses the engine and the event by reference, so it has to finish before
            // the block destroys them.
            trigger.join();
        }
        EXPECT_EQ(passedOn, stop ? 2 : 0);
        if (stop) {
            EXPECT_TRUE(sink.Lines().isEmpty()) << sink.Lines().join('\n').toStdString();
        } else {
            // The UDP send's SEND line and both sends' error lines.
            const QStringList lines = sink.Lines();
            ASSERT_EQ(lines.size(), 3);
            EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Error: Socket-Fehler # 10004")));
            EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Error: Socket-Fehler # 10004")));
        }
    }
}

// A TCP send looks up only what is a name: a literal address, LocalHost among
// them, is connected to as it is, and port 0 fails before any lookup. A send
// that fails before the connection leaves its error line and no SEND line.
struct TcpLookupCase {
    const char* name;
    const char* host;
    bool portZero;
    std::vector<std::string> asked;  // what reached the resolver
    // Above 0, the last Failed event must carry this code. The -1 expects a failure without
    // comparing its code.
    int errorCode;                   // 0: the line went out
};

// googletest finds this overload by the argument's type and prints the row's name in its messages
// instead of the struct's bytes.
void PrintTo(const TcpLookupCase& row, std::ostream* os) {
    *os << row.name;
}

const TcpLookupCase kTcpLookups[] = {
    {"NameGoesToTheResolver", "peer.lan", false, {"peer.lan"}, 0},
    {"LocalHostIsTakenAsItIs", "LocalHost", false, {}, 0},
    {"LiteralAddress", "127.0.0.1", false, {}, 0},
    {"UnknownName", "no.such.host", false, {"no.such.host"}, 11001},
    {"BlanksOnlyAreAName", "   ", false, {"   "}, 11001},
    {"PortZeroBeforeAnyLookup", "no.such.host", true, {}, -1},
};

class SenderTcpLookup : public ::testing::TestWithParam<TcpLookupCase> {};

TEST_P(SenderTcpLookup, ConnectsToWhatTheHostNames) {
    const TcpLookupCase& row = GetParam();
    // Listening only: the system takes the connection and its line for accept.
    net::Socket device(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(device.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(device.get(), 4), 0);
    ::getsockname(device.get(), reinterpret_cast<sockaddr*>(&address), &length);

    Recorder sink;
    // Filled by the resolver in the order of its calls, so an empty list proves that no lookup
    // took place.
    std::vector<std::string> asked;
    bool sent = false;
    {
        engine::Engine engine(sink);
        engine.Resolver = [&asked](const std::string& name) -> in_addr {
            asked.push_back(name);
            // One name resolves, and to loopback, where the listener is; other names fail as
            // unknown.
            if (name != "peer.lan") throw net::SocketError(11001);
            in_addr loopback{};
            loopback.s_addr = htonl(INADDR_LOOPBACK);
            return loopback;
        };
        const QString port =
            row.portZero ? QStringLiteral("0") : QString::number(ntohs(address.sin_port));
        sent = engine.SendTcpLine(QStringLiteral("x"), {port, QString::fromLatin1(row.host), false},
                                  compose::CheckChoice::None, {});
    }
    EXPECT_EQ(asked, row.asked);
    EXPECT_EQ(sent, row.errorCode == 0);
    const bool sendLine = !sink.Of<engine::Sent>().empty();
    EXPECT_EQ(sendLine, row.errorCode == 0) << sink.Lines().join('\n').toStdString();
    if (row.errorCode > 0) {
        const auto failures = sink.Of<engine::Failed>();
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.back().code, row.errorCode);
    }
    // A zero timeout only asks whether a connection is waiting now. The rows that fail must not
    // have connected at all, so for them the listener has to be idle.
    pollfd pending{device.get(), POLLIN, 0};
    const bool connected = ::poll(&pending, 1, 0) == 1;
    EXPECT_EQ(connected, row.errorCode == 0);
    if (!connected) return;
    net::Socket accepted(::accept4(device.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string got;
    char buffer[64];
    // Takes what has arrived without blocking and ends at the sender's close (0) or when nothing
    // more is there (-1). The text "x" is expected with the CR LF that ends a TCP line.
    for (ssize_t n; (n = ::recv(accepted.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(got, "x\r\n");
}

INSTANTIATE_TEST_SUITE_P(Sender, SenderTcpLookup, ::testing::ValuesIn(kTcpLookups),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
