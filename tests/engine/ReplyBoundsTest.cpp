// The bounds of automatic replies: who is never answered, how large a reply
// may be, what all peers together get, and what a slow expression costs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Log.h"
#include "engine/ReplyRule.h"
#include "engine/Responder.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/ReplyChannel.h"
#include "net/Socket.h"
#include "tests/engine/Recorder.h"
#include "tests/net/RowName.h"

namespace {

sockaddr_storage AddressOf(const char* text, std::uint16_t port) {
    sockaddr_storage storage{};
    if (std::string(text).find(':') != std::string::npos) {
        auto& six = reinterpret_cast<sockaddr_in6&>(storage);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        ::inet_pton(AF_INET6, text, &six.sin6_addr);
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(storage);
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        ::inet_pton(AF_INET, text, &four.sin_addr);
    }
    return storage;
}

// Port 0 lets the kernel pick a free port, so tests that run at the same time do not compete for
// one; PortOf reads back which it was.
net::Socket LoopbackUdp() {
    net::Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_storage self = AddressOf("127.0.0.1", 0);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&self), sizeof(sockaddr_in));
    return s;
}

// The port the kernel gave the socket, in host order as AddressOf takes it.
std::uint16_t PortOf(const net::Socket& s) {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&self), &length);
    return ntohs(self.sin_port);
}

// A responder with its log, a tool's socket and a device on loopback; every
// request comes from the device's port unless a test names another source.
struct Harness {
    // The rules and the check value of the settings passed in are overwritten here; rates and
    // sizes stay as the test chose them. With no check value a reply is exactly as long as the
    // rule's expanded text, which the size and budget cases count on. Start comes before the first
    // request, because delayed replies wait on the responder's thread.
    explicit Harness(const std::string& rules, engine::ReplySettings settings = {}) {
        settings.rules = engine::ParseRules(QString::fromStdString(rules));
        settings.check = compose::CheckChoice::None;
        responder.Configure(settings);
        responder.SetEnabled(true);
        responder.Start({});
        int pair[2];
        // A connected pair takes the place of a TCP connection, without a listener or a port. Both
        // descriptors go into a Socket at once, so they are closed with the harness.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            toolEnd = net::Socket(pair[0]);
            deviceEnd = net::Socket(pair[1]);
            // The channel gets the bare descriptor while toolEnd goes on owning it, so toolEnd has
            // to stay open as long as the channel is used.
            channel = std::make_shared<net::ReplyChannel>(toolEnd.get());
        }
    }
    // port -1: the device's.
    void Udp(const std::string& bytes, const char* from = "127.0.0.1", int port = -1) {
        net::ReceivedMessage message;
        message.kind = net::ReceivedMessage::Kind::Udp;
        // Minus one marks the device's port, because 0 is a port that a case really tests.
        message.from =
            AddressOf(from, port < 0 ? PortOf(device) : static_cast<std::uint16_t>(port));
        message.peer = ToU16(QString::fromLatin1(from));
        message.datagram = bytes;
        message.replySocket = tool.get();
        responder.Handle(message);
    }
    void Tcp(const std::string& line) {
        net::ReceivedMessage message;
        message.kind = net::ReceivedMessage::Kind::Tcp;
        message.from = AddressOf("127.0.0.1", PortOf(device));
        message.peer = u"127.0.0.1";
        // The raw bytes keep the line end and textLength leaves it out: PING gives six bytes and a
        // text length of 4.
        message.datagram = line + "\r\n";
        message.textLength = line.size();
        message.replyChannel = channel;
        responder.Handle(message);
    }
    // Counts the Replied events that reached the recorder, so a reply that still waits or was held
    // back is not among them.
    std::size_t Replies() { return sink.Of<engine::Replied>().size(); }
    // The notes of one kind, said by now (Stop says what is still counted).
    std::vector<engine::Note> Notes(engine::NoteKind kind) {
        std::vector<engine::Note> notes;
        for (const engine::Note& note : sink.Of<engine::Note>())
            if (note.kind == kind) notes.push_back(note);
        return notes;
    }

    // The order of the members matters: the log refers to the sink and the clock, and the
    // responder to the log, so what is referred to is built first and destroyed last.
    test_engine::Recorder sink;
    const std::function<QDateTime()> clock;  // the log keeps a reference
    engine::Log log{sink, clock};
    engine::Responder responder{log};
    net::Socket tool = LoopbackUdp();
    net::Socket device = LoopbackUdp();
    net::Socket toolEnd, deviceEnd;
    std::shared_ptr<net::ReplyChannel> channel;
};

