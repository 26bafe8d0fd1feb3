// UDP sends over loopback: the bytes per mode, the failures, a listening socket left as it was.
#include "net/UdpSender.h"
#include "tests/net/NetProbe.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "net/Error.h"
#include "net/Host.h"

namespace {

using namespace std::string_literals;

// A UDP socket on a free port that gives up on receiving after a few seconds.
class Receiver {
  public:
    // The zeroed address asks for port 0, so the kernel picks a free one. The socket is bound
    // before the constructor returns, which lets a test send first and call Next() afterwards on
    // the same thread: the datagram waits in the socket's queue.
    explicit Receiver(in_addr_t address = htonl(INADDR_LOOPBACK)) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) ADD_FAILURE() << errno;
        socklen_t length = sizeof sin;
        // Overwrites sin with the address really bound; the port in it is in network byte order,
        // hence ntohs.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &length);
        port_ = ntohs(sin.sin_port);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~Receiver() { close(fd_); }
    std::uint16_t port() const { return port_; }
    // An empty datagram comes back as "" and a timeout or error as nullopt, so a test can tell
    // "nothing in it" from "nothing came". Compared with a string, nullopt is unequal to every
    // text, "" included.
    std::optional<std::string> Next() {
        // Larger than any UDP payload over IPv4 (65507 bytes), so recv never cuts a datagram
        // short.
        std::string buffer(70000, '\0');
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Fails every lookup with the host-not-found code, which keeps the tests independent of the
// machine's DNS and gives the unknown host rows a fixed error.
net::Resolver NoName() {
    return [](const std::string&) -> in_addr { throw net::SocketError(net::kWsaHostNotFound); };
}

// A text sent as the engine sends it: the host by its rules, the bytes by the mode.
void Send(std::u16string_view text, std::uint16_t port, std::u16string_view host, bool broadcast,
          int fromSocket = -1) {
    // Payload and address are arguments, so both are complete before SendUdpBytesTo is entered: a
    // host that does not resolve throws before that call.
    net::SendUdpBytesTo(net::UdpPayload(text, broadcast),
                        net::FromIpv4(net::ResolveHost(host, NoName()), port), broadcast,
                        fromSocket);
}

// Text and bytes are string objects, not char pointers, so that a NUL inside them counts. The name
// becomes part of the gtest test name: letters, digits and underscores only, and no duplicates.
struct PayloadCase {
    const char* name;
    std::u16string text;
    bool broadcast;
    std::string bytes;
};

class Payload : public ::testing::TestWithParam<PayloadCase> {};

// A broadcast reaches devices of every kind: one byte per code unit, never UTF-8.
TEST_P(Payload, EncodesByMode) {
    EXPECT_EQ(net::UdpPayload(GetParam().text, GetParam().broadcast), GetParam().bytes);
}

// U+1F600 is two UTF-16 units: unicast joins them into one four-byte UTF-8 sequence, broadcast
// turns each into its own '?'. The broadcast rows also fix the boundary: 0x7F passes as it is,
// U+00E4 does not. The s suffix keeps all three units of a\0b, where a plain literal would end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Modes, Payload,
    ::testing::Values(PayloadCase{"UnicastUmlaut", u"\u00E4", false, "\xC3\xA4"},
                      PayloadCase{"UnicastPairAsUtf8", u"\U0001F600", false, "\xF0\x9F\x98\x80"},
                      PayloadCase{"UnicastNul", u"a\0b"s, false, "a\0b"s},
                      PayloadCase{"BroadcastUmlaut", u"\u00E4x", true, "?x"},
                      PayloadCase{"BroadcastPairIsTwoUnits", u"\U0001F600", true, "??"},
                      PayloadCase{"BroadcastAsciiAsIs", u"\x7F 0\r\n", true, "\x7F 0\r\n"},
                      PayloadCase{"EmptyUnicast", u"", false, ""},
                      PayloadCase{"EmptyBroadcast", u"", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendUdp, UnicastSendsTheUtf8BytesAsOneDatagram) {
    Receiver receiver;
    const std::pair<std::u16string, std::string> rows[] = {
        {u"Kalvorant UDP Test", "Kalvorant UDP Test"}, {u"\u00E4", "\xC3\xA4"},
        {u" trailing blanks  ", " trailing blanks  "}, {u"nul\0inside"s, "nul\0inside"s},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
    };
    // Each row is read back before the next is sent, so a text split over two datagrams would show
    // as a wrong result here or in the following row.
    for (const auto& [text, bytes] : rows) {
        Send(text, receiver.port(), u"127.0.0.1", false);
        EXPECT_EQ(receiver.Next(), bytes);
    }
    // NoName throws on every lookup, so this passes only because the name, in capitals too, does
    // not depend on the resolver's answer.
    Send(u"by name", receiver.port(), u"LOCALHOST", false);
    EXPECT_EQ(receiver.Next(), "by name");
}

TEST(SendUdp, EmptyPayloadIsADatagramOfNoBytes) {
    Receiver receiver;
    Send(u"", receiver.port(), u"127.0.0.1", false);
    // If the empty payload were not sent, the first Next() would return "marker" at once instead
    // of waiting for the timeout.
    Send(u"marker", receiver.port(), u"127.0.0.1", false);
    EXPECT_EQ(receiver.Next(), "");
    EXPECT_EQ(receiver.Next(), "marker");
}

TEST(SendUdp, ExactBytesGoOutUnchanged) {
    Receiver receiver;
    // The literal is split because a hex escape takes in all hex digits that follow: "\x02AB"
    // would be read as a single escape. The length 7 is given since the NUL at index 5 would
    // otherwise end the string.
    const std::string bytes(
        "\x02"
        "AB\xff\xe9\x00\x03",
        7);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Bypasses UdpPayload: 0xff and 0xe9 here are not valid UTF-8 and must still arrive as they
    // are.
    net::SendUdpBytesTo(bytes, net::FromIpv4(loopback, receiver.port()), false);
    EXPECT_EQ(receiver.Next(), bytes);
}

TEST(SendUdp, FailuresGiveTheirMessagesAndLeakNoDescriptor) {
    Receiver receiver;
    // Counted with the receiver already open, so its descriptor is in both counts and any
    // difference comes from the sends.
    const std::size_t before = probe::OpenDescriptors();
    struct Row {
        const char* name;
        std::u16string text;
        std::uint16_t port;
        std::u16string host;
        std::u16string message;  // empty: any socket failure
    } rows[] = {
        {"unknown host", u"x", receiver.port(), u"no.such.host",
         u"Socket-Fehler # 11001Host nicht gefunden.\r\n"},
        {"unknown host, empty payload", u"", receiver.port(), u"no.such.host",
         u"Socket-Fehler # 11001Host nicht gefunden.\r\n"},
        {"broadcast address in unicast mode", u"x", receiver.port(), u"255.255.255.255",
         u"Socket-Fehler # 10013Zugriff verweigert.\r\n"},
        {"port 0", u"x", 0, u"127.0.0.1", u""},
        {"too large", std::u16string(70000, u'a'), receiver.port(), u"127.0.0.1",
         u"Package zu groß."},
    };
    for (const auto& row : rows) {
        try {
            Send(row.text, row.port, row.host, false);
            ADD_FAILURE() << row.name << ": no failure";
        } catch (const net::SocketError& e) {
            // The port 0 row has no text to compare; there the exception's type alone is checked.
            if (!row.message.empty()) {
                EXPECT_EQ(e.message(), row.message) << row.name;
            }
        } catch (const net::Failure& e) {
            EXPECT_EQ(e.message(), row.message) << row.name;
        }
    }
    EXPECT_EQ(probe::OpenDescriptors(), before);

    // A failure leaves nothing behind that spoils the next send.
    Send(u"after", receiver.port(), u"127.0.0.1", false);
    EXPECT_EQ(receiver.Next(), "after");
    EXPECT_EQ(probe::OpenDescriptors(), before);
}

// Broadcasts only ever leave inside a private network namespace holding nothing but
// loopback: the test runs itself again under unshare and does the work there.
constexpr char kInNamespace[] = "KALVORANT_TEST_IN_PRIVATE_NETNS";

// Runs in two passes, told apart by the environment variable. Without it the test checks the
// tools, starts its own binary in a new namespace and judges the exit code; with it, it goes
// straight to the broadcasts below.
TEST(SendUdp, BroadcastModeSendsAsciiQToEveryone) {
    if (std::getenv(kInNamespace) == nullptr) {
        // Runs a trivial command under the same unshare flags: the tool may be installed and the
        // kernel still forbid user namespaces.
        if (std::system("unshare --net --map-root-user true >/dev/null 2>&1") != 0 ||
            std::system("command -v ip >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "needs unshare with user and network namespaces, and ip";
        }
        // readlink writes no terminating NUL; the zeroed array and the one byte held back supply
        // it.
        char self[4096] = {};
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        // The assignment in front of the command sets the variable for that run alone, which stops
        // the child from starting yet another child. The filter limits it to this one test, and
        // the quotes keep a path with blanks together.
        const std::string command = std::string(kInNamespace) +
                                    "=1 unshare --net --map-root-user '" + self +
                                    "' --gtest_filter=SendUdp.BroadcastModeSendsAsciiQToEveryone";
        // This is a wait status, not an exit code, so WIFEXITED has to hold before WEXITSTATUS
        // means anything. A gtest binary exits non-zero when a test failed.
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run inside the namespace failed";
        return;
    }

    // Refuse to broadcast anywhere but in a namespace that holds only loopback.
    ASSERT_TRUE(probe::OnlyLoopbackInterface()) << "not in a private network namespace";
    ASSERT_EQ(std::system("ip link set lo up && "
                          "ip route add broadcast 255.255.255.255 dev lo table local"),
              0);

    Receiver receiver(htonl(INADDR_ANY));
    Send(u"Br\u00E4\U0001F600 x", receiver.port(), u"255.255.255.255", true);
    // One '?' for U+00E4 and two for the surrogate pair make three.
    EXPECT_EQ(receiver.Next(), "Br??? x");
    Send(u"", receiver.port(), u"255.255.255.255", true);
    Send(u"0000", receiver.port(), u"255.255.255.255", true);
    EXPECT_EQ(receiver.Next(), "");
    EXPECT_EQ(receiver.Next(), "0000");
}

}  // namespace

namespace {

// A bound loopback datagram socket with a receive timeout; -1 on failure.
int BoundUdp(std::uint16_t& port) {
    // On success the caller owns the descriptor and must close it; on failure port keeps its old
    // value.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sin;
    if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    port = ntohs(sin.sin_port);
    return fd;
}

// From a listener's socket: the datagram leaves from its port, the socket
// stays unconnected (so it still hears every peer), and its SO_BROADCAST is
// back as it was.
TEST(SendUdp, FromAGivenSocketLeavesFromItsPortAndRestoresBroadcast) {
    std::uint16_t listeningPort = 0, devicePort = 0, otherPort = 0;
    const int listening = BoundUdp(listeningPort);
    const int device = BoundUdp(devicePort);
    const int other = BoundUdp(otherPort);
    ASSERT_TRUE(listening >= 0 && device >= 0 && other >= 0);
    // Both starting states are tried: a send that always left the option on, or always off, would
    // fail one of the rounds.
    for (const int before : {1, 0}) {
        ASSERT_EQ(setsockopt(listening, SOL_SOCKET, SO_BROADCAST, &before, sizeof before), 0);
        Send(u"ping", devicePort, u"127.0.0.1", false, listening);
        // The last send goes to a different peer than the one that answers below. Were the socket
        // left connected to it, the kernel would drop the device's "pong".
        Send(u"x", otherPort, u"127.0.0.1", false, listening);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        char buffer[16];
        ssize_t n =
            recvfrom(device, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        // A failed receive gives -1, which cast to size_t would be a huge length; it is read as an
        // empty string instead.
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "ping");
        EXPECT_EQ(ntohs(from.sin_port), listeningPort);
        EXPECT_EQ(recv(other, buffer, sizeof buffer, 0), 1);
        int after = -1;
        socklen_t size = sizeof after;
        getsockopt(listening, SOL_SOCKET, SO_BROADCAST, &after, &size);
        EXPECT_EQ(after != 0, before != 0);
        // The device answers the sender's port: the listening socket hears it.
        sendto(device, "pong", 4, 0, reinterpret_cast<const sockaddr*>(&from), length);
        n = recv(listening, buffer, sizeof buffer, 0);
        EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "pong");
    }
    // Port 0 is refused as from a fresh socket, and the socket stays open.
    EXPECT_THROW(Send(u"x", 0, u"127.0.0.1", false, listening), net::SocketError);
    // F_GETFD fails on a closed descriptor, so this shows that the failed send did not close a
    // socket it was only lent.
    EXPECT_EQ(fcntl(listening, F_GETFD) >= 0, true);
    for (const int fd : {listening, device, other}) close(fd);
}

}  // namespace
