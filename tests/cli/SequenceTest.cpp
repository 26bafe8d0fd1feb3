// The run command against a device: verdicts, exit statuses, captures, one
// TCP connection, delay and repeat, JUnit and JSON, bad files.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compose/CheckSuffix.h"
#include "net/Socket.h"
#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

// The device's answer to one message; empty: none.
using Answerer = std::function<std::string(const std::string& got)>;

// PING -> PONG 42, ID=n -> OK n; nothing else is answered.
std::string PingDevice(const std::string& got) {
    // The prefix match is anchored at position 0, so a PING with more text after it is answered
    // too, while one further along the message is not.
    if (got.rfind("PING", 0) == 0) return "PONG 42";
    // Drops the three characters of "ID=" and returns the rest: "ID=42" gives "OK 42", so a test
    // can see which value a capture put into the send.
    if (got.rfind("ID=", 0) == 0) return "OK " + got.substr(3);
    return {};
}

// A device on one address and port, UDP and TCP: answers each datagram to its
// sender and each TCP line on its connection, and keeps what it got. With
// closeAfter, it closes a connection after that many lines.
class Device {
  public:
    // Blocks until the device thread has both sockets, for at most 5 s, so that Port() can go into
    // a sequence file as soon as the object exists. The default closeAfter of 0 means the device
    // closes no connection because of its line count.
    Device(const char* address, Answerer answer, int closeAfter = 0, bool inDeviceNet = false)
        : answer_(std::move(answer)), closeAfter_(closeAfter) {
        std::atomic<bool> ready{false};
        // The thread is started in the body, not in the initialiser list, because it uses members
        // declared after thread_ (stop_, mutex_, got_), which must be constructed first. address
        // and inDeviceNet are copied into the lambda.
        thread_ = std::thread([&, address, inDeviceNet] {
            // Sockets belong to the namespace of the thread that makes them.
            if (inDeviceNet) {
                const int ns = ::open(std::getenv("KALVORANT_DEVICE_NETNS"), O_RDONLY | O_CLOEXEC);
                // When the namespace cannot be entered the thread ends with ready still false: the
                // constructor waits its 5 s out and Port() stays "0".
                if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
                ::close(ns);
            }
            // The system's free TCP port may be taken for UDP by another
            // test: another one is tried until both are this device's.
            for (int attempt = 0; attempt < 100 && udp_.get() < 0; ++attempt) {
                // Each attempt starts again from port 0, so the system picks a new TCP port
                // instead of offering the one whose UDP twin was taken.
                sockaddr_in self = Loopback(0);
                ::inet_pton(AF_INET, address, &self.sin_addr);
                tcp_ = Bound(SOCK_STREAM, self);
                // Gives UDP the number TCP has just received. The sequence file has one target
                // port for both, so the two sockets must agree; a failed UDP bind leaves udp_
                // negative and the loop goes round again.
                self.sin_port = htons(LocalPort(tcp_));
                udp_ = Bound(SOCK_DGRAM, self);
            }
            ::listen(tcp_.get(), 4);
            // Stored before ready is set: a constructor that sees ready true therefore reads the
            // finished port without a lock.
            port_ = LocalPort(udp_);
            ready = true;
            Serve();
        });
        // 500 sleeps of 10 ms make the 5 s limit.
        for (int i = 0; i < 500 && !ready; ++i) std::this_thread::sleep_for(10ms);
    }
    // Serve looks at stop_ at least after each 50 ms poll, so the join is short. It must finish
    // here, before the sockets, the mutex and got_ that the thread uses are destroyed.
    ~Device() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::string Port() const { return std::to_string(port_); }
    // Returns a copy made under the lock, since the device thread may still be adding messages
    // while a test compares.
    std::vector<std::string> Got() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }
    int Connections() const { return connections_; }

  private:
    // One thread serves everything through poll, with a single TCP connection at a time. Each
    // message is kept first and answered second, so whatever the run has seen answered is already
    // in Got().
    void Serve() {
        Socket connection;
        std::string pending;
        int lines = 0;
        while (!stop_) {
            // Without a connection the third descriptor is negative; poll skips such an entry and
            // reports no events for it.
            pollfd fds[3] = {
                {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
            // The 50 ms timeout bounds how long a stop goes unnoticed. A timeout and a failed poll
            // are treated alike: back to the check of stop_.
            if (::poll(fds, 3, 50) <= 0) continue;
            if (fds[0].revents) {
                char buffer[2048];
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(udp_.get(), buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
                // An empty datagram or a failed read is neither kept nor answered.
                if (n > 0) {
                    const std::string got(buffer, std::size_t(n));
                    Keep(got);
                    const std::string answer = answer_(got);
                    if (!answer.empty())
                        ::sendto(udp_.get(), answer.data(), answer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), length);
                }
            }
            if (fds[1].revents) {
                // A new connection takes the place of the one before. The buffer and the line
                // count start afresh with it, so half a line from the old connection cannot join
                // the first line of the new one.
                connection = Socket(::accept(tcp_.get(), nullptr, nullptr));
                ++connections_;
                pending.clear();
                lines = 0;
            }
            if (connection.get() >= 0 && fds[2].revents) {
                char buffer[2048];
                const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
                // Zero is the peer's close, a negative value an error; both drop the connection,
                // and the negative descriptor keeps poll off it until the next accept.
                if (n <= 0) {
                    connection = Socket();
                    continue;
                }
                pending.append(buffer, std::size_t(n));
                // TCP keeps no message borders: "PING\r\nID=7\r\n" in one read gives two messages,
                // while "PI" followed by "NG\r\n" gives one. An unfinished tail stays in pending
                // for the next read.
                for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    Keep(line);
                    const std::string answer = answer_(line) + "\n";
                    // The line end is already appended, so a size of 1 means the answerer returned
                    // nothing and nothing is sent. MSG_NOSIGNAL turns a peer that has gone into an
                    // error instead of a SIGPIPE that would end the whole test program.
                    if (answer.size() > 1)
                        ::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
                    // Counts lines whether or not they were answered, and only when a limit is
                    // set. With closeAfter 2 the second line still gets its answer, then the
                    // connection goes and further lines in the buffer are left unread.
                    if (closeAfter_ > 0 && ++lines == closeAfter_) {
                        connection = Socket();
                        break;
                    }
                }
            }
        }
    }
    // Called on the device thread; the lock pairs with the one in Got(). UDP and TCP messages go
    // into one list, in the order the device read them.
    void Keep(const std::string& got) {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(got);
    }

    Answerer answer_;
    const int closeAfter_;
    Socket udp_, tcp_;
    // In host byte order; 0 until both sockets are bound.
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::string> got_;
};