// ---- Sources that cannot have asked are never answered, and counted.

struct SourceCase {
    const char* name;
    const char* address;
    int port;  // -1: the device's
    bool answered;
};

class Sources : public ::testing::TestWithParam<SourceCase> {};

// The same request comes twice from one source and fits the rule both times, so whether it is
// answered depends on the source alone.
TEST_P(Sources, OnlyThoseThatCanHaveAskedAreAnswered) {
    const SourceCase& c = GetParam();
    Harness h("match ^ASK\nreply YES\n");
    h.Udp("ASK", c.address, c.port);
    h.Udp("ASK", c.address, c.port);
    // Counts that were not said yet come out with the stop, so the notes are read after it.
    h.responder.Stop();
    EXPECT_EQ(h.Replies(), c.answered ? 2u : 0u);
    const auto notes = h.Notes(engine::NoteKind::SourceCannotAsk);
    if (c.answered) {
        EXPECT_TRUE(notes.empty());
    } else {
        // Counted in one notice, not a line a request.
        ASSERT_EQ(notes.size(), 1u);
        // The first argument is how many requests were passed over, here 2, and the second is the
        // source's address as text.
        EXPECT_EQ(notes[0].args[0], u"2");
        EXPECT_EQ(notes[0].args[1], ToU16(QString::fromLatin1(c.address)));
    }
    // Nothing the responder tried to send failed.
    EXPECT_TRUE(h.sink.Of<engine::Failed>().empty());
}

// PortZero uses the same address as LoopbackIsAnswered, so the port alone makes the difference.
// MappedBroadcast holds the IPv4 broadcast address inside an IPv6 one: a check that compared it
// with IPv6 ranges alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    ReplyBounds, Sources,
    ::testing::Values(SourceCase{"LoopbackIsAnswered", "127.0.0.1", -1, true},
                      SourceCase{"LimitedBroadcast", "255.255.255.255", 5555, false},
                      SourceCase{"Multicast", "224.0.0.251", 5353, false},
                      SourceCase{"Unspecified", "0.0.0.0", 5555, false},
                      SourceCase{"PortZero", "127.0.0.1", 0, false},
                      SourceCase{"SixUnspecified", "::", 5555, false},
                      SourceCase{"SixMulticast", "ff02::1", 5555, false},
                      SourceCase{"MappedBroadcast", "::ffff:255.255.255.255", 5555, false}),
    probe::ByName());

// ---- How large a reply may be.

struct SizeCase {
    const char* name;
    std::string rules;
    int runMaxSize;  // 0: the default
    bool tcp;
    std::string request;
    bool sent;
    engine::NoteKind note;  // said when not sent
};

class Sizes : public ::testing::TestWithParam<SizeCase> {};

// One request per case: either the reply goes out and no note is said, or nothing goes out and
// there is one note of the case's kind.
TEST_P(Sizes, LargeRepliesNeedLeave) {
    const SizeCase& c = GetParam();
    engine::ReplySettings settings;
    // Zero leaves the responder's own default in place.
    if (c.runMaxSize) settings.maxUdpBytes = c.runMaxSize;
    Harness h(c.rules, settings);
    if (c.tcp)
        h.Tcp(c.request);
    else
        h.Udp(c.request);
    h.responder.Stop();
    EXPECT_EQ(h.Replies(), c.sent ? 1u : 0u);
    const auto notes = h.Notes(c.note);
    EXPECT_EQ(notes.size(), c.sent ? 0u : 1u);
    if (!c.sent && !notes.empty()) {
        // Rules are numbered from 1, and each of these cases has a single rule.
        EXPECT_EQ(notes[0].args[1], u"1");  // the rule
    }
}

std::string Repeated(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}

