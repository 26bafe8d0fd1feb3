// The counts a wait ends with: which request each answer answers, its round
// trip, the summary, and --expect on raw bytes; devices on loopback.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/Answers.h"
#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

using Clock = cli::RequestAnswers::Clock;

// One step of a wait as the output sees it: a request sent, or an answer
// (one that meets the wait, or one that does not) at a time in microseconds.
struct Step {
    // Answer and Other both go to RequestAnswers::Answer, with true and false as its second
    // argument, so both add an entry to the returned list.
    enum Kind { Request, Answer, Other } kind;
    // Counted from one zero point per row, so expected round trips are plain differences: a
    // request at 100 and an answer at 130 give 30.
    int atUs;
};

struct BookkeepingCase {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t sent;
    std::uint64_t answered;
    // Repeated answers stay in the list although they do not raise the answered count: a request
    // at 0 with answers at 5 and 9 gives {5, 9} and answered 1.
    std::vector<std::int64_t> roundTrips;  // of the answers that met the wait
    // Unlike roundTrips this includes answers that did not meet the wait, and keeps a place for
    // one that came before any request.
    std::vector<int> returned;             // Answer's round trip per answer, -1 for none
};

// The last row shows how the three results part: 7 and 12 are measured from the request at 0, 58 -
// 50 = 8 from the second one. Only the answer at 12 meets the wait, so roundTrips is {12} and one
// of two requests is answered.
const BookkeepingCase kBookkeepingCases[] = {
    {"an answer before any request answers nothing",
     {{Step::Answer, 0}, {Step::Request, 10}, {Step::Answer, 30}},
     1,
     1,
     {20},
     {-1, 20}},
    {"a second answer to one request does not answer another",
     {{Step::Request, 0}, {Step::Answer, 5}, {Step::Answer, 9}},
     1,
     1,
     {5, 9},
     {5, 9}},
    {"the first request answered twice, the second never",
     {{Step::Request, 0}, {Step::Answer, 1}, {Step::Answer, 2}, {Step::Request, 100}},
     2,
     1,
     {1, 2},
     {1, 2}},
    {"an answer belongs to the latest request",
     {{Step::Request, 0}, {Step::Request, 100}, {Step::Answer, 130}},
     2,
     1,
     {30},
     {30}},
    {"each request its answer",
     {{Step::Request, 0}, {Step::Answer, 40}, {Step::Request, 100}, {Step::Answer, 160}},
     2,
     2,
     {40, 60},
     {40, 60}},
    {"an answer that does not match has its round trip but answers nothing",
     {{Step::Request, 0},
      {Step::Other, 7},
      {Step::Answer, 12},
      {Step::Request, 50},
      {Step::Other, 58}},
     2,
     1,
     {12},
     {7, 12, 8}},
};

class RequestBookkeeping : public ::testing::TestWithParam<BookkeepingCase> {};

TEST_P(RequestBookkeeping, EachAnswerAnswersTheLatestRequestOnce) {
    const BookkeepingCase& c = GetParam();
    cli::RequestAnswers requests;
    // The times are made up from this point and handed in, so the rows need no sleeping and the
    // microsecond results are exact.
    const Clock::time_point zero = Clock::now();
    std::vector<int> returned;
    for (const Step& step : c.steps) {
        const Clock::time_point at = zero + std::chrono::microseconds(step.atUs);
        if (step.kind == Step::Request) {
            requests.Sent(at);
            continue;
        }
        const auto roundTrip = requests.Answer(at, step.kind == Step::Answer);
        // -1 stands for an empty optional, which keeps it apart from a real round trip of 0.
        returned.push_back(roundTrip ? static_cast<int>(*roundTrip) : -1);
    }
    EXPECT_EQ(requests.Summary().sent, c.sent);
    EXPECT_EQ(requests.Summary().answered, c.answered);
    EXPECT_EQ(requests.Summary().roundTripsUs, c.roundTrips);
    EXPECT_EQ(returned, c.returned);
}

// The rows' names contain spaces, which GoogleTest does not accept in a parameter's name, so they
// need the name generator.
INSTANTIATE_TEST_SUITE_P(Answers, RequestBookkeeping, ::testing::ValuesIn(kBookkeepingCases),
                         probe::ByName());

// The summary's line and record, round trips in any order.
struct SummaryCase {
    const char* name;
    cli::WaitSummary summary;
    std::string line;
    // The keys stand in alphabetical order because QJsonObject sorts them when it is written out;
    // a row in another order would fail.
    std::string rtt;  // the record's rtt_us, compact JSON
};