// Gives each test a folder for its sequence files and removes both afterwards.
class RunFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder of its own: the log names the file as it is called.
        std::string pattern = TempPath("run-XXXXXX");
        // mkdtemp replaces the X's in place, so pattern holds the real folder name after the call.
        // dir_ is set only once that has worked.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so every file made in dir_ has to be listed in
        // written_, also those the program under test writes. Removing a listed file that never
        // came to be does no harm.
        for (const std::string& path : written_) std::remove(path.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Write(const std::string& text, const std::string& name = "plan.seq") {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a run can read it.
        std::ofstream(path, std::ios::binary) << text;
        written_.push_back(path);
        return path;
    }
    // A loopback device and the run listen on one host: the run listens elsewhere.
    static std::string Head(const Device& device) {
        // Exactly three lines: the line numbers in kBadFiles count on it. With "check none" the
        // device gets the bare text, which the comparisons with Got() rely on.
        return "local-port 0\ntarget 127.0.0.1 " + device.Port() + "\ncheck none\n";
    }
    std::string dir_;
    std::vector<std::string> written_;
    probe::Watchdog watchdog_{std::chrono::seconds(120), "run"};
};

// The lines that say a verdict, the times taken out: "PASS hello".
std::vector<std::string> Verdicts(const std::string& out) {
    // Group 1 is a PASS line up to its duration, group 2 a whole FAIL or Sequence line. "PASS
    // hello (12 ms)" gives "PASS hello"; the milliseconds in a FAIL line come from the file's own
    // limit, so they can stay. A passing step's name must have no "(" in it, since group 1 stops
    // there.
    static const std::regex verdict(R"(^(PASS [^(]*) \(\d+ ms\)$|^(FAIL .*|Sequence .*)$)");
    std::vector<std::string> found;
    for (const std::string& line : Unstamped(out)) {
        std::smatch m;
        // Other log lines, such as those for the traffic itself, are passed over, so tests need to
        // list only the verdicts.
        if (!std::regex_match(line, m, verdict)) continue;
        found.push_back(m[1].matched ? m[1].str() : m[2].str());
    }
    return found;
}