// 1472 bytes is what a 1,500-byte Ethernet frame leaves after 20 bytes of IPv4 and 8 of UDP
// header. The size is taken after expansion: $1$1 over 737 bytes is 1,474 and too large. A rule's
// max-size stands before the run's in both directions, up to 1,473 over the default and down to 99
// under 3,000. TCP replies are not held to the UDP size, but expansion has its own bound: four
// times 16,384 is 65,536 and still goes.
INSTANTIATE_TEST_SUITE_P(
    ReplyBounds, Sizes,
    ::testing::Values(
        SizeCase{"OneFrameGoes", "match .\nreply " + std::string(1472, 'x'), 0, false, "a", true,
                 engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"OneByteMoreIsCounted", "match .\nreply " + std::string(1473, 'x'), 0, false, "a",
                 false, engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"CapturesCountToo", "match (.+)\nreply $1$1", 0, false, std::string(737, 'a'),
                 false, engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"RuleAllowsMore", "match .\nreply " + std::string(1473, 'x') + "\nmax-size 1473",
                 0, false, "a", true, engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"RunAllowsMore", "match .\nreply " + std::string(3000, 'x'), 3000, false, "a",
                 true, engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"RuleBelowTheRun", "match .\nreply " + std::string(100, 'x') + "\nmax-size 99",
                 3000, false, "a", false, engine::NoteKind::UdpReplyTooLarge},
        SizeCase{"TcpIsAStream", "match .\nreply " + std::string(3000, 'x'), 0, true, "a", true,
                 engine::NoteKind::UdpReplyTooLarge},
        // $1 2,000 times over a 16 KB line would be 32 MB.
        SizeCase{"ExpansionIsBounded", "match (.+)\nreply " + Repeated("$1", 2000), 0, true,
                 std::string(16384, 'a'), false, engine::NoteKind::ReplyTooLarge},
        SizeCase{"ExpansionToTheBoundGoes", "match (.+)\nreply $1$1$1$1", 0, true,
                 std::string(16384, 'a'), true, engine::NoteKind::ReplyTooLarge}),
    probe::ByName());

// ---- All peers together: what a forged crowd of sources can get.

struct BudgetCase {
    const char* name;
    unsigned replies;
    std::uint64_t bytes;
    std::size_t answered;  // of 10 requests from 10 sources
};

class Budget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, HoldsForAllPeersTogether) {
    const BudgetCase& c = GetParam();
    engine::ReplySettings settings;
    settings.budgetPerSecond = c.replies;
    settings.budgetBytesPerSecond = c.bytes;
    Harness h("match .\nreply ABCD\n", settings);
    for (int i = 1; i <= 10; ++i) h.Udp("a", ("127.0.1." + std::to_string(i)).c_str());
    h.responder.Stop();
    EXPECT_EQ(h.Replies(), c.answered);
    const auto notes = h.Notes(engine::NoteKind::RepliesOverBudget);
    if (c.answered == 10) {
        EXPECT_TRUE(notes.empty());
    } else {
        ASSERT_EQ(notes.size(), 1u);
        // The unanswered requests are said as one number, 7 in the ByBytes case.
        EXPECT_EQ(notes[0].args[0], engine::wording::Number(10 - c.answered));
    }
}

// A reply is ABCD, four bytes. WithinBoth uses up both budgets exactly, 10 replies and 40 bytes,
// and nothing is held back. ByBytes has 14 bytes to give: three replies take 12 and a fourth would
// need 16, so 3 go out.
INSTANTIATE_TEST_SUITE_P(ReplyBounds, Budget,
                         ::testing::Values(BudgetCase{"WithinBoth", 10, 40, 10},
                                           BudgetCase{"ByReplies", 4, 1000, 4},
                                           BudgetCase{"ByBytes", 1000, 14, 3}),
                         probe::ByName());

// ---- A slow expression costs only its own message.

// (a|aa)+c|b$ backtracks exponentially over a run of a's that ends in b.
const std::string kKiller = std::string(60, 'a') + "b";

// Rule 1 would match the text in the end, through b$ on its last character, but the search runs
// out of steps on the a's before it gets there. A reply of SLOW would therefore mean that the
// search was not bounded. Rule 2 does not fit, so rule 3 answers.
TEST(ReplyMatching, ExpressionOverItsStepsIsSkippedForThatMessageAndCounted) {
    Harness h("match (a|aa)+c|b$\nreply SLOW\nmatch ^PING\nreply PONG\nmatch a+b\nreply LAST\n");
    for (int i = 0; i < 3; ++i) h.Udp(kKiller);
    // PING has no a's to backtrack over: rule 1 fails quickly and rule 2 answers.
    h.Udp("PING");
    h.responder.Stop();
    const auto replies = h.sink.Of<engine::Replied>();
    // The rule that gave up is skipped: the next rule that matches answers.
    ASSERT_EQ(replies.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i].rule, 3);
    EXPECT_EQ(replies[3].bytes, "PONG");
    const auto notes = h.Notes(engine::NoteKind::MatchGaveUp);
    ASSERT_EQ(notes.size(), 1u);
    // Three messages, rule 1, and the bound of 100000 steps.
    EXPECT_EQ(notes[0].args, (std::vector<std::u16string>{u"3", u"1", u"100000"}));
}

