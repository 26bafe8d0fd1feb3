/*
 * Runs the listen command as a child process and checks what its reply rules do, on the wire and
 * in its log. Command lines that must be refused come from a table and run to their exit; the
 * other tests start the child, take its ports from StartListen and then act as the device. A test
 * sends a request, reads the answer from its own socket and compares it with the child's text log
 * or JSON records. Rules are numbered from 1 in the order given, so the rule numbers expected here
 * depend on the order of the options or of the file. Two tests share one scenario of deliberate
 * faults and differ in the log format they read.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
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

const std::string kSeparator(93, '-');

// Writes the text to a file under $TMPDIR, or /tmp when that is unset or empty, and returns its
// path. The process id keeps test processes running side by side apart; within one process a
// second call with the same name overwrites the first file. The caller removes the file.
std::string RulesFile(const char* name, const std::string& text) {
    const char* dir = std::getenv("TMPDIR");
    const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/kal-replies-" +
                             std::to_string(getpid()) + "-" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a child can open the path.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Waits up to ms milliseconds for one datagram. Gives nullopt on a timeout or an error, while an
// empty datagram gives an empty string. The sender goes to from only on success, and a datagram
// over 2048 bytes is cut to that size.
std::optional<std::string> Await(const Socket& s, int ms, sockaddr_in* from = nullptr) {
    pollfd one{s.get(), POLLIN, 0};
    if (::poll(&one, 1, ms) <= 0) return std::nullopt;
    char buffer[2048];
    sockaddr_in source{};
    socklen_t length = sizeof source;
    const ssize_t n = ::recvfrom(s.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0) return std::nullopt;
    if (from) *from = source;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// A rule that cannot be used stops the command before anything is bound,
// with the place of the fault.
struct BadRulesCase {
    // Also part of the rules file's name, so it must be usable in a path, and rows need different
    // names to have files of their own.
    const char* name;
    const char* rules;  // the text of the file "{rules}" names; nullptr for none
    // Put after "listen --port 0"; "{rules}" in an argument becomes the path of the file.
    std::vector<std::string> args;
    // Text that standard error must contain somewhere; "{rules}" is filled in here too, so a row
    // can demand the path and line number.
    std::string says;
};

// A file with nothing wrong in it, so that the row's option alone can be what is refused.
constexpr const char* kGoodRules = "match a\nreply b\n";

const BadRulesCase kBadRulesCases[] = {
    {"UnknownField",
     "# controller\n\nmatch ^A\nreply ok\nprto udp\n",
     {"--rules", "{rules}"},
     "{rules}:5: unknown field \"prto\""},
    {"RuleWithoutReply",
     "match ^A\n\nmatch ^B\nreply b\n",
     {"--rules", "{rules}"},
     "{rules}:1: the rule has no reply line"},
    {"BadRegexInFile",
     "match ^A(\nreply b\n",
     {"--rules", "{rules}"},
     "{rules}:1: \"^A(\" is not a valid regular expression"},
    {"NoSuchFile", nullptr, {"--rules", "/nonexistent/kal.rules"}, "cannot read the rules file"},
    {"BadRegexInReply",
     nullptr,
     {"--reply", "(", "x"},
     "--reply: \"(\" is not a valid regular expression"},
    {"GroupTheRegexLacks",
     nullptr,
     {"--reply", "a", "$1"},
     "--reply: $1: the expression has 0 group(s)"},
    {"ReplyWithoutText", nullptr, {"--reply", "a"}, "--reply needs a value"},
    {"DelayWithoutRules",
     nullptr,
     {"--reply-delay", "10"},
     "--reply-delay needs --reply or --rules"},
    {"RateWithoutRules", nullptr, {"--reply-rate", "10"}, "--reply-rate needs --reply or --rules"},
    {"CheckWithoutRules",
     nullptr,
     {"--check", "sum8"},
     "listen takes --check only for its replies"},
    {"RateZero",
     kGoodRules,
     {"--rules", "{rules}", "--reply-rate", "0"},
     "--reply-rate takes a whole number from 1"},
    {"IgnoreWithAReply",
     nullptr,
     {"--reply", "a", "x{ignore}"},
     "--reply: ignore sends no reply: leave the rule's reply out"},
    {"CorruptWithoutCheckValue",
     nullptr,
     {"--reply", "a", "x{corrupt}", "--check", "none"},
     "reply rule 1 corrupts the check value, and --check none appends none"},
    {"CorruptInFileWithoutCheckValue",
     "match a\nreply b\nmatch c\nreply d\naction corrupt\n",
     {"--check", "none", "--rules", "{rules}"},
     "reply rule 2 corrupts the check value"},
    {"VerifyNoneInFile",
     "match a\nreply b\nverify none\n",
     {"--rules", "{rules}"},
     "{rules}:3: verify none checks nothing"},
    {"CheckOfNoKindInFile",
     "match a\nreply b\ncheck crc99\n",
     {"--rules", "{rules}"},
     "{rules}:3: check takes none, crc16"},
    {"CloseOnAUdpRule",
     "match a\nproto udp\naction close\n",
     {"--rules", "{rules}"},
     "{rules}:3: close ends a TCP connection: a UDP rule cannot close"},
    {"UnknownAction",
     "match a\nreply b\naction crash\n",
     {"--rules", "{rules}"},
     "{rules}:3: action takes reply, close, reset, ignore or corrupt, not \"crash\""},
    {"DelayNotANumber",
     kGoodRules,
     {"--rules", "{rules}", "--reply-delay", "x"},
     "--reply-delay takes milliseconds"},
};

class BadRules : public ::testing::TestWithParam<BadRulesCase> {};

TEST_P(BadRules, AreUsageErrorsWithTheirPlace) {
    const BadRulesCase& c = GetParam();
    // An empty path marks a row without a file: its arguments hold no placeholder, and nothing is
    // removed at the end.
    const std::string path = c.rules ? RulesFile(c.name, c.rules) : "";
    // Replaces the first "{rules}" only, which is 7 characters long; text without one comes back
    // unchanged.
    const auto filled = [&path](std::string text) {
        if (const std::size_t at = text.find("{rules}"); at != std::string::npos)
            text.replace(at, 7, path);
        return text;
    };
    std::vector<std::string> args{"listen", "--port", "0"};
    for (const std::string& arg : c.args) args.push_back(filled(arg));
    const Result r = RunProgram(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(filled(c.says)), std::string::npos) << r.err;
    // The line that announces the ports must be missing: the command stopped before it listened.
    EXPECT_EQ(r.err.find("listening on"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!path.empty()) std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(ListenReply, BadRules, ::testing::ValuesIn(kBadRulesCases),
                         probe::ByName());

// The controller of the manual's example, through the command line: the
// reply follows its request in the log, with the check value, and the JSON
// record names the rule; --count ends after the requests.
TEST(ListenReply, OrderTelegramsAreAcknowledged) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen reply");
    // The PING rule comes first and does not match the telegram, so the reply must come from rule
    // 2. There the two \S+ take "182007" and "1", and the group takes the next field, 20030401, as
    // $1.
    const std::string rules =
        RulesFile("controller",
                  "# not this one\nmatch ^PING\nreply PONG\n\nmatch ^TMSNG 2 3 \\S+ \\S+ (\\d+)\n"
                  "reply TMACK 2 3 $1 {counter} OK\nproto udp\n");
    // No --check is given, yet the replies carry a CRC-16 and the records say crc16: the default
    // applies.
    Child child({"listen", "--port", "0", "--rules", rules, "--count", "2", "--timeout", "30",
                 "--format", "json"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    Socket device = Bound(SOCK_DGRAM, Loopback(0));
    const sockaddr_in tool = Loopback(ports->udp);
    const std::string telegram = "TMSNG 2 3 182007 1 20030401 20 3750 2 141226 090506 FA49";
    // The next request goes out only after the reply to the last one is in, which keeps the order
    // of the records fixed.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_EQ(::sendto(device.get(), telegram.data(), telegram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&tool), sizeof tool),
                  ssize_t(telegram.size()));
        sockaddr_in from{};
        const auto reply = Await(device, 10000, &from);
        ASSERT_TRUE(reply);
        // {counter} is 1 in the first reply and 2 in the second.
        const std::string text = "TMACK 2 3 20030401 " + std::to_string(i) + " OK";
        EXPECT_EQ(reply->substr(0, text.size()), text);
        // The text is 23 characters long, so the datagram has 27: the check value follows
        // directly, and no line end is added by UDP.
        EXPECT_EQ(reply->size(), text.size() + 4);  // the CRC-16's four digits
        // The reply must leave from the listening port, not from a port of its own.
        EXPECT_EQ(ntohs(from.sin_port), ports->udp);
    }
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    std::remove(rules.c_str());

    std::vector<QJsonObject> records;
    for (const std::string& line : SplitLines(child.Out()))
        records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    // listening, then received and sent twice.
    ASSERT_EQ(records.size(), 5u) << child.Out();
    for (int i = 0; i < 2; ++i) {
        // Record 0 is the listening one, so request i is at 1 + 2i and its reply at 2 + 2i: 1 and
        // 2, then 3 and 4.
        const QJsonObject& received = records[1 + 2 * i];
        const QJsonObject& sent = records[2 + 2 * i];
        EXPECT_EQ(received.value("type").toString(), "received");
        EXPECT_EQ(sent.value("type").toString(), "sent");
        EXPECT_EQ(sent.value("rule").toInt(), 2);
        EXPECT_EQ(sent.value("check").toString(), "crc16");
        EXPECT_EQ(sent.value("proto").toString(), "udp");
        EXPECT_EQ(sent.value("peer").toString(), "127.0.0.1");
        EXPECT_EQ(sent.value("peer_port").toInt(), LocalPort(device));
        EXPECT_TRUE(sent.value("text").toString().startsWith(
            QStringLiteral("TMACK 2 3 20030401 %1 OK").arg(i + 1)));
    }
}

// TCP replies on the connection, a text log with --hex, and --reply-delay.
TEST(ListenReply, TcpRepliesInTheLog) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen reply tcp");
    // The doubled backslash hands the program a backslash and a "t", which it turns into the tab
    // itself. --expect ends the run with status 0 once Q2 has come.
    Child child({"listen", "--port", "0", "--reply", "^Q(\\d)", "A$1\\t", "--check", "none",
                 "--reply-delay", "50", "--expect", "^Q2", "--timeout", "30", "--hex"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_GE(peer.get(), 0);
    SetTimeout(peer.get(), 10000);
    ASSERT_EQ(::send(peer.get(), "Q1\r\n", 4, 0), 4);
    // Five bytes: "A", "1", the tab and the line end CR LF. MSG_WAITALL is needed because TCP may
    // deliver them in pieces.
    std::string got(5, '\0');
    ASSERT_EQ(::recv(peer.get(), got.data(), got.size(), MSG_WAITALL), 5);
    EXPECT_EQ(got, "A1\t\r\n");
    // The run ends at the second request; its delayed reply is dropped with the stop.
    ASSERT_EQ(::send(peer.get(), "Q2\r\n", 4, 0), 4);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    const std::vector<std::string> lines = Unstamped(child.Out());
    const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("REPLY [TCP] 127.0.0.1:");
    });
    ASSERT_NE(at, lines.end()) << child.Out();
    // The log trims the line, as every line; the hex dump shows the tab.
    EXPECT_TRUE(at->ends_with(" <- A1")) << *at;
    // Its hex dump follows, with the line end on the wire.
    ASSERT_NE(at + 1, lines.end());
    // The same five bytes in hex: 41 "A", 31 "1", 09 the tab, 0d 0a the line end.
    EXPECT_NE((at + 1)->find("41 31 09 0d 0a"), std::string::npos) << *(at + 1);
}

// A device on a host of its own (with-device-net.sh) asks by broadcast and by
// unicast from a port of its choosing: the reply comes from the tool's
// address and listening port, to the device's address and port.
TEST(DeviceNet, RepliesGoBackToTheAskingDevice) {
    if (!std::getenv("KALVORANT_DEVICE_NETNS"))
        GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(60), "device net replies");
    Child child({"listen", "--port", "0", "--reply", "^ASK (\\w+)", "ANSWER $1", "--check", "none",
                 "--timeout", "30"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    const std::uint16_t toolPort = ports->udp;

    // What the device saw. The defaults stay when a step in its thread fails or no reply comes,
    // and the checks on the reply then fail.
    struct Heard {
        std::string reply;
        std::string fromAddress;
        std::uint16_t fromPort = 0;
        std::uint16_t devicePort = 0;
    };
    // Sends one request from the device's namespace and waits for the answer. setns moves only the
    // calling thread, so the work is done in a thread that ends afterwards, and the test itself
    // stays in the namespace where the child runs. The result is read only after the join.
    const auto ask = [&](const char* target, const std::string& text) {
        Heard heard;
        std::thread device([&] {
            const int ns = ::open(std::getenv("KALVORANT_DEVICE_NETNS"), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
            ::close(ns);
            Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            // Without SO_BROADCAST the kernel refuses to send to the broadcast address.
            int one = 1;
            ::setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
            sockaddr_in self = Loopback(0);
            ::inet_pton(AF_INET, "10.200.0.2", &self.sin_addr);
            if (::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) return;
            // Port 0 leaves the choice to the kernel, so the number is known only after the bind.
            heard.devicePort = LocalPort(s);
            sockaddr_in to = Loopback(toolPort);
            ::inet_pton(AF_INET, target, &to.sin_addr);
            ::sendto(s.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
            sockaddr_in from{};
            if (auto reply = Await(s, 10000, &from)) {
                heard.reply = *reply;
                char address[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof address);
                heard.fromAddress = address;
                heard.fromPort = ntohs(from.sin_port);
            }
        });
        device.join();
        return heard;
    };
    for (const char* target : {"10.200.0.1", "10.200.0.255"}) {
        SCOPED_TRACE(target);
        const Heard heard = ask(target, std::string("ASK ") + (target[9] == '1' ? "one" : "all"));
        EXPECT_EQ(heard.reply, target[9] == '1' ? "ANSWER one" : "ANSWER all");
        // Also for the request sent to the broadcast address, which cannot be the source of a
        // reply.
        EXPECT_EQ(heard.fromAddress, "10.200.0.1");
        EXPECT_EQ(heard.fromPort, toolPort);
        // The reply can reach the device before its log line has been read from the child, so this
        // waits for the line instead of looking once.
        ASSERT_TRUE(child.ReadUntil([&] {
            return child.Out().find("REPLY [UDP] 10.200.0.2:" + std::to_string(heard.devicePort)) !=
                   std::string::npos;
        }));
    }
    // The run has no --count or --expect to end it.
    child.Signal(SIGTERM);
    child.Wait();
}

// Faults on demand from the command line's fields at the end of TEXT, seen
// by a client on loopback: no answer to an ignored line (the next line's
// answer comes first), a wrong check value, a FIN after a reply, an RST.
std::string FaultsRun(const char* format) {
    // The rules in order: 1 closes after BYE, 2 resets on KILL, 3 ignores NOISE, 4 corrupts the
    // answer to Q. Both tests look for these numbers. The count of 5 is NOISE, Q, BYE, KILL and
    // END; a message added or dropped below must change it.
    Child child({"listen",       "--port",  "0",      "--check",        "crc16",   "--format",
                 format,         "--reply", "^BYE",   "SEE YOU{close}", "--reply", "^KILL",
                 "{reset}",      "--reply", "^NOISE", "{ignore}",       "--reply", "^Q",
                 "ACK{corrupt}", "--count", "5",      "--timeout",      "30"});
    const auto ports = StartListen(child);
    if (!ports) {
        ADD_FAILURE() << child.Err();
        return {};
    }
    {
        Socket peer = ConnectTcp(ports->tcp);
        SetTimeout(peer.get(), 10000);
        // Both lines go in one send, so an answer to NOISE would arrive ahead of the ACK and fail
        // the check on it.
        const std::string first = "NOISE 1\r\nQ\r\n";
        EXPECT_EQ(::send(peer.get(), first.data(), first.size(), MSG_NOSIGNAL),
                  ssize_t(first.size()));
        // "ACK", four check digits and CR LF: 3 + 4 + 2 = 9.
        std::string ack(9, '\0');
        EXPECT_EQ(::recv(peer.get(), ack.data(), ack.size(), MSG_WAITALL), 9);
        EXPECT_TRUE(ack.starts_with("ACK") && ack.ends_with("\r\n")) << ack;
        EXPECT_EQ(::send(peer.get(), "BYE\r\n", 5, MSG_NOSIGNAL), 5);
        std::string rest;
        // Reads until the tool ends the connection, which shows both the reply and the close after
        // it. "SEE YOU", four digits and CR LF make 13 bytes.
        EXPECT_TRUE(ReadToEnd(peer.get(), rest)) << "no FIN: " << rest;
        EXPECT_TRUE(rest.starts_with("SEE YOU") && rest.size() == 13) << rest;
    }
    {
        Socket peer = ConnectTcp(ports->tcp);
        SetTimeout(peer.get(), 10000);
        EXPECT_EQ(::send(peer.get(), "KILL\r\n", 6, MSG_NOSIGNAL), 6);
        char byte;
        // An orderly close would give 0 here; only a reset gives -1 with ECONNRESET. errno is
        // checked next, before another call can overwrite it.
        EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), -1);
        EXPECT_EQ(errno, ECONNRESET) << std::strerror(errno);
    }
    // The last message the run counts, once the reset has been seen: a stop
    // that came with the reset's request could end that connection first.
    Socket last = ConnectTcp(ports->tcp);
    // END matches none of the rules, so it adds no reply to the log and serves only as the fifth
    // message.
    EXPECT_EQ(::send(last.get(), "END\r\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    return child.Out();
}

TEST(ListenReplyFaults, TextLogSaysWhatEachRuleDid) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen reply faults");
    const std::vector<std::string> lines = Unstamped(FaultsRun("text"));
    // regex_match takes a line only as a whole, so extra text before or after the expected words
    // fails too.
    const auto has = [&](const std::regex& pattern) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return std::regex_match(line, pattern);
        });
    };
    // The whole log, used only to explain a failure.
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_TRUE(has(std::regex(R"(Not answered: 127\.0\.0\.1:\d+, ignored by reply rule 3)")))
        << all;
    EXPECT_TRUE(has(std::regex(R"(REPLY \[TCP\] 127\.0\.0\.1:\d+ <- ACK[0-9A-F]{4} \(wrong )"
                               R"(check value on purpose; right: [0-9A-F]{4}\))")))
        << all;
    EXPECT_TRUE(
        has(std::regex(R"(REPLY \[TCP\] 127\.0\.0\.1:\d+ <- SEE YOU[0-9A-F]{4} \(then closed\))")))
        << all;
    EXPECT_TRUE(has(std::regex(R"(TCP connection from 127\.0\.0\.1:\d+ reset by reply rule 2)")))
        << all;
}

TEST(ListenReplyFaults, JsonRecordsSayWhatEachRuleDid) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen reply faults json");
    std::vector<QJsonObject> records;
    for (const std::string& line : SplitLines(FaultsRun("json")))
        records.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    // The records of one type made by one rule, in log order. A record without a rule reads as 0
    // and so never matches, as rules start at 1.
    const auto of = [&](const char* type, int rule) {
        std::vector<QJsonObject> found;
        for (const QJsonObject& record : records)
            if (record.value("type").toString() == QLatin1String(type) &&
                record.value("rule").toInt() == rule)
                found.push_back(record);
        return found;
    };
    const auto ignored = of("ignored", 3);
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].value("peer").toString(), "127.0.0.1");
    EXPECT_GT(ignored[0].value("peer_port").toInt(), 0);
    const auto corrupt = of("sent", 4);
    ASSERT_EQ(corrupt.size(), 1u);
    const QString text = corrupt[0].value("text").toString();
    const QString right = corrupt[0].value("right_check").toString();
    ASSERT_EQ(right.size(), 4);
    EXPECT_TRUE(text.startsWith(QLatin1String("ACK")));
    EXPECT_NE(text.mid(3), right);
    // Only the last digit of the check value is wrong: if 1A2B were right, the text would begin
    // "ACK1A2" and end in something other than B.
    EXPECT_EQ(text.left(6), QLatin1String("ACK") + right.left(3));
    const auto closed = of("sent", 1);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].value("then").toString(), "closed");
    // right_check belongs to a corrupted reply; one with a correct check value must not carry it.
    EXPECT_FALSE(closed[0].contains("right_check"));
    EXPECT_EQ(of("reset", 2).size(), 1u);
}

}  // namespace
}  // namespace cli_test