TEST_F(RunFile, UdpStepsPassAndACaptureReachesALaterSend) {
    Device device("127.0.0.1", PingDevice);
    const std::string path = Write(Head(device) +
                                   "step hello\n send udp PING\n expect ^PONG (?<id>\\d+)$\n"
                                   "step use\n send udp ID={id}\n expect ^OK 42$\n");
    const Result r = RunProgram({"run", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Verdicts(r.out), (std::vector<std::string>{"PASS hello", "PASS use",
                                                         "Sequence plan.seq: 2 of 2 steps passed"}))
        << r.out;
    // Proves the substitution at the device's end: the 42 captured from "PONG 42" was put in place
    // of {id} before the send.
    EXPECT_EQ(device.Got(), (std::vector<std::string>{"PING", "ID=42"}));
}

// One row of the table: the steps are appended to Head(), and the verdicts must match in full and
// in order. In these rows the status is 0 when all steps pass and 3 when one fails.
struct VerdictCase {
    const char* name;
    const char* steps;
    int status;
    std::vector<std::string> verdicts;
};

class RunVerdicts : public RunFile, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(RunVerdicts, SayEachStepAndTheWhole) {
    const VerdictCase& c = GetParam();
    Device device("127.0.0.1", PingDevice);
    // Written under the default name plan.seq, which is why the expected summaries begin with
    // "Sequence plan.seq".
    const Result r = RunProgram({"run", Write(Head(device) + c.steps)});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Verdicts(r.out), c.verdicts) << r.out;
}