// The window reads the hit counts while receiving threads match and reply:
// no count is lost and a new rule set starts from nothing.
TEST(ReplyMatching, HitsCountEveryReplyOfThreadsAtOnce) {
    // A thousand requests come from one peer in a short time, so the limit per peer and both
    // shared budgets are set far above that. A reply held back by one of them would look like a
    // lost hit.
    engine::ReplySettings settings;
    settings.maxPerSecond = 1000000;
    settings.budgetPerSecond = 1000000;
    settings.budgetBytesPerSecond = 1000000000;
    Harness h("match ^A\nreply a\nmatch ^B\nreply b\n", settings);
    std::atomic<bool> reading{true};
    std::thread window([&] {
        while (reading) (void)h.responder.Hits();
    });
    std::vector<std::thread> receivers;
    for (int t = 0; t < 4; ++t)
        receivers.emplace_back([&h, t] {
            // Threads 0 and 2 send A, 1 and 3 send B, so two times 250 makes 500 hits for each
            // rule. The harness is shared between them, but Udp builds its message locally.
            for (int i = 0; i < 250; ++i) h.Udp(t % 2 ? "B" : "A");
        });
    for (std::thread& receiver : receivers) receiver.join();
    // Cleared before the join, or the window thread would loop for ever. The receivers are done by
    // now, so the counts no longer change.
    reading = false;
    window.join();
    EXPECT_EQ(h.responder.Hits(), (std::vector<std::uint64_t>{500, 500}));
    settings.rules = engine::ParseRules(QStringLiteral("match ^A\nreply a\n"));
    // The new set has one rule, so the result shrinks to one entry. Its first rule is the same as
    // before, and the count of 0 shows that its 500 hits were not carried over.
    h.responder.Configure(settings);
    EXPECT_EQ(h.responder.Hits(), (std::vector<std::uint64_t>{0}));
}

// ---- The literal start of an anchored expression passes messages over
// without a search, and never changes what matches.

struct PrefixCase {
    const char* name;
    const char* pattern;
    const char* text;
    bool matches;
};

class Prefixes : public ::testing::TestWithParam<PrefixCase> {};

// Asks the compiled rule itself, without a responder in between. The text is handed over both as
// characters and as its UTF-8 bytes.
TEST_P(Prefixes, MatchAsTheExpressionDoes) {
    const PrefixCase& c = GetParam();
    engine::ReplyRule rule;
    rule.match = QString::fromUtf8(c.pattern);
    rule.reply = QStringLiteral("x");
    const engine::CompiledRule compiled(rule);
    const QString text = QString::fromUtf8(c.text);
    engine::CompiledRule::Captures captures;
    EXPECT_EQ(compiled.Matches(true, AddressOf("127.0.0.1", 1), text, text.toStdString(), captures),
              c.matches);
}

// Most cases are texts where a literal start taken too long would lose a match. In ^AB?C, ^AB*C
// and ^AB{0,2}C the B may be absent, so just the A is certain, while ^AB+C needs its B. In ^A|B
// the anchor belongs to the first alternative, so xB matches through the second. With (?i) PING
// fits ^ping, which a comparison by case would pass over. The last pattern starts with one
// character that is two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    ReplyBounds, Prefixes,
    ::testing::Values(PrefixCase{"Literal", "^PING", "PING 1", true},
                      PrefixCase{"LiteralElsewhere", "^PING", "xPING", false},
                      PrefixCase{"OptionalLastCharacter", "^AB?C", "AC", true},
                      PrefixCase{"StarredLastCharacter", "^AB*C", "AC", true},
                      PrefixCase{"CountedLastCharacter", "^AB{0,2}C", "AC", true},
                      PrefixCase{"PlusKeepsItsCharacter", "^AB+C", "ABBC", true},
                      PrefixCase{"AlternativeOfTheWhole", "^A|B", "xB", true},
                      PrefixCase{"EscapeEndsThePrefix", "^TMSNG\\s(\\d+)", "TMSNG 12", true},
                      PrefixCase{"OptionsInFront", "(?i)^ping", "PING", true},
                      PrefixCase{"WiderCharacters", "^\xc3\xa4x", "\xc3\xa4x", true}),
    probe::ByName());

