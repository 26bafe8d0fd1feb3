/*
 * Sends requests to reply rules and checks the answers both as bytes that arrive and as lines and
 * events in the log. The first tests join a Log and a Responder by hand and pass in
 * ReceivedMessages, so no listener runs and the clock can be fixed. Later ones use EngineRig,
 * which starts an engine's listeners on loopback ports, and talk to it over UDP and TCP sockets.
 * Rules are configured and replies switched on before the first request. Log lines can come later
 * than the bytes, so several tests wait for them. Between these groups the rules file format is
 * parsed and written.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Engine.h"
#include "engine/Log.h"
#include "engine/ReplyRule.h"
#include "engine/Responder.h"
#include "engine/Utf16.h"
#include "net/ReplyChannel.h"
#include "net/Socket.h"
#include "tests/engine/Recorder.h"
#include "tests/net/RowName.h"

namespace {

using namespace std::chrono_literals;

// Keeps every line and event.
class Recorder : public test_engine::Recorder {
  public:
    // The replies, in log order.
    std::vector<engine::Replied> Replies() { return Of<engine::Replied>(); }
};

// Counts lines, not occurrences within a line. It is a template because the lines come as a
// QStringList in some places and as the type WaitFor passes in others. The text is read as
// Latin-1.
template <typename Lines>
int CountContaining(const Lines& lines, const char* text) {
    int n = 0;
    for (const QString& line : lines) n += line.contains(QLatin1String(text));
    return n;
}

// The storage has room for either family; here its start is filled in as IPv4, so callers pass
// sizeof(sockaddr_in) as the length.
sockaddr_storage LoopbackAddress(const char* address, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return storage;
}

// Port 0 asks the system for a free port. When the bind fails the result is an empty Socket, not
// one on some other port.
net::Socket BoundUdp(const char* address = "127.0.0.1", std::uint16_t port = 0) {
    net::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage self = LoopbackAddress(address, port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof(sockaddr_in)) != 0) return {};
    return s;
}

// Sockets bound to port 0 get their number from the system, so it has to be asked for.
std::uint16_t PortOf(const net::Socket& s) {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&self), &length);
    return ntohs(self.sin_port);
}

// One datagram within the bound; nullopt when none came.
std::optional<std::string> Receive(const net::Socket& s, std::chrono::milliseconds bound,
                                   sockaddr_in* from = nullptr) {
    pollfd one{s.get(), POLLIN, 0};
    // A timeout and a failed poll both count as nothing received.
    if (::poll(&one, 1, static_cast<int>(bound.count())) <= 0) return std::nullopt;
    char buffer[9000];
    sockaddr_in source{};
    socklen_t length = sizeof source;
    // MSG_DONTWAIT keeps the time bound: a socket reported as readable can still have nothing to
    // give, and a plain recvfrom would then block.
    const ssize_t n = ::recvfrom(s.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0) return std::nullopt;
    if (from) *from = source;
    // Built with its length, so NUL bytes in the datagram are kept.
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Widens the text, lets AppendCheckSuffix add the value and returns what was added: for ACK the
// string grows from 3 to 7 units and the last 4 come back. The text has to be ASCII, as each char
// becomes one UTF-16 unit.
std::string Crc(const std::string& text) {
    std::u16string units(text.begin(), text.end());
    compose::AppendCheckSuffix(units, compose::CheckChoice::Crc16);
    return std::string(units.begin() + static_cast<long>(text.size()), units.end());
}

// ---- Rules against requests, through the responder with a fixed clock.

struct Request {
    // Decides the kind of the message, the way its reply is sent and where the test reads it.
    bool udp;
    const char* from;  // a loopback address, so that nothing leaves the host
    std::string bytes;
};

// Requests and replies belong together by index, and the test checks that there are as many of one
// as of the other. The requests of a row share a responder, so limits and counters run on from one
// request to the next.
struct RuleCase {
    const char* name;
    const char* rules;  // in the rules file's format
    compose::CheckChoice check;
    std::vector<Request> requests;
    // What each request is answered with (without a TCP line end); "-" for none.
    std::vector<std::string> replies;
};

// Handle is called once for each request. No rule here has a delay, so the reply is logged and
// sent by the time it returns, and the test looks at the log and the sockets right after.
TEST(ReplyRules, RequestsGetTheFirstMatchingRulesReply) {
    // The sender's address can be given, for the row that tests the from field.
    const auto udp = [](std::string bytes, const char* from = "127.0.0.1") {
        return Request{true, from, std::move(bytes)};
    };
    const auto tcp = [](std::string bytes, const char* from = "127.0.0.1") {
        return Request{false, from, std::move(bytes)};
    };
    using compose::CheckChoice;
    const RuleCase cases[] = {
        {"capture of the order number",
         "match ^TMSNG 2 3 \\S+ (\\d+)\nreply TMACK $1",
         CheckChoice::None,
         {udp("TMSNG 2 3 W 004711"), udp("TMSNG 2 4 W 004711")},
         {"TMACK 004711", "-"}},
        {"whole match and a group that took no part",
         "match P(I)?NG\nreply <$0|$1>",
         CheckChoice::None,
         {udp("xPNGx"), udp("PING")},
         {"<PNG|>", "<PING|I>"}},
        {"escapes",
         "match ^E$\nreply A\\x02\\r\\n\\t\\\\B\\x7e",
         CheckChoice::None,
         {udp("E")},
         {std::string("A\x02\r\n\t\\B~")}},
        {"dollar and braces that are not fields stay as they are",
         "match x\nreply $ {count} $x {time",
         CheckChoice::None,
         {udp("x")},
         {"$ {count} $x {time"}},
        {"first matching rule wins, a later one answers the rest",
         "match ^A\nreply first\nmatch .\nreply second",
         CheckChoice::None,
         {udp("AB"), udp("BA")},
         {"first", "second"}},
        {"exact bytes, whole message only",
         "bytes \\x01\\x02A\\xff\nreply \\x06$0",
         CheckChoice::None,
         {udp(std::string("\x01\x02"
                          "A\xff")),
          udp(std::string("\x01\x02"
                          "A\xff"
                          "B")),
          tcp(std::string("\x01\x02"
                          "A\xff\r\n"))},
         {std::string("\x06\x01\x02"
                      "A\xff"),
          "-",
          // A TCP line shows bytes above 0x7F as '?', its bytes match without the line end.
          std::string("\x06\x01\x02"
                      "A?")}},
        // Plain characters of a bytes rule are their UTF-8, as with --bytes; \0 is a NUL.
        {"a plain character in a bytes rule is its UTF-8",
         "bytes \xc3\xa4\nreply got\\0it",
         CheckChoice::None,
         {udp(std::string("\xc3\xa4")), udp(std::string("\xe4"))},
         {std::string("got\0it", 6), "-"}},
        {"a captured byte goes back as it came",
         "match (.)X\nreply [$1]",
         CheckChoice::None,
         {udp(std::string("\xe4X"))},
         {std::string("[\xe4]")}},
        {"sender address and prefix",
         "match .\nreply one\nfrom 127.0.0.1\nmatch .\nreply net\nfrom 127.0.0.0/30\n",
         CheckChoice::None,
         {udp("a"), udp("a", "127.0.0.2"), udp("a", "127.0.0.9")},
         {"one", "net", "-"}},
        {"protocol",
         "match .\nreply by tcp\nproto tcp\nmatch .\nreply by udp\nproto udp",
         CheckChoice::None,
         {tcp("a\n"), udp("a")},
         {"by tcp", "by udp"}},
        {"limit, then the next rule",
         "match .\nreply limited {counter}\nlimit 2\nmatch .\nreply after {counter}",
         CheckChoice::None,
         {udp("a"), udp("a"), udp("a"), udp("a")},
         {"limited 1", "limited 2", "after 1", "after 2"}},
        {"disabled rule",
         "match .\nreply off\nenabled no\nmatch .\nreply on",
         CheckChoice::None,
         {udp("a")},
         {"on"}},
        {"time of the log's clock",
         "match .\nreply at {time}",
         CheckChoice::None,
         {udp("a")},
         {"at 10:02:03"}},
        {"check values",
         "match ^ACK\nreply ACK $0",
         CheckChoice::Crc16,
         {udp("ACK 1"), tcp("ACK 1\r\n")},
         {"ACK ACK" + Crc("ACK ACK"), "ACK ACK" + Crc("ACK ACK")}},
        {"check value over the bytes sent",
         "match .\nreply \\x10\\x80",
         CheckChoice::Sum8,
         {udp("a")},
         {std::string("\x10\x80"
                      "90")}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, as are the log and the responder, so hits and counters of the row
        // before do not carry over.
        Recorder sink;
        const std::function<QDateTime()> now = [] {
            // The 456 milliseconds show that {time} stops at seconds: the reply expected is
            // 10:02:03.
            return QDateTime(QDate(2026, 12, 14), QTime(10, 2, 3, 456));
        };
        engine::Log log(sink, now);
        engine::Responder responder(log);
        engine::ReplySettings settings;
        settings.rules = engine::ParseRules(QString::fromUtf8(c.rules));
        settings.check = c.check;
        responder.Configure(settings);
        responder.SetEnabled(true);
        net::Socket tool = BoundUdp();
        net::Socket device = BoundUdp();
        const std::uint16_t devicePort = PortOf(device);
        int tcpPair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tcpPair), 0);
        net::Socket toolEnd(tcpPair[0]), deviceEnd(tcpPair[1]);
        // If a reply is shorter than expected, the MSG_WAITALL read below would wait for the rest
        // for ever; with this bound it returns after 10 seconds and the test fails.
        timeval bound{10, 0};
        ::setsockopt(deviceEnd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        // One channel for the whole row, so its TCP requests are answered as on one connection.
        const auto channel = std::make_shared<net::ReplyChannel>(toolEnd.get());

        ASSERT_EQ(c.requests.size(), c.replies.size());
        for (std::size_t i = 0; i < c.requests.size(); ++i) {
            SCOPED_TRACE(i);
            const Request& request = c.requests[i];
            net::ReceivedMessage message;
            message.kind =
                request.udp ? net::ReceivedMessage::Kind::Udp : net::ReceivedMessage::Kind::Tcp;
            message.from = LoopbackAddress(request.from, devicePort);
            message.peer = ToU16(QString::fromLatin1(request.from));
            message.datagram = request.bytes;
            if (request.udp) {
                message.replySocket = tool.get();
            } else {
                std::string line = request.bytes;
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                for (char& byte : line)
                    if (static_cast<unsigned char>(byte) > 0x7f) byte = '?';
                // Tells where the text ends within the datagram, which keeps its line end: ACK 1
                // with CR LF is seven bytes and gives 5.
                message.textLength = line.size();
                message.replyChannel = channel;
            }
            // Replied events add up over the row, so a reply to this request shows as one more
            // than before.
            const std::size_t before = sink.Replies().size();
            responder.Handle(message);
            const auto replies = sink.Replies();
            if (c.replies[i] == "-") {
                EXPECT_EQ(replies.size(), before);
                continue;
            }
            // Stops the test when no reply was logged, because back() on an empty list is
            // undefined.
            ASSERT_EQ(replies.size(), before + 1);
            const engine::Replied& reply = replies.back();
            // The log event holds the bytes as sent, so for TCP the line end belongs to the
            // comparison.
            const std::string wire = request.udp ? c.replies[i] : c.replies[i] + "\r\n";
            EXPECT_EQ(reply.bytes, wire);
            EXPECT_EQ(reply.to.Text(), request.from);
            EXPECT_EQ(reply.to.Port(), devicePort);
            EXPECT_EQ(reply.check, c.check);
            // And what went out is what the log says.
            if (request.udp) {
                if (std::string(request.from) == "127.0.0.1") {
                    EXPECT_EQ(Receive(device, 5s).value_or("none"), wire);
                }
            } else {
                // A stream may hand over a reply in pieces, so the buffer has the full length and
                // the read waits until it is filled.
                std::string got(wire.size(), '\0');
                ASSERT_EQ(::recv(deviceEnd.get(), got.data(), got.size(), MSG_WAITALL),
                          ssize_t(wire.size()));
                EXPECT_EQ(got, wire);
            }
        }
    }
}

TEST(ReplyRules, ReplyLineFollowsItsRequestAndNamesTheRule) {
    Recorder sink;
    const std::function<QDateTime()> now;
    engine::Log log(sink, now);
    engine::Responder responder(log);
    engine::ReplySettings settings;
    settings.rules = engine::ParseRules(QStringLiteral("match ^B\nreply no\nmatch ^A\nreply yes"));
    settings.check = compose::CheckChoice::None;
    responder.Configure(settings);
    responder.SetEnabled(true);
    net::Socket tool = BoundUdp();
    net::Socket device = BoundUdp();
    // The kind is left at its default, which the log lines expected below show to be UDP.
    net::ReceivedMessage message;
    message.from = LoopbackAddress("127.0.0.1", PortOf(device));
    message.peer = u"127.0.0.1";
    message.datagram = "A1";
    message.replySocket = tool.get();
    responder.Handle(message);
    const QStringList lines = sink.Lines();
    // The request, a separator and the reply, which is why the reply is looked for at index 2.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(QLatin1String("[UDP] 127.0.0.1 -> A1")))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[2].endsWith(QStringLiteral("REPLY [UDP] 127.0.0.1:%1 <- yes").arg(PortOf(device))))
        << lines[2].toStdString();
    ASSERT_EQ(sink.Replies().size(), 1u);
    // Rules are counted from 1 in the order of the file, while Hits is indexed from 0: rule 2 is
    // the second entry in the check at the end.
    EXPECT_EQ(sink.Replies()[0].rule, 2);

    // Switched off, nothing answers.
    responder.SetEnabled(false);
    responder.Handle(message);
    EXPECT_EQ(sink.Replies().size(), 1u);
    // The request that came while replies were switched off adds no hit.
    EXPECT_EQ(responder.Hits(), (std::vector<std::uint64_t>{0, 1}));
}

// Messages read together are answered together: every reply is logged right
// after its request, in order, and goes out of the socket its request came in
// on; one that cannot go says why and the rest still go.
TEST(ReplyRules, BurstIsAnsweredInOrderAndOneFailedReplyStopsNoOther) {
    Recorder sink;
    const std::function<QDateTime()> now;
    engine::Log log(sink, now);
    engine::Responder responder(log);
    engine::ReplySettings settings;
    settings.rules = engine::ParseRules(QStringLiteral("match ^Q(\\d+)\nreply A$1"));
    settings.check = compose::CheckChoice::None;
    // 75 messages come from one peer at once, so the limit per peer has to lie above that.
    settings.maxPerSecond = 1000;
    responder.Configure(settings);
    responder.SetEnabled(true);
    net::Socket toolA = BoundUdp();
    net::Socket toolB = BoundUdp();
    net::Socket device = BoundUdp();
    std::vector<net::ReceivedMessage> burst;
    // Copies the message into the burst. It holds the tool socket's bare descriptor, so both tool
    // sockets have to stay open until HandleAll has returned.
    const auto add = [&](const std::string& text, const net::Socket& tool, bool reachable = true) {
        net::ReceivedMessage message;
        message.peer = u"127.0.0.1";
        message.from = LoopbackAddress("127.0.0.1", PortOf(device));
        if (!reachable) {
            // An IPv6 destination for an IPv4 socket: the system refuses it.
            message.from = {};
            message.from.ss_family = AF_INET6;
            reinterpret_cast<sockaddr_in6&>(message.from).sin6_port = htons(PortOf(device));
            reinterpret_cast<sockaddr_in6&>(message.from).sin6_addr = in6addr_loopback;
        }
        message.datagram = text;
        message.replySocket = tool.get();
        burst.push_back(message);
    };
    // Over the system call's batch, two sockets in turn, one not matched, one that cannot go.
    for (int i = 0; i < 70; ++i) add("Q" + std::to_string(i), toolA);
    add("nothing", toolA);
    // One message on the other socket among those of the first: its reply has to keep its place in
    // the order and still leave from toolB.
    add("Q70", toolB);
    add("Q71", toolA);
    // The reply that fails is not the last, so A73 after it shows that the rest still goes out.
    add("Q72", toolA, false);
    add("Q73", toolA);
    // Takes the whole burst in one call, where the tests above hand over one message at a time.
    responder.HandleAll(burst, {});

    std::vector<std::string> expected;
    // A0 to A73 without A72, so 73 datagrams are expected.
    for (int i = 0; i <= 73; ++i)
        if (i != 72) expected.push_back("A" + std::to_string(i));
    std::vector<std::string> got;
    std::vector<std::uint16_t> fromPorts;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        sockaddr_in from{};
        const auto datagram = Receive(device, 10s, &from);
        // Leaves the loop at the first reply that does not come, so the comparison below shows
        // what did arrive instead of waiting 10 seconds for each further one.
        if (!datagram) break;
        got.push_back(*datagram);
        fromPorts.push_back(ntohs(from.sin_port));
    }
    ASSERT_EQ(got, expected);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(fromPorts[i], got[i] == "A70" ? PortOf(toolB) : PortOf(toolA)) << got[i];

    // Request, separator, reply for each; the one that failed names its peer.
    const QStringList lines = sink.Lines();
    int replies = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines[i].contains(QLatin1String("REPLY [UDP]"))) continue;
        // The request is read two lines further up, so there have to be two.
        ASSERT_GE(i, 2);
        // What follows the A is the request's number: the reply A70 has to stand two lines below
        // the request Q70.
        const QString number = lines[i].section(QLatin1String("<- A"), 1);
        EXPECT_TRUE(lines[i - 2].endsWith(QStringLiteral("-> Q") + number))
            << lines[i - 2].toStdString() << " / " << lines[i].toStdString();
        ++replies;
    }
    // Q0 to Q73 are 74 matches. Q72 is among them, in the reply lines as in the hits, although its
    // reply could not be sent; the message that fits no rule is not.
    EXPECT_EQ(replies, 74);
    EXPECT_EQ(CountContaining(lines, "not sent"), 1);
    EXPECT_EQ(responder.Hits(), (std::vector<std::uint64_t>{74}));
}

// A delayed reply waits on the responder's thread: the request is logged at
// once, the reply later; a stop drops a reply still waiting.
TEST(ReplyRules, DelayedReplyGoesOutLaterAndAStopDropsIt) {
    Recorder sink;
    const std::function<QDateTime()> now;
    engine::Log log(sink, now);
    engine::Responder responder(log);
    engine::ReplySettings settings;
    // Delays are in milliseconds. The first is short enough to wait for and the second is an hour,
    // so a stop that waited for it would hang the test.
    settings.rules = engine::ParseRules(QStringLiteral(
        "match ^slow\nreply later\ndelay 100\nmatch ^never\nreply x\ndelay 3600000"));
    settings.check = compose::CheckChoice::None;
    responder.Configure(settings);
    responder.SetEnabled(true);
    // Delayed replies are sent from the thread that this starts, so it has to run before the first
    // of them is queued.
    responder.Start({});
    net::Socket tool = BoundUdp();
    net::Socket device = BoundUdp();
    net::ReceivedMessage message;
    message.from = LoopbackAddress("127.0.0.1", PortOf(device));
    message.peer = u"127.0.0.1";
    message.replySocket = tool.get();
    message.datagram = "slow";
    // Taken before the request goes in, so the time measured cannot come out shorter than the
    // delay.
    const auto start = std::chrono::steady_clock::now();
    responder.Handle(message);
    EXPECT_EQ(Receive(device, 5s).value_or("none"), "later");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_TRUE(
        sink.WaitFor([](const auto& lines) { return CountContaining(lines, "REPLY") == 1; }));
    message.datagram = "never";
    responder.Handle(message);
    // Comes right after the request, while its reply has almost an hour to go. The number of
    // replies stays at the one from before.
    responder.Stop();
    EXPECT_EQ(sink.Replies().size(), 1u);
}

// ---- The rules file

TEST(ReplyRulesFile, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"reply x\n", 1, "before the first match"},
        {"# comment\n\nmatch a\nprto udp\nreply b\n", 4, "unknown field \"prto\""},
        {"match a\nproto udp\n\nmatch b\nreply c\n", 1, "no reply"},
        {"match b\nreply c\nmatch a\n", 3, "no reply"},
        {"match (\nreply x\n", 1, "not a valid regular expression"},
        {"match a\nreply \\q\n", 2, "\\q is not an escape"},
        {"match a\nreply \\x4\n", 2, "two hex digits"},
        {"match (a)\nreply $2\n", 2, "$2"},
        {"bytes \\x0\nreply x\n", 1, "two hex digits"},
        {"match a\nreply x\nfrom 300.1.2.3\n", 3, "not an address"},
        {"match a\nreply x\nfrom 10.0.0.0/33\n", 3, "not an address"},
        {"match a\nreply x\ndelay -1\n", 3, "delay takes"},
        {"match a\nreply x\nlimit 0\n", 3, "limit takes"},
        {"match a\nreply x\nproto sctp\n", 3, "udp, tcp or both"},
        {"match a\nreply x\nreply y\n", 3, "twice"},
        {"match\nreply y\n", 1, "needs a value"},
        {"match a\nreply\n", 2, "needs a text"},
        {"match a\r\nreply x\r\nenabled maybe\r\n", 3, "yes or no"},
        {"match a\nreply x\naction explode\n", 3,
         "action takes reply, close, reset, ignore or corrupt"},
        {"match a\nreply x\naction ignore\n", 3, "ignore sends no reply"},
        {"match a\naction ignore\nreply x\n", 2, "ignore sends no reply"},
        {"match a\nproto udp\naction close\n", 3, "a UDP rule cannot close"},
        {"match a\naction reset\nproto udp\n", 2, "a UDP rule cannot reset"},
        {"match a\naction corrupt\n", 1, "no reply"},
        {"match a\naction close\nreply \\q\n", 3, "\\q is not an escape"},
        {"match a\naction close\naction reset\n", 3, "twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            engine::ParseRules(QString::fromUtf8(c.text));
            ADD_FAILURE() << "no error";
        } catch (const engine::RuleError& error) {
            EXPECT_EQ(error.Line(), c.line);
            EXPECT_TRUE(error.Message().contains(QString::fromUtf8(c.says)))
                << error.Message().toStdString();
        }
    }
}

TEST(ReplyRulesFile, WrittenRulesReadBackTheSame) {
    std::vector<engine::ReplyRule> rules(3);
    // A # within a value is text and must not be cut off as a comment.
    rules[0].match = QStringLiteral("^TMSNG 2 3 (\\d+) # not a comment");
    rules[0].reply = QStringLiteral("ACK $1\\r\\n");
    rules[0].proto = engine::ReplyRule::Proto::Udp;
    rules[0].sender = QStringLiteral("192.0.2.0/24");
    rules[0].delayMs = 0;
    rules[0].limit = 5;
    rules[1].kind = engine::ReplyRule::MatchKind::Bytes;
    rules[1].match = QStringLiteral("\\x01\\x02");
    // The two blanks in the middle have to come back as two.
    rules[1].reply = QStringLiteral("\\x06 {counter}  {time}");
    rules[1].enabled = false;
    rules[1].sender = QStringLiteral("fd00::/8");
    // The value may even begin with #, since the line itself begins with the field's name.
    rules[2].match = QStringLiteral("#x");
    rules[2].reply = QStringLiteral("ünïcode");
    rules[2].proto = engine::ReplyRule::Proto::Tcp;
    rules[2].delayMs = 250;
    // Faults on demand, with and without a reply.
    rules.resize(6);
    rules[3].match = QStringLiteral("^BYE");
    // Close and ignore do without a reply. WriteRules has to leave the field out then, because
    // ParseRules refuses a reply without a text.
    rules[3].action = engine::ReplyRule::Action::Close;
    rules[4].match = QStringLiteral("^Q");
    rules[4].reply = QStringLiteral("A");
    rules[4].action = engine::ReplyRule::Action::Corrupt;
    rules[5].match = QStringLiteral("^NOISE");
    rules[5].action = engine::ReplyRule::Action::Ignore;
    rules[5].limit = 2;
    const QString text = engine::WriteRules(rules);
    // What has to survive the way out and back is the rules; the text is shown when they differ.
    EXPECT_EQ(engine::ParseRules(text), rules) << text.toStdString();
    // An empty text gives no rules and is not an error.
    EXPECT_TRUE(engine::ParseRules(QString()).empty());

    // Blanks at either end and control characters, which a line cannot keep,
    // are written as escapes that mean the same.
    std::vector<engine::ReplyRule> edges(1);
    // These rules do not come back equal: the outer blanks turn into \x20, the tab into \t and the
    // line break into \n, so the expected texts are spelled out.
    edges[0].match = QStringLiteral(" a\tb ");
    edges[0].reply = QStringLiteral(" x\ny ");
    const auto back = engine::ParseRules(engine::WriteRules(edges));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].match, QStringLiteral("\\x20a\\tb\\x20"));
    EXPECT_EQ(back[0].reply, QStringLiteral("\\x20x\\ny\\x20"));
}

// ---- Devices on loopback, through the engine's listeners

struct EngineRig {
    // The rules are in place and switched on before the listeners start, so no request can arrive
    // too early. Port 0 makes the system pick the ports, which are then read back, one for UDP and
    // one for TCP.
    explicit EngineRig(const char* rules, unsigned rate = 100,
                       compose::CheckChoice check = compose::CheckChoice::None) {
        engine::ReplySettings settings;
        settings.rules = engine::ParseRules(QString::fromUtf8(rules));
        settings.check = check;
        settings.maxPerSecond = rate;
        engine.Replies().Configure(settings);
        engine.Replies().SetEnabled(true);
        engine.StartListeners(QStringLiteral("0"));
        // If no listener was opened, at() throws, so a test does not go on with port 0.
        port = engine.UdpPorts().at(0);
        tcpPort = engine.TcpPorts().at(0);
    }
    // Declared before the engine, which is given a reference to it, and so destroyed after it.
    Recorder sink;
    engine::Engine engine{sink};
    std::uint16_t port = 0;
    std::uint16_t tcpPort = 0;
};

TEST(ReplyDevices, UdpReplyLeavesTheListeningPortForTheRequestsSource) {
    EngineRig rig("match ^PING (\\d+)\nreply PONG $1");
    net::Socket device = BoundUdp();
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.port);
    // Each round waits for its reply before the next request goes out, so the answers cannot
    // change places.
    for (int i = 1; i <= 3; ++i) {
        const std::string request = "PING " + std::to_string(i);
        ::sendto(device.get(), request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in));
        sockaddr_in from{};
        EXPECT_EQ(Receive(device, 10s, &from).value_or("none"), "PONG " + std::to_string(i));
        // The source port has to be the listening one: a device that checks where an answer comes
        // from would drop any other.
        EXPECT_EQ(ntohs(from.sin_port), rig.port);
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    }
}

TEST(ReplyDevices, TcpRepliesGoOnTheConnectionWithCrLf) {
    EngineRig rig("match ^Q(\\d)\nreply A$1\nproto tcp");
    net::Socket device(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.tcpPort);
    ASSERT_EQ(::connect(device.get(), reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in)), 0);
    // One write with CR LF and a bare LF mixed, and a line that fits no rule. The listener has to
    // split it into lines, and the replies end in CR LF whatever the request ended in.
    const std::string requests = "Q1\r\nQ2\nnothing\r\nQ3\r\n";
    ASSERT_EQ(::send(device.get(), requests.data(), requests.size(), MSG_NOSIGNAL),
              ssize_t(requests.size()));
    const std::string expected = "A1\r\nA2\r\nA3\r\n";
    std::string got(expected.size(), '\0');
    timeval bound{10, 0};
    ::setsockopt(device.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    // The three replies make 12 bytes and may arrive in pieces. If one does not come, the timeout
    // set above ends the wait.
    EXPECT_EQ(::recv(device.get(), got.data(), got.size(), MSG_WAITALL), ssize_t(expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(CountContaining(rig.sink.Lines(), "REPLY [TCP]"), 3);
}

// A datagram of our own heard back (sent from the listening port to
// ourselves) is never answered.
TEST(ReplyDevices, OwnDatagramsAreNotAnswered) {
    // The rule fits any text, so hello would be answered with echo if its source were not
    // recognized.
    EngineRig rig("match .\nreply echo");
    const engine::SendTarget target{QString::number(rig.port), QStringLiteral("127.0.0.1"), false};
    ASSERT_TRUE(
        rig.engine.SendUdpMessage(QStringLiteral("hello"), target, compose::CheckChoice::None));
    ASSERT_TRUE(rig.sink.WaitFor(
        [](const auto& lines) { return CountContaining(lines, "[UDP] 127.0.0.1 -> hello") == 1; }));
    // A device's datagram after it is answered, so the first one was looked at and let be.
    net::Socket device = BoundUdp();
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.port);
    ::sendto(device.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in));
    EXPECT_EQ(Receive(device, 10s).value_or("none"), "echo");
    // Two datagrams were heard and one was answered, the device's.
    EXPECT_EQ(rig.sink.Replies().size(), 1u);
}

// A device that echoes every reply would keep two parties busy for ever: the
// rate per peer holds the replies back and the log says how many, once a second.
TEST(ReplyDevices, EchoingDeviceIsHeldToTheRate) {
    // The log text compared at the end says more than 5 a second, so this number and that text
    // have to change together.
    constexpr unsigned kRate = 5;
    EngineRig rig("match .\nreply again", kRate);
    net::Socket device = BoundUdp();
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.port);
    // Shared with the echo thread and its one way out of the loop.
    std::atomic<bool> stop{false};
    std::atomic<int> echoed{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread echo([&] {
        ::sendto(device.get(), "go", 2, 0, reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in));
        // Each round sends a datagram, after at most 20 ms of waiting. That is about 50 a second
        // even without a reply, ten times the rate, so there is something to hold back in each
        // second.
        while (!stop) {
            // The device also asks on its own, so that a held-back reply does not end the game.
            const auto got = Receive(device, 20ms);
            const std::string text = got.value_or("tick");
            ::sendto(device.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&tool),
                     sizeof(sockaddr_in));
            if (got) ++echoed;
        }
    });
    // Two notices are waited for, which shows that the count is said again while the echo goes on.
    const bool said = rig.sink.WaitFor(
        [](const auto& lines) { return CountContaining(lines, "Replies not sent: ") >= 2; }, 30s);
    // The thread is stopped and joined before the checks, since a std::thread that is destroyed
    // while joinable ends the process.
    stop = true;
    echo.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(said);
    const auto replies = rig.sink.Replies().size();
    EXPECT_GT(replies, 0u);
    // The cast drops the part of a second, and two seconds are added for the allowance at the
    // edges: a run of 2.4 seconds may have 5 * (2 + 2) = 20 replies.
    EXPECT_LE(replies, kRate * (static_cast<std::size_t>(seconds) + 2));
    const QStringList lines = rig.sink.Lines();
    for (const QString& line : lines)
        if (line.contains(QLatin1String("Replies not sent: "))) {
            // Each notice has to name the peer and the limit; the number held back varies from run
            // to run and is not compared.
            EXPECT_TRUE(line.contains(QStringLiteral("to 127.0.0.1 (more than 5 a second)")))
                << line.toStdString();
        }
}

// ---- Faults on demand, seen by a TCP client on loopback

net::Socket ConnectedTo(std::uint16_t port) {
    net::Socket device(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", port);
    // An empty Socket tells the caller that the connection failed; the tests check get() before
    // they send.
    if (::connect(device.get(), reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in)) != 0)
        return {};
    // A connection that is neither closed nor reset would keep a read waiting for ever; after 10
    // seconds the read fails instead.
    timeval bound{10, 0};
    ::setsockopt(device.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return device;
}

// What the client reads until the connection ends: the bytes, and how it ended.
struct Ending {
    std::string bytes;
    int error = 0;  // 0: a FIN (read gave 0); else the read's errno
};
// Bytes read before the end are kept whichever way it comes, so a reply followed by a reset can be
// compared in full. A read interrupted by a signal is tried again. A timeout ends the loop as an
// error and fits none of the endings that the cases expect.
Ending ReadToEnd(const net::Socket& device) {
    Ending ending;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::recv(device.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            ending.bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return ending;
        } else if (errno != EINTR) {
            ending.error = errno;
            return ending;
        }
    }
}

// A case is checked from both sides: reads and error are what the client sees, line and hits what
// the engine recorded. The %1 in line is replaced by the client's port, and hits has one entry per
// rule.
struct EndCase {
    const char* name;
    const char* rules;
    std::string requests;  // sent in one write
    std::string reads;     // what comes before the end
    int error;             // 0: closed with a FIN; ECONNRESET: reset
    const char* line;      // the log line that says what the rule did
    std::vector<std::uint64_t> hits;
};

class RuleEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(RuleEnds, ClientSeesTheEndTheRuleAskedFor) {
    const EndCase& c = GetParam();
    EngineRig rig(c.rules);
    const net::Socket device = ConnectedTo(rig.tcpPort);
    ASSERT_GE(device.get(), 0);
    ASSERT_EQ(::send(device.get(), c.requests.data(), c.requests.size(), MSG_NOSIGNAL),
              ssize_t(c.requests.size()));
    const Ending ending = ReadToEnd(device);
    EXPECT_EQ(ending.bytes, c.reads);
    EXPECT_EQ(ending.error, c.error) << std::strerror(ending.error);
    // The client's own port is what the engine logs as the peer's. It changes from run to run, so
    // it is put into the expected line here. The lambda returns sin_port in network order, hence
    // ntohs.
    const QString port = QString::number(ntohs([&] {
        sockaddr_in self{};
        socklen_t length = sizeof self;
        ::getsockname(device.get(), reinterpret_cast<sockaddr*>(&self), &length);
        return self.sin_port;
    }()));
    const QString line = QString::fromUtf8(c.line).arg(port);
    // The client can see the end of the connection before the line is written, so the log is
    // waited for.
    EXPECT_TRUE(rig.sink.WaitFor([&](const auto& lines) {
        return CountContaining(lines, line.toUtf8().constData()) == 1;
    })) << rig.sink.Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(rig.engine.Replies().Hits(), c.hits);
}

// With a reply the ending is part of the REPLY line, as in (then closed); without one a separate
// line names the rule. In the fourth case rule 1 would fit the text but takes UDP alone, so the
// line goes on to rule 2 and the hits are 0 and 1. In the last, PING, BYE and PING come in one
// write: the first PING is answered, BYE closes, and the second PING adds no hit, so both rules
// end with 1.
const EndCase kEndCases[] = {
    {"close after the reply",
     "match ^BYE\nreply SEE YOU\naction close",
     "BYE\r\n",
     "SEE YOU\r\n",
     0,
     "REPLY [TCP] 127.0.0.1:%1 <- SEE YOU (then closed)",
     {1}},
    {"close instead of a reply",
     "match ^BYE\naction close",
     "BYE\r\n",
     "",
     0,
     "TCP connection from 127.0.0.1:%1 closed by reply rule 1",
     {1}},
    {"reset after the reply",
     "match ^BYE\nreply GONE\naction reset",
     "BYE\r\n",
     "GONE\r\n",
     ECONNRESET,
     "REPLY [TCP] 127.0.0.1:%1 <- GONE (then reset)",
     {1}},
    {"reset instead of a reply",
     "match .\nreply never\nproto udp\nmatch ^BYE\naction reset",
     "BYE\r\n",
     "",
     ECONNRESET,
     "TCP connection from 127.0.0.1:%1 reset by reply rule 2",
     {0, 1}},
    // The lines read with the one that ended it are logged, but answered no more.
    {"lines after the close get no reply",
     "match ^BYE\naction close\nmatch ^PING\nreply PONG",
     "PING\r\nBYE\r\nPING\r\n",
     "PONG\r\n",
     0,
     "TCP connection from 127.0.0.1:%1 closed by reply rule 1",
     {1, 1}},
};

INSTANTIATE_TEST_SUITE_P(ReplyFaults, RuleEnds, ::testing::ValuesIn(kEndCases), probe::ByName());

// Ignore matches and says nothing: the next request's answer is the first
// thing the client reads, and the ignored one counts as the rule's hit.
TEST(ReplyFaults, IgnoredRequestIsCountedAndUnanswered) {
    // Rule 2 would fit NOISE 1 as well, so its silence shows that a rule that ignores also ends
    // the search.
    EngineRig rig("match ^NOISE\naction ignore\nmatch .+\nreply answered $0");
    const net::Socket device = ConnectedTo(rig.tcpPort);
    ASSERT_GE(device.get(), 0);
    const std::string requests = "NOISE 1\r\nPING\r\n";
    ASSERT_EQ(::send(device.get(), requests.data(), requests.size(), MSG_NOSIGNAL),
              ssize_t(requests.size()));
    // If NOISE 1 had been answered, its reply would come first and fill these bytes with another
    // text.
    const std::string expected = "answered PING\r\n";
    std::string got(expected.size(), '\0');
    EXPECT_EQ(::recv(device.get(), got.data(), got.size(), MSG_WAITALL), ssize_t(expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rig.engine.Replies().Hits(), (std::vector<std::uint64_t>{1, 1}));
    const QStringList lines = rig.sink.Lines();
    EXPECT_EQ(CountContaining(lines, "Not answered: 127.0.0.1:"), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(CountContaining(lines, ", ignored by reply rule 1"), 1);
    EXPECT_EQ(rig.sink.Replies().size(), 1u);
}

// A corrupt reply has the right length and a check value that differs from
// the right one; the log says which the right one was. A close rule passes
// a datagram on to the next rule.
TEST(ReplyFaults, CorruptCheckValueOnBothProtocols) {
    // BYE over UDP fits rule 1 by its text, but a datagram has no connection to close, so rule 2
    // answers it. Both requests therefore get ACK with a crc16 value spoiled on purpose.
    EngineRig rig("match ^BYE\naction close\nmatch .\nreply ACK\naction corrupt", 100,
                  compose::CheckChoice::Crc16);
    const std::string right = Crc("ACK");
    net::Socket udp = BoundUdp();
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.port);
    ::sendto(udp.get(), "BYE", 3, 0, reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in));
    const std::string datagram = Receive(udp, 10s).value_or("none");
    const net::Socket device = ConnectedTo(rig.tcpPort);
    ASSERT_GE(device.get(), 0);
    ASSERT_EQ(::send(device.get(), "Q\r\n", 3, MSG_NOSIGNAL), 3);
    // ACK, four hex digits and CR LF make 9 bytes.
    std::string line(9, '\0');
    EXPECT_EQ(::recv(device.get(), line.data(), line.size(), MSG_WAITALL), 9);
    // Without its CR LF the line has the same 7 characters as the datagram, so both go through the
    // same checks.
    for (const std::string& got : {datagram, line.substr(0, 7)}) {
        SCOPED_TRACE(got);
        ASSERT_EQ(got.size(), 7u);
        // The text and the first three digits are right; what is wrong is confined to the last
        // one.
        EXPECT_EQ(got.substr(0, 6), "ACK" + right.substr(0, 3));
        EXPECT_NE(got.substr(3), right);
        // The XOR is taken on the characters. It is 1 for pairs such as 8 and 9, while A and B
        // would give 3, so this holds as long as the right value for ACK ends in a decimal digit.
        EXPECT_EQ(got[6] ^ right[3], 1) << "the last digit's lowest bit";
    }
    EXPECT_EQ(line.substr(7), "\r\n");
    const auto replies = rig.sink.Replies();
    ASSERT_EQ(replies.size(), 2u);
    // The event carries the right value beside the bytes that were sent, and the log line shows
    // it.
    for (const engine::Replied& reply : replies) EXPECT_EQ(reply.rightCheck, right);
    EXPECT_EQ(CountContaining(rig.sink.Lines(),
                              QStringLiteral("(wrong check value on purpose; right: %1)")
                                  .arg(QString::fromStdString(right))
                                  .toUtf8()
                                  .constData()),
              2);
    // Rule 1 has no hit: it was passed over for the datagram, and its expression does not fit Q.
    EXPECT_EQ(rig.engine.Replies().Hits(), (std::vector<std::uint64_t>{0, 2}));
}

// Without a check value a corrupt reply cannot be made: it is not sent, and
// counted once a second.
TEST(ReplyFaults, CorruptWithoutCheckValueIsNotSent) {
    // The rig's check value is None unless given and the rule names none of its own, so there is
    // no value to get wrong. The rules file is accepted all the same, since a run may bring a
    // value.
    EngineRig rig("match .\nreply ACK\naction corrupt");
    net::Socket udp = BoundUdp();
    sockaddr_storage tool = LoopbackAddress("127.0.0.1", rig.port);
    ::sendto(udp.get(), "Q", 1, 0, reinterpret_cast<sockaddr*>(&tool), sizeof(sockaddr_in));
    // The notice comes while the engine goes on running, without a stop to bring it out, so the
    // test waits for it.
    EXPECT_TRUE(rig.sink.WaitFor([](const auto& lines) {
        return CountContaining(lines,
                               "Replies not sent: 1 of reply rule 1 (corrupt needs a check value, "
                               "and none is chosen)") == 1;
    })) << rig.sink.Lines().join(QLatin1Char('\n')).toStdString();
    // Once the notice is there the request has been dealt with, so an empty list means no reply
    // and not a late one.
    EXPECT_TRUE(rig.sink.Replies().empty());
    // A reply that could not be made is no hit, unlike an ignored request, which counts as one.
    EXPECT_EQ(rig.engine.Replies().Hits(), (std::vector<std::uint64_t>{0}));
}

}  // namespace