// clang-format off
const VerdictCase kVerdictCases[] = {
    {"a step without expect passes when sent", "step fire\n send udp HELLO\n", 0,
     {"PASS fire", "Sequence plan.seq: 1 of 1 steps passed"}},
    {"no match fails and the run goes on",
     "step wrong\n send udp PING\n expect ^NOPE\n within 300\nstep right\n send udp PING\n expect PONG\n",
     3, {"FAIL wrong: no answer matched ^NOPE within 300 ms", "PASS right",
         "Sequence plan.seq: 1 of 2 steps passed"}},
    {"stop on fail ends the run there",
     "stop-on-fail\nstep wrong\n send udp SILENCE\n expect x\n within 200\nstep never\n send udp PING\n",
     3, {"FAIL wrong: no answer matched x within 200 ms", "Sequence plan.seq: 0 of 2 steps passed"}},
    {"a repeat needs an answer to each",
     "step thrice\n send udp PING\n expect ^PONG\n within 300\n repeat 3\nstep half\n send udp SILENCE\n expect .\n within 100\n repeat 2\n",
     3, {"PASS thrice", "FAIL half: answered 0 of 2 (. within 100 ms each)",
         "Sequence plan.seq: 1 of 2 steps passed"}},
    {"a capture a failed step missed fails the step that needs it",
     "step miss\n send udp SILENCE\n expect (?<id>\\d+)\n within 100\nstep need\n send udp ID={id}\n",
     3, {"FAIL miss: no answer matched (?<id>\\d+) within 100 ms",
         "FAIL need: {id} was not captured (step miss did not match)",
         "Sequence plan.seq: 0 of 2 steps passed"}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Run, RunVerdicts, ::testing::ValuesIn(kVerdictCases), probe::ByName());

TEST_F(RunFile, TcpStepsShareOneConnectionAndConnectAgainAfterTheDeviceCloses) {
    // The limit of 2 makes the device close right after answering step two, so step three finds a
    // closed connection and has to open the second one.
    Device device("127.0.0.1", PingDevice, 2);
    // The delay lets the device's close arrive before step three looks: a
    // close still on its way when a send goes out cannot be known.
    const Result r = RunProgram(
        {"run", Write(Head(device) + "step one\n send tcp PING\n expect ^PONG\n"
                                     "step two\n send tcp ID=7\n expect ^OK 7$\n"
                                     "step three\n delay 200\n send tcp PING\n expect ^PONG\n")});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(device.Connections(), 2);
    EXPECT_EQ(device.Got(), (std::vector<std::string>{"PING", "ID=7", "PING"}));
    EXPECT_NE(r.out.find("Step three: the TCP connection to 127.0.0.1:" + device.Port() +
                         " was closed by the device; connecting again"),
              std::string::npos)
        << r.out;
}

TEST_F(RunFile, ManyTcpStepsUseOneConnection) {
    Device device("127.0.0.1", PingDevice);
    std::string steps;
    for (int i = 0; i < 5; ++i)
        steps += "step s" + std::to_string(i) + "\n send tcp PING\n expect PONG\n";
    const Result r = RunProgram({"run", Write(Head(device) + steps)});
    EXPECT_EQ(r.status, 0) << r.err;
    // The device counts accepts, so a run that connected anew for each step would give 5 here
    // although every step passed.
    EXPECT_EQ(device.Connections(), 1);
    EXPECT_EQ(device.Got().size(), 5u);
}

TEST_F(RunFile, DelayComesBeforeEachSend) {
    Device device("127.0.0.1", PingDevice);
    // Taken before the program starts, so its start-up only adds to the time. Two sends with 150
    // ms before each make at least 300 ms; with a lower bound alone, a slow machine cannot fail
    // the test.
    const auto begin = std::chrono::steady_clock::now();
    const Result r = RunProgram(
        {"run", Write(Head(device) + "step slow\n delay 150\n repeat 2\n send udp A\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
    EXPECT_EQ(device.Got().size(), 2u);
}

TEST_F(RunFile, JsonHasAStepRecordAfterEachStepAndASummary) {
    Device device("127.0.0.1", PingDevice);
    const Result r =
        RunProgram({"run", "--format", "json",
                    Write(Head(device) + "step ping\n send udp PING\n expect PONG\n repeat 2\n"
                                         "step lost\n send udp X\n expect Y\n within 100\n")});
    EXPECT_EQ(r.status, 3) << r.err;
    std::vector<QJsonObject> steps;
    std::optional<QJsonObject> summary;
    for (const std::string& line : SplitLines(r.out)) {
        const QJsonObject record =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // Text that is not JSON parses to an empty object, so this checks that every line of
        // output is a record of its own.
        ASSERT_FALSE(record.isEmpty()) << line;
        if (record[QStringLiteral("type")] == QStringLiteral("step")) steps.push_back(record);
        if (record[QStringLiteral("type")] == QStringLiteral("summary")) {
            EXPECT_FALSE(summary) << "a second summary";
            summary = record;
        }
    }
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0][QStringLiteral("name")].toString(), QStringLiteral("ping"));
    EXPECT_TRUE(steps[0][QStringLiteral("ok")].toBool());
    // QJsonValue holds numbers as doubles, so isDouble() asks whether the field is there and is a
    // number.
    EXPECT_TRUE(steps[0][QStringLiteral("ms")].isDouble());
    EXPECT_FALSE(steps[1][QStringLiteral("ok")].toBool());
    EXPECT_EQ(steps[1][QStringLiteral("reason")].toString(),
              QStringLiteral("no answer matched Y within 100 ms"));
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)[QStringLiteral("steps")].toInt(), 2);
    EXPECT_EQ((*summary)[QStringLiteral("passed")].toInt(), 1);
    // Two sends from the repeated ping and one from lost make 3; only the two pings were answered.
    EXPECT_EQ((*summary)[QStringLiteral("sent")].toInt(), 3);
    EXPECT_EQ((*summary)[QStringLiteral("answered")].toInt(), 2);
    const QJsonObject rtt = (*summary)[QStringLiteral("rtt_us")].toObject();
    // The times differ from run to run, so only their order is checked. A missing field would read
    // as 0 and satisfy that order, which the check for a maximum above 0 rules out.
    EXPECT_LE(rtt[QStringLiteral("min")].toInteger(), rtt[QStringLiteral("median")].toInteger());
    EXPECT_LE(rtt[QStringLiteral("median")].toInteger(), rtt[QStringLiteral("max")].toInteger());
    EXPECT_GT(rtt[QStringLiteral("max")].toInteger(), 0);
}