// ---- Two responders answering each other.

struct RunCase {
    const char* name;
    const char* rules;
    int requests;
    std::size_t notes;
};

class SameReplies : public ::testing::TestWithParam<RunCase> {};

// The requests come from one peer and fit one rule. A run of equal replies is reported, not
// stopped: there have to be as many replies as requests even past the bound.
TEST_P(SameReplies, ALongRunIsSaidOnceAndGoesOn) {
    const RunCase& c = GetParam();
    engine::ReplySettings settings;
    // More than the 350 requests of the longest case, so the limit per peer holds nothing back.
    settings.maxPerSecond = 1000;
    Harness h(c.rules, settings);
    for (int i = 0; i < c.requests; ++i) h.Udp("STATUS");
    h.responder.Stop();
    EXPECT_EQ(h.Replies(), static_cast<std::size_t>(c.requests));
    const auto notes = h.Notes(engine::NoteKind::SameReplies);
    ASSERT_EQ(notes.size(), c.notes);
    if (c.notes) {
        // The third argument is the length of the run at which the note is said.
        EXPECT_EQ(notes[0].args[2], engine::wording::Number(engine::kSameReplyRun));
    }
}

// 99 equal replies are no run yet, the hundredth brings the note, and 350 bring no second one.
// {counter} makes each reply differ from the one before, so 300 of them say nothing.
INSTANTIATE_TEST_SUITE_P(
    ReplyBounds, SameReplies,
    ::testing::Values(RunCase{"JustBelowTheBound", "match .\nreply OK\n", 99, 0},
                      RunCase{"AtTheBound", "match .\nreply OK\n", 100, 1},
                      RunCase{"FarPastIt", "match .\nreply OK\n", 350, 1},
                      RunCase{"ChangingReplies", "match .\nreply OK {counter}\n", 300, 0}),
    probe::ByName());

// ---- Delayed replies are bounded by their bytes, not only their count.

TEST(ReplyDelayed, WaitingRepliesAreBoundedByTheirBytes) {
    // The limits on rate are raised out of the way, so what ends the waiting list is
    // kMaxDelayedBytes.
    engine::ReplySettings settings;
    settings.maxPerSecond = 1000000;
    settings.budgetPerSecond = 1000000;
    settings.budgetBytesPerSecond = 1000000000;
    const std::size_t size = 60000;
    // The max-size of 65507, the largest UDP payload over IPv4, lets the 60,000 bytes through. The
    // delay of 3,600,000 ms is an hour, so accepted replies are still waiting when the test stops
    // the responder.
    Harness h("match .\nreply " + std::string(size, 'x') + "\nmax-size 65507\ndelay 3600000\n",
              settings);
    // The division rounds down to whole replies: a rest smaller than 60,000 bytes takes no further
    // one.
    const std::size_t fit = engine::kMaxDelayedBytes / size;
    for (std::size_t i = 0; i < fit + 50; ++i) h.Udp("a");
    // A reply counts as a hit once it is accepted for waiting; the 50 that were turned away do not
    // count.
    EXPECT_EQ(h.responder.Hits(), (std::vector<std::uint64_t>{fit}));
    h.responder.Stop();
    // Said once a second: a slow machine (a sanitizer's build) may take more
    // than one for the loop, and the count comes in more than one notice.
    std::uint64_t held = 0;
    // The count is decimal digits in UTF-16, so copying it unit by unit into a narrow string loses
    // nothing.
    for (const auto& note : h.Notes(engine::NoteKind::DelayedFull))
        held += std::stoull(std::string(note.args.at(0).begin(), note.args.at(0).end()));
    EXPECT_EQ(held, 50u);
    // Dropped with the stop, never sent.
    EXPECT_EQ(h.Replies(), 0u);
}

// ---- Rules files and rules that cannot be used.

struct RulesFileCase {
    const char* name;
    std::string content;  // written to a file; empty: path is read as it is
    const char* path;
    std::string says;
};

// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of the
// bytes of the object.
void PrintTo(const RulesFileCase& c, std::ostream* out) {
    *out << c.name;
}

