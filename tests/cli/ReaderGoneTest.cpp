// A reader of standard output that goes away ("| head -1"): the run ends at
// once and quietly, by SIGPIPE as cat ends, and its log file keeps what it logged.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

constexpr int kBrokenPipe = 128 + SIGPIPE;

// A run that would go on printing for minutes; {udp} and {tcp} stand for a
// loopback port that takes datagrams or connections.
struct GoneCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> input = std::nullopt;  // standard input, left open
};

const GoneCase kRuns[] = {
    {"repeated sends",
     {"send-udp", "--to", "127.0.0.1", "--port", "{udp}", "--repeat", "1000000", "x"}},
    {"repeated sends with an interval",
     {"send-udp", "--to", "127.0.0.1", "--port", "{udp}", "--repeat", "1000000", "--interval", "1",
      "x"}},
    {"repeated telegrams",
     {"telegram", "--to", "127.0.0.1", "--port", "{udp}", "--repeat", "1000000", "--interval",
      "1ms"}},
    {"a long wait for answers",
     {"send-udp", "--to", "127.0.0.1", "--port", "{udp}", "--local-port", "0", "--wait", "10min",
      "x"}},
    {"a conversation", {"connect", "--to", "127.0.0.1", "--port", "{tcp}", "--quiet"}, "hello\n"},
};

class ReaderGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(ReaderGone, EndsAtOnceQuietlyBySigpipe) {
    probe::Watchdog watchdog(std::chrono::seconds(60), GetParam().name);
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    Socket tcp = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(tcp.get(), 4), 0);
    std::vector<std::string> args;
    for (std::string arg : GetParam().args) {
        if (arg == "{udp}") arg = std::to_string(LocalPort(udp));
        if (arg == "{tcp}") arg = std::to_string(LocalPort(tcp));
        args.push_back(arg);
    }
    Child child(args, Child::Stdout::Pipe, GetParam().input, {}, true);
    ASSERT_TRUE(child.WaitForOutLines(1)) << child.Err();
    child.CloseOut();
    // Without the stop the run would take minutes and be killed here (-1).
    EXPECT_EQ(child.Wait(), kBrokenPipe) << child.Err();
    EXPECT_EQ(child.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Cli, ReaderGone, ::testing::ValuesIn(kRuns), probe::ByName());

// listen's log file is written to the end before the program goes.
TEST(ReaderGoneFromListen, LogFileKeepsWhatWasLogged) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = TempPath("reader-gone.log");
    std::remove(logFile.c_str());
    Child child({"listen", "--port", "0", "--log-file", logFile});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, "x"));
    ASSERT_TRUE(child.WaitForOutLines(1)) << child.Err();
    child.CloseOut();
    EXPECT_EQ(child.Wait(), kBrokenPipe) << child.Err();
    EXPECT_EQ(child.Err().find("standard output"), std::string::npos) << child.Err();
    const std::vector<std::string> lines = Unstamped(ReadFile(logFile));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[UDP] 127.0.0.1 -> x");
    std::remove(logFile.c_str());
}

// A reader that goes after it has read every line takes nothing from the
// run: a send that is done ends as it would have.
TEST(ReaderGoneAfterTheLastLine, IsNoBrokenPipe) {
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    Child child({"send-udp", "--to", "127.0.0.1", "--port", std::to_string(LocalPort(udp)), "x"});
    ASSERT_TRUE(child.WaitForOutLines(1)) << child.Err();
    child.CloseOut();
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    EXPECT_EQ(child.Err(), "");
}

}  // namespace
}  // namespace cli_test