TEST_F(RunFile, JunitReportHasEachStepInOrder) {
    Device device("127.0.0.1", PingDevice);
    const std::string report = dir_ + "/report.xml";
    // The program writes this file, not Write(), so it is listed by hand; left out, it would keep
    // TearDown from removing the folder.
    written_.push_back(report);
    const Result r = RunProgram(
        {"run", "--junit", report, "-q",
         Write(Head(device) + "stop-on-fail\nstep ping\n send udp PING\n expect PONG\n"
                              "step <bad> & \"odd\"\n send udp X\n expect Y\n within 100\n"
                              "step after\n send udp PING\n",
               "device check.seq")});
    EXPECT_EQ(r.status, 3) << r.err;
    const std::string xml = ReadFile(report);
    // The step that stop-on-fail leaves out still counts among the 3 tests, but not as a failure.
    // The suite takes the file's name, space included.
    EXPECT_NE(xml.find("<testsuite name=\"device check.seq\" tests=\"3\" failures=\"1\""),
              std::string::npos)
        << xml;
    const std::size_t ping = xml.find("<testcase name=\"ping\"");
    const std::size_t bad = xml.find("<testcase name=\"&lt;bad&gt; &amp; &quot;odd&quot;\"");
    const std::size_t after = xml.find("<testcase name=\"after\"");
    // Checked before the order is compared, because npos is the largest value and would pass as
    // "later".
    ASSERT_NE(ping, std::string::npos) << xml;
    ASSERT_NE(bad, std::string::npos) << xml;
    ASSERT_NE(after, std::string::npos) << xml;
    EXPECT_LT(ping, bad);
    EXPECT_LT(bad, after);
    EXPECT_NE(xml.find("<failure message=\"no answer matched Y within 100 ms\">"),
              std::string::npos);
    // The search starts at the last test case, so the mark found belongs to the step that did not
    // run.
    EXPECT_NE(xml.find("<skipped/>", after), std::string::npos);
}

struct BadFileCase {
    const char* name;
    const char* steps;  // after a good first step
    // Counted from 1 over the whole file: three lines of Head() and two of the good first step put
    // the first line of steps at 6. The {who} row says 7 because its own "step second" line comes
    // before the faulty send.
    int line;
    const char* message;
};

class RunBadFile : public RunFile, public ::testing::WithParamInterface<BadFileCase> {};