// In the even row the sorted values are 100, 300, 500, 900, so the median is (300 + 500) / 2 = 400
// us, shown as 0.40 ms. It has four round trips for two answered requests, since extra answers
// count in the times only.
const SummaryCase kSummaryCases[] = {
    {"nothing answered", {2, 0, {}}, "sent 2, answered 0", "null"},
    {"one answer",
     {1, 1, {1500}},
     "sent 1, answered 1, round trip min 1.50 ms, median 1.50 ms, "
     "max 1.50 ms",
     R"({"max":1500,"median":1500,"min":1500})"},
    {"odd count, unsorted",
     {3, 3, {400, 210, 250}},
     "sent 3, answered 3, round trip min 0.21 ms, median 0.25 ms, max 0.40 ms",
     R"({"max":400,"median":250,"min":210})"},
    {"even count takes the mean of the middle two",
     {3, 2, {100, 900, 300, 500}},
     "sent 3, answered 2, round trip min 0.10 ms, median 0.40 ms, max 0.90 ms",
     R"({"max":900,"median":400,"min":100})"},
};

class SummaryText : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryText, LineAndRecord) {
    const SummaryCase& c = GetParam();
    EXPECT_EQ(cli::SummaryLine(c.summary).toStdString(), c.line);
    std::string record;
    cli::AppendSummaryRecord(record, c.summary, std::chrono::system_clock::now());
    // A record is one line of JSON with its own line end. Stopping here keeps a broken record from
    // causing a string of follow-on failures.
    ASSERT_TRUE(record.ends_with("}\n")) << record;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(record)).object();
    EXPECT_EQ(object.value("type").toString(), "summary");
    // The time is the moment of the call, so only its presence can be checked.
    EXPECT_FALSE(object.value("time").toString().isEmpty());
    EXPECT_EQ(object.value("sent").toInteger(), static_cast<qint64>(c.summary.sent));
    EXPECT_EQ(object.value("answered").toInteger(), static_cast<qint64>(c.summary.answered));
    // The table has no column for lost: it must equal the difference, such as 3 - 2 = 1 in the
    // even row.
    EXPECT_EQ(object.value("lost").toInteger(),
              static_cast<qint64>(c.summary.sent - c.summary.answered));
    // A missing key yields an undefined value, not null, so it turns into "{}" below and fails
    // even the row that expects "null".
    const QJsonValue rtt = object.value("rtt_us");
    const std::string rttText =
        rtt.isNull() ? "null"
                     : QJsonDocument(rtt.toObject()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(rttText, c.rtt);
}

INSTANTIATE_TEST_SUITE_P(Answers, SummaryText, ::testing::ValuesIn(kSummaryCases), probe::ByName());

// A free port number for UDP on loopback, away from the outgoing connections' range.
std::uint16_t FreeUdpPort() {
    // Seeded once per process: later calls go on in the same sequence, and test processes running
    // side by side start at different ports.
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int tries = 0; tries < 500; ++tries) {
        const auto port = static_cast<std::uint16_t>(below(random));
        // The probing socket is a temporary that is gone after the condition, which leaves the
        // port for the device to bind.
        if (Bound(SOCK_DGRAM, Loopback(port)).get() >= 0) return port;
    }
    // Last resort after 500 taken ports: port 0 lets the system choose, and that port may lie in
    // the range for outgoing connections.
    return LocalPort(Bound(SOCK_DGRAM, Loopback(0)));
}

// A UDP device on 127.0.0.1: for request n (from 1) it sends the answers of
// entry n-1 to the sender, each after its pause from the request; requests
// past the script go unanswered.
struct Reply {
    std::string bytes;
    // Counted from the request's arrival, not from the previous reply, so the replies to one
    // request are listed in rising order.
    std::chrono::milliseconds after = 0ms;
};