class RulesFiles : public ::testing::TestWithParam<RulesFileCase> {};

std::string ManyRules(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "match ^R" + std::to_string(i) + "$\nreply r\n";
    return text;
}

TEST_P(RulesFiles, EndWithAClearBoundedError) {
    const RulesFileCase& c = GetParam();
    std::string path = c.path;
    if (!c.content.empty()) {
        // The process id and the case's name keep the files of tests run side by side apart, so
        // the name has to be usable in a file name.
        path = std::string("/tmp/kal-rules-") + std::to_string(::getpid()) + "-" + c.name;
        // The stream is a temporary that closes at the end of this statement, so the content is
        // written out before the file is read. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << c.content;
    }
    try {
        engine::ReadRulesFile(QString::fromStdString(path));
        ADD_FAILURE() << "read without an error";
    } catch (const engine::RuleError& error) {
        const std::string message = error.Message().toStdString();
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // No more than the path, an excerpt and the reason.
        EXPECT_LT(message.size(), path.size() + 300) << message;
        // A raw escape character in the message could drive the terminal it is printed on.
        EXPECT_EQ(message.find('\x1b'), std::string::npos);
    }
    // The checks above do not leave the function when they fail, so the file is removed then too.
    if (!c.content.empty()) std::remove(path.c_str());
}

// 8 << 20 is 8,388,608 brackets, below the bound of 16 MiB, so it is the expression that is
// refused, and the message quotes an excerpt that ends in dots. In the last case the field's name
// ends at the blank, so the y after it is not quoted.
INSTANTIATE_TEST_SUITE_P(
    ReplyBounds, RulesFiles,
    ::testing::Values(
        RulesFileCase{"DeviceWithoutEnd", "", "/dev/zero", "larger than 16 MiB"},
        RulesFileCase{"TooManyRules", ManyRules(1001), "", ":2001: more than 1000 rules"},
        RulesFileCase{"HugeBadExpression", "match " + std::string(8 << 20, '(') + "\nreply x\n", "",
                      ":1: \"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((...\""},
        RulesFileCase{"ControlCharactersEscaped", "match \x1b[31m(\nreply x\n", "",
                      ":1: \"\\x1B[31m(\" is not a valid regular expression"},
        RulesFileCase{"EscapeInAnUnknownField", "match a\nreply b\n\x1b]0;x\x07 y\n", "",
                      ":3: unknown field \"\\x1B]0;x\\x07\""}),
    probe::ByName());

// A pipe has no size to ask: what is read counts.
TEST(RulesFilesPipe, EndlessPipeEndsWithAnError) {
    const std::string path = "/tmp/kal-rules-fifo-" + std::to_string(::getpid());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Once the reader is gone a write fails with EPIPE rather than ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        // The mask holds for this thread alone, which is enough because SIGPIPE goes to the thread
        // whose write failed.
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Opening waits until ReadRulesFile opens the other end, so it does not matter which side
        // comes first.
        const int fifo = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fifo < 0) return;
        // One comment without a line end, so the size is reached before there is any rule to find
        // fault with.
        const std::string chunk(65536, '#');
        while (!done && ::write(fifo, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fifo);
    });
    std::string message;
    try {
        engine::ReadRulesFile(QString::fromStdString(path));
    } catch (const engine::RuleError& error) {
        message = error.Message().toStdString();
    }
    // Ends the writer's loop even if a write should still succeed.
    done = true;
    // The reader has closed its end: the writer's next write fails.
    writer.join();
    std::remove(path.c_str());
    EXPECT_NE(message.find("larger than 16 MiB"), std::string::npos) << message;
}

// A set of 1,000 rules is taken, and one more, a copy of the first, throws. The refused set leaves
// the one in use as it was, which the 1,000 counts show.
TEST(ReplyConfigure, RefusesMoreRulesThanItMatches) {
    test_engine::Recorder sink;
    const std::function<QDateTime()> clock;
    engine::Log log(sink, clock);
    engine::Responder responder(log);
    engine::ReplySettings settings;
    settings.rules = engine::ParseRules(QString::fromStdString(ManyRules(1000)));
    responder.Configure(settings);
    settings.rules.push_back(settings.rules.front());
    EXPECT_THROW(responder.Configure(settings), engine::RuleError);
    EXPECT_EQ(responder.Hits().size(), 1000u);
}

}  // namespace