// A fault anywhere refuses the file before anything goes out.
TEST_P(RunBadFile, IsRefusedWithItsLineAndNothingSent) {
    Device device("127.0.0.1", PingDevice);
    const std::string path =
        Write(Head(device) + "step first\n send udp PING\n" + GetParam().steps);
    const Result r = RunProgram({"run", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("run: " + path + ":" + std::to_string(GetParam().line) + ": " +
                         GetParam().message),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    // Gives a datagram sent by mistake time to reach the device thread, so that the empty list
    // means something.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(device.Got().empty());
}

const BadFileCase kBadFiles[] = {
    {"unknown line", "bogus\n", 6, "unknown line \"bogus\""},
    {"bad expression", "expect (\n", 6, "\"(\" is not a valid regular expression"},
    {"uncaptured name", "step second\n send udp {who}\n", 7,
     "{who} is captured by no earlier step"},
    {"not a number", "within soon\n", 6, "within takes a whole number"},
    {"unknown verify", "verify crc99\n", 6, "verify takes none, crc16"},
    {"unknown check form", "check-as little\n", 6, "check-as takes hex, le or be"},
};
INSTANTIATE_TEST_SUITE_P(Run, RunBadFile, ::testing::ValuesIn(kBadFiles), probe::ByName());

// PING -> PONG with a right CRC-16/MODBUS, BAD -> PONG with a wrong one; a
// message ending in raw bytes is answered with what it got in hex.
std::string CheckingDevice(const std::string& got) {
    const compose::CheckAlgorithm& modbus =
        *compose::FindCheckAlgorithm(compose::CheckChoice::Modbus);
    // Matches the whole message, unlike PingDevice, so it answers only sends that carry no check
    // value of their own.
    if (got == "PING")
        return "PONG" + compose::CheckSuffix(modbus, compose::CheckForm::Hex, "PONG");
    if (got == "BAD") return "PONG0000";
    return {};
}

TEST_F(RunFile, VerifyTakesOnlyAnswersWithARightCheckValue) {
    // Head() keeps "check none" while the file sets verify: the sends stay bare and only the
    // answers are checked. The last step's own "verify none" overrides the file's setting, so the
    // same wrong answer passes there.
    Device device("127.0.0.1", CheckingDevice);
    const Result r =
        RunProgram({"run", Write(Head(device) +
                                 "verify crc-16/modbus\n"
                                 "step right\n send udp PING\n expect ^PONG\n"
                                 "step wrong\n send udp BAD\n expect ^PONG\n within 300\n"
                                 "step right by tcp\n send tcp PING\n expect ^PONG\n"
                                 "step wrong twice\n send udp BAD\n expect ^PONG\n within 200\n"
                                 " repeat 2\n"
                                 "step unchecked\n verify none\n send udp BAD\n expect ^PONG\n")});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Verdicts(r.out),
              (std::vector<std::string>{
                  "PASS right",
                  "FAIL wrong: no answer with a right CRC-16/MODBUS matched ^PONG within 300 ms; "
                  "1 answer had a wrong check value",
                  "PASS right by tcp",
                  "FAIL wrong twice: answered 0 of 2 with a right CRC-16/MODBUS (^PONG within "
                  "200 ms each); 2 answers had a wrong check value",
                  "PASS unchecked", "Sequence plan.seq: 3 of 5 steps passed"}))
        << r.out;
    // The log says which value was wrong, as --verify has it.
    EXPECT_NE(r.out.find("Check: wrong CRC-16/MODBUS from 127.0.0.1"), std::string::npos) << r.out;
}

// check-as puts the check value on the sends in its form.
TEST_F(RunFile, CheckAsSetsTheFormOfTheSendsCheckValue) {
    // The later "check" line replaces the "check none" from Head(). PingDevice answers none of
    // these messages, but steps without expect pass once sent.
    Device device("127.0.0.1", PingDevice);
    const Result r =
        RunProgram({"run", Write(Head(device) + "check crc-16/modbus\n"
                                                "step hex\n send udp A\n"
                                                "step be\n check-as be\n send udp A\n"
                                                "step le\n check-as le\n send udp bytes A\n")});
    EXPECT_EQ(r.status, 0) << r.err;
    const compose::CheckAlgorithm& modbus =
        *compose::FindCheckAlgorithm(compose::CheckChoice::Modbus);
    // The expected messages are built with CheckSuffix, so the test pins down the form each step
    // uses and that the value follows the text; a step without check-as uses hex.
    EXPECT_EQ(device.Got(), (std::vector<std::string>{
                                "A" + compose::CheckSuffix(modbus, compose::CheckForm::Hex, "A"),
                                "A" + compose::CheckSuffix(modbus, compose::CheckForm::Be, "A"),
                                "A" + compose::CheckSuffix(modbus, compose::CheckForm::Le, "A")}));
}

// Command lines that are refused before any step: no file, a file that is not there, two files,
// and an option that run does not take.
TEST(Run, UsageFaultsExitTwo) {
    EXPECT_EQ(RunProgram({"run"}).status, 2);
    const Result missing = RunProgram({"run", TempPath("no-such.seq")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the sequence file"), std::string::npos);
    EXPECT_EQ(RunProgram({"run", "a.seq", "b.seq"}).status, 2);
    EXPECT_EQ(RunProgram({"run", "--to", "h", "a.seq"}).status, 2);
}

TEST_F(RunFile, AReportThatCannotBeWrittenIsSaid) {
    Device device("127.0.0.1", PingDevice);
    const Result r = RunProgram({"run", "--junit", "/nonexistent-dir/r.xml",
                                 Write(Head(device) + "step a\n send udp PING\n")});
    // The only step passes, so the status 5 comes from the report alone.
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("cannot write the JUnit report"), std::string::npos) << r.err;
}

// The run's port taken by another program: said with the way out, nothing sent.
TEST_F(RunFile, APortInUseIsSaidWithTheWayOut) {
    Device device("127.0.0.1", PingDevice);
    // Held open until the test ends, so the port stays taken for the whole run. The file is
    // written without Head(), whose "local-port 0" would avoid the clash.
    Socket taken = Bound(SOCK_DGRAM, AnyAddress(0));
    const Result r = RunProgram(
        {"run", Write("local-port " + std::to_string(LocalPort(taken)) + "\ntarget 127.0.0.1 " +
                      device.Port() + "\nstep a\n send udp PING\n")});
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("\"local-port 0\" in the file"), std::string::npos) << r.err;
    EXPECT_TRUE(device.Got().empty());
}

// A stop during a wait ends the run by the signal, with what ran said.
TEST_F(RunFile, SigintEndsByTheSignal) {
    Device device("127.0.0.1", PingDevice);
    Child child(
        {"run", Write(Head(device) + "step ping\n send udp PING\n expect PONG\n"
                                     "step long\n send udp X\n expect Y\n within 60000\n")});
    // Waiting for the first verdict and then 100 ms more puts the signal inside the 60 s wait of
    // the second step, not before it.
    ASSERT_TRUE(
        child.ReadUntil([&] { return child.Out().find("PASS ping") != std::string::npos; }));
    std::this_thread::sleep_for(100ms);
    child.Signal(SIGINT);
    // SIGINT is 2, so the status is 130. The summary is still printed and counts the interrupted
    // step as not passed: 1 of 2.
    EXPECT_EQ(child.Wait(), 128 + SIGINT);
    EXPECT_NE(child.Out().find("Sequence plan.seq: 1 of 2 steps passed"), std::string::npos);
}

// The device on a host of its own: the run listens on the target's port, as
// send-udp --wait does, and the device answers there over UDP and TCP.
TEST(DeviceNetRun, UdpAndTcpStepsAgainstADevice) {
    if (!std::getenv("KALVORANT_DEVICE_NETNS"))
        GTEST_SKIP() << "needs the device's network namespace (with-device-net.sh)";
    probe::Watchdog watchdog(std::chrono::seconds(120), "device net run");
    // This test does not use the RunFile fixture, so it sets its own watchdog and removes its own
    // files at the end. The 0 lets the device keep its connection open, which the count of 1 below
    // depends on.
    Device device("10.200.0.2", PingDevice, 0, true);
    const std::string path = TempPath("device.seq");
    std::ofstream(path) << "target 10.200.0.2 " << device.Port()
                        << "\ncheck none\n"
                           "step udp\n send udp PING\n expect ^PONG (?<id>\\d+)\n"
                           "step tcp\n send tcp ID={id}\n expect ^OK 42$\n"
                           "step tcp again\n send tcp PING\n expect PONG\n"
                           "step silent\n send udp HUSH\n expect .\n within 200\n";
    const std::string report = TempPath("device.xml");
    const Result r = RunProgram({"run", "--junit", report, path}, 20000ms);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(Verdicts(r.out),
              (std::vector<std::string>{
                  "PASS udp", "PASS tcp", "PASS tcp again",
                  "FAIL silent: no answer matched . within 200 ms",
                  "Sequence " + path.substr(path.rfind('/') + 1) + ": 3 of 4 steps passed"}))
        << r.out;
    // The capture made over UDP reaches a TCP send, and the single list shows that the steps ran
    // one after another across both protocols.
    EXPECT_EQ(device.Got(), (std::vector<std::string>{"PING", "ID=42", "PING", "HUSH"}));
    EXPECT_EQ(device.Connections(), 1);
    EXPECT_NE(ReadFile(report).find("tests=\"4\" failures=\"1\""), std::string::npos);
    std::remove(path.c_str());
    std::remove(report.c_str());
}

}  // namespace
}  // namespace cli_test