class ScriptedDevice {
  public:
    // The socket is bound before the thread starts, so a request sent right after construction
    // waits in the socket's queue even if the thread is not yet reading. No ready flag is needed.
    ScriptedDevice(std::uint16_t port, std::vector<std::vector<Reply>> script)
        : socket_(Bound(SOCK_DGRAM, Loopback(port))) {
        // Without a receive timeout the thread would block in recvfrom for good once requests
        // stop, and the destructor's join would hang.
        SetTimeout(socket_.get(), 200);
        // The script is copied into the thread, because the constructor's parameter is gone while
        // the thread still runs.
        thread_ = std::thread([this, script] {
            for (std::size_t n = 0; !stop_; ++n) {
                char buffer[512];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                if (::recvfrom(socket_.get(), buffer, sizeof buffer, 0,
                               reinterpret_cast<sockaddr*>(&from), &length) < 0) {
                    // Takes back the loop's ++n, so that a timeout does not use up a script entry.
                    // At n = 0 the unsigned value wraps round and the increment brings it back to
                    // 0.
                    --n;
                    continue;
                }
                // The request has been read all the same, so the sender meets a silent device and
                // not an unreachable port.
                if (n >= script.size()) continue;
                const auto start = std::chrono::steady_clock::now();
                for (const Reply& reply : script[n]) {
                    // Requests are served one after the other: one that arrives during this pause
                    // stays queued, and its own pauses start only when it is read.
                    std::this_thread::sleep_until(start + reply.after);
                    ::sendto(socket_.get(), reply.bytes.data(), reply.bytes.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), length);
                }
            }
        });
    }
    // The flag is looked at only between requests, so replies still pending are sent before the
    // join returns. The socket outlives the thread, as members are destroyed after this body.
    ~ScriptedDevice() {
        stop_ = true;
        thread_.join();
    }

  private:
    Socket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Text that is not a JSON object gives an empty object, whose type is "" and so matches neither
// "received" nor "summary".
QJsonObject Record(const std::string& line) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
}

// send-udp --wait as a script reads it: which answers are printed, each
// with its round trip, and the summary that ends the JSON.
struct CountCase {
    const char* name;
    std::vector<std::string> args;  // between the fixed ones and the TEXT
    std::string text;
    std::vector<std::vector<Reply>> script;
    int status;
    // Answers that --expect turns down are listed too: "ERR" is printed as 455252 while answered
    // stays 0.
    std::vector<std::string> printed;  // the received records' hex, in order
    std::uint64_t sent;
    std::uint64_t answered;
    std::string err = {};  // a part of standard error; "" for none at all
};

// Rows with --wait 60000 can pass only if the match ends the wait, since the run is given 15 s.
// The reply 02 4f 4b 03 appears both ways: as bytes it fails ^OK$, as shown text it matches.
const CountCase kCountCases[] = {
    {"a late answer within the wait is heard",
     {"--wait", "2000"},
     "PING",
     {{{"PONG"}, {"LATE", 400ms}}},
     0,
     {"504f4e47", "4c415445"},
     1,
     1},
    {"every device's answer to a repeated send is heard",
     {"--repeat", "2", "--interval", "100", "--wait", "1200"},
     "DISCOVER",
     {{{"A"}}, {{"B"}, {"C", 300ms}}},
     0,
     {"41", "42", "43"},
     2,
     2},
    {"the first request answered twice and the second never",
     {"--repeat", "2", "--interval", "300", "--wait", "500", "--expect", "^OK$"},
     "PING",
     {{{"OK"}, {"OK", 50ms}}},
     3,
     {"4f4b", "4f4b"},
     2,
     1,
     "answered 1 of 2 within 500 ms"},
    {"expect met ends the wait before a later answer",
     {"--wait", "60000", "--expect", "^OK$"},
     "PING",
     {{{"OK"}, {"LATE", 1500ms}}},
     0,
     {"4f4b"},
     1,
     1},
    {"an answer that does not match answers nothing",
     {"--wait", "400", "--expect", "^OK$"},
     "PING",
     {{{"ERR"}}},
     3,
     {"455252"},
     1,
     0,
     "no answer matched within 400 ms"},
    {"bytes expect matches control bytes",
     {"--bytes", "--wait", "60000", "--expect", "^\\x02OK\\x03$"},
     "\\x05",
     {{{"\x02OK\x03"}}},
     0,
     {"024f4b03"},
     1,
     1},
    {"bytes expect sees what the text trims",
     {"--bytes", "--wait", "400", "--expect", "^OK$"},
     "\\x05",
     {{{"\x02OK\x03"}}},
     3,
     {"024f4b03"},
     1,
     0,
     "no answer matched"},
    {"text expect matches the shown text",
     {"--wait", "60000", "--expect", "^OK$"},
     "PING",
     {{{"\x02OK\x03"}}},
     0,
     {"024f4b03"},
     1,
     1},
    {"bytes expect takes its characters as UTF-8",
     {"--bytes", "--wait", "60000", "--expect", "^\xC3\xA4$"},
     "\\x05",
     {{{"\xC3\xA4"}}},
     0,
     {"c3a4"},
     1,
     1},
};

class AnswerCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(AnswerCount, RecordsAndSummaryOfAWait) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "answer counts");
    const CountCase& c = GetParam();
    const std::uint16_t port = FreeUdpPort();
    ScriptedDevice device(port, c.script);
    // --local-port 0 is needed because the device holds the destination port on this host, which
    // the program would otherwise listen on itself.
    std::vector<std::string> args{
        "send-udp", "--to", "127.0.0.1", "--port", std::to_string(port), "--local-port", "0",
        "--check",  "none", "--format",  "json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The text is the positional argument and comes after the row's options.
    args.push_back(c.text);
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::vector<std::string> lines = SplitLines(r.out);
    // Must stop the test when it fails: lines.back() below needs at least one line.
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> printed;
    for (const std::string& line : lines) {
        const QJsonObject record = Record(line);
        if (record.value("type").toString() != "received") continue;
        printed.push_back(record.value("hex").toString().toStdString());
        EXPECT_TRUE(record.value("rtt_us").isDouble()) << line;
        // The default of -1 makes a value that is not a whole number fail as well.
        EXPECT_GE(record.value("rtt_us").toInteger(-1), 0) << line;
    }
    EXPECT_EQ(printed, c.printed) << r.out;
    const QJsonObject summary = Record(lines.back());
    ASSERT_EQ(summary.value("type").toString(), "summary") << r.out;
    EXPECT_EQ(summary.value("sent").toInteger(), static_cast<qint64>(c.sent));
    EXPECT_EQ(summary.value("answered").toInteger(), static_cast<qint64>(c.answered));
    EXPECT_EQ(summary.value("lost").toInteger(), static_cast<qint64>(c.sent - c.answered));
    if (c.answered == 0) {
        EXPECT_TRUE(summary.value("rtt_us").isNull()) << lines.back();
    } else {
        // Real times vary from run to run, so only their order and sign are checked; exact values
        // are covered by the SummaryText rows.
        const QJsonObject rtt = summary.value("rtt_us").toObject();
        EXPECT_LE(rtt.value("min").toInteger(-1), rtt.value("median").toInteger());
        EXPECT_LE(rtt.value("median").toInteger(), rtt.value("max").toInteger());
        EXPECT_GE(rtt.value("min").toInteger(-1), 0) << lines.back();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerCount, ::testing::ValuesIn(kCountCases), probe::ByName());

// In text the summary is the last line on standard error, unless -q.
TEST(Answers, SummaryLineOnStandardError) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "summary line");
    const std::uint16_t port = FreeUdpPort();
    // Two entries because the program runs twice against this device; with one, the quiet run
    // would get no answer and sit in its 60 s wait.
    ScriptedDevice device(port, {{{"PONG"}}, {{"PONG"}}});
    const std::vector<std::string> args{
        "send-udp", "--to", "127.0.0.1", "--port", std::to_string(port), "--local-port", "0",
        "--check",  "none", "--wait",    "60000",  "--expect",           "PONG",         "PING"};
    const Result r = RunProgram(args, 15000ms);
    EXPECT_EQ(r.status, 0) << r.err;
    // Anchored at both ends, so the summary has to be all there is on standard error.
    static const QRegularExpression line(QStringLiteral(
        "^Kalvorant-nettest: sent 1, answered 1, round trip min \\d+\\.\\d\\d ms, median "
        "\\d+\\.\\d\\d ms, max \\d+\\.\\d\\d ms\n$"));
    EXPECT_TRUE(line.match(QString::fromStdString(r.err)).hasMatch()) << r.err;

    std::vector<std::string> quiet = args;
    // Goes in before the last argument, which keeps PING in the text's place.
    quiet.insert(quiet.end() - 1, "-q");
    const Result q = RunProgram(quiet, 15000ms);
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.err, "");
}

// Without an answer the line has no round trips, after the failure it sums up.
TEST(Answers, SummaryLineWithoutAnAnswer) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "summary line");
    const std::uint16_t port = FreeUdpPort();
    // An empty script still holds the port, so the requests vanish in silence and the wait runs
    // its full 300 ms. With nothing bound there the run could end early on a port unreachable.
    ScriptedDevice device(port, {});
    const Result r = RunProgram(
        {"send-udp", "--to", "127.0.0.1", "--port", std::to_string(port), "--local-port", "0",
         "--check", "none", "--repeat", "2", "--interval", "50", "--wait", "300", "PING"},
        15000ms);
    EXPECT_EQ(r.status, 3) << r.err;
    // Compared as a whole list, which fixes the order of the two lines and rules out any further
    // output.
    EXPECT_EQ(SplitLines(r.err), (std::vector<std::string>{
                                     "Kalvorant-nettest: send-udp to 127.0.0.1:" +
                                         std::to_string(port) + ": answered 0 of 2 within 300 ms",
                                     "Kalvorant-nettest: sent 2, answered 0"}));
}

}  // namespace
}  // namespace cli_test
