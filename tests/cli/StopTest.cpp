// A run that always ends when told and leaves nothing unsaid: a reader that
// takes nothing, a log file that fails, datagrams still queued at the stop,
// connections that cannot be taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

// The sum of the first number of every line that matches (a count in a notice).
std::uint64_t Counted(const std::string& text, const std::regex& notice) {
    std::uint64_t sum = 0;
    for (const std::string& line : SplitLines(text)) {
        std::smatch m;
        if (std::regex_search(line, m, notice)) sum += std::stoull(m[1]);
    }
    return sum;
}

bool ReadFileUntil(const std::string& path, const std::string& wanted,
                   const std::function<void()>& meanwhile, std::chrono::seconds most) {
    const auto deadline = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(path).find(wanted) != std::string::npos) return true;
        meanwhile();
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// How the run is told to stop.
struct StopCase {
    const char* name;
    int signal;  // 0: by --timeout
};

const StopCase kStops[] = {
    {"SIGTERM", SIGTERM},
    {"SIGINT", SIGINT},
    {"SIGHUP", SIGHUP},
    {"Timeout", 0},
};

int ExpectedStatus(const StopCase& c) {
    return c.signal ? 128 + c.signal : 0;
}

// A reader of standard output that takes nothing: the flood is logged on
// (the log file follows), what does not fit is counted and said, and every
// kind of stop ends the run.
class StalledReader : public ::testing::TestWithParam<StopCase> {};

TEST_P(StalledReader, RunEndsAndTheLinesNotWrittenAreSaid) {
    const StopCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer's build logs so much slower that 16 MiB take a while to pile up.
    constexpr std::chrono::seconds kPileUp{120};
#else
    constexpr std::chrono::seconds kPileUp{20};
#endif
    probe::Watchdog watchdog(kPileUp + std::chrono::seconds(60), "listen");
    const std::string logFile = TempPath(std::string("stalled-") + c.name);
    std::vector<std::string> args{"listen", "--port", "0", "--log-file", logFile};
    if (!c.signal) args.insert(args.end(), {"--timeout", "4"});
    Child child(args, Child::Stdout::Stalled);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    const std::string datagram(1000, 'f');
    const bool said = ReadFileUntil(
        logFile, "lines not written to standard output (it did not keep up)",
        [&] {
            for (int i = 0; i < 500; ++i) SendDatagram(ports->udp, datagram);
        },
        kPileUp);
    EXPECT_TRUE(said) << child.Err();
    if (c.signal) child.Signal(c.signal);
    EXPECT_EQ(child.Wait(), ExpectedStatus(c)) << child.Err();
    EXPECT_NE(child.Err().find("lines not written to standard output"), std::string::npos)
        << child.Err();
    const std::string text = ReadFile(logFile);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::remove(logFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Listen, StalledReader, ::testing::ValuesIn(kStops), probe::ByName());

// Every stop writes the log file whole: the lines standard output has, and
// the status tells the stop.
class StopWritesTheLog : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWritesTheLog, LogFileHoldsEveryLine) {
    const StopCase& c = GetParam();
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = TempPath(std::string("whole-") + c.name);
    std::vector<std::string> args{"listen", "--port", "0", "--log-file", logFile};
    if (!c.signal) args.insert(args.end(), {"--timeout", "1"});
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(SendDatagram(ports->udp, "d" + std::to_string(i)));
    ASSERT_TRUE(child.WaitForOutLines(100));
    if (c.signal) child.Signal(c.signal);
    EXPECT_EQ(child.Wait(), ExpectedStatus(c)) << child.Err();
    EXPECT_EQ(ReadFile(logFile), child.Out());
    std::remove(logFile.c_str());
}

INSTANTIATE_TEST_SUITE_P(Listen, StopWritesTheLog, ::testing::ValuesIn(kStops), probe::ByName());

// Started under nohup (SIGHUP ignored), a hang-up does not stop the run.
TEST(Listen, IgnoredHangUpStaysIgnored) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    struct sigaction ignore {};
    struct sigaction old {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGHUP, &ignore, &old);  // inherited through fork and exec
    Child child({"listen", "--port", "0"});
    sigaction(SIGHUP, &old, nullptr);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    child.Signal(SIGHUP);
    ASSERT_TRUE(SendDatagram(ports->udp, "still here"));
    EXPECT_TRUE(child.WaitForOutLines(2));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    EXPECT_NE(child.Out().find("still here"), std::string::npos);
}

// Datagrams that wait in the system's queue when the run stops are logged,
// or counted: none vanishes without a word. The listener is held (SIGSTOP)
// while they queue, so the stop finds them all there.
class QueuedAtStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(QueuedAtStop, EveryDatagramIsLoggedOrCounted) {
    const StopCase& c = GetParam();
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen");
    std::vector<std::string> args{"listen", "--port", "0"};
    if (!c.signal) args.insert(args.end(), {"--timeout", "1"});
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    constexpr int kDatagrams = 10000;
    child.Signal(SIGSTOP);
    int sent = 0;
    for (int i = 0; i < kDatagrams; ++i) sent += SendDatagram(ports->udp, "q" + std::to_string(i));
    if (c.signal)
        child.Signal(c.signal);
    else
        std::this_thread::sleep_for(1200ms);  // the time runs out while it is held
    child.Signal(SIGCONT);
    EXPECT_EQ(child.Wait(), ExpectedStatus(c)) << child.Err();
    std::uint64_t logged = 0;
    for (const std::string& line : Unstamped(child.Out())) logged += line.rfind("[UDP] ", 0) == 0;
    const std::uint64_t dropped =
        Counted(child.Out(), std::regex("Lost: (\\d+) UDP datagrams \\(receive queue full\\)"));
    const std::uint64_t unread = Counted(
        child.Out(), std::regex("Lost: (\\d+) UDP datagrams on port \\d+ not logged \\(still "
                                "queued when the run stopped\\)"));
    EXPECT_EQ(logged + dropped + unread, static_cast<std::uint64_t>(sent))
        << logged << " logged, " << dropped << " dropped, " << unread << " unread";
}

const StopCase kQueuedStops[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"Timeout", 0}};

INSTANTIATE_TEST_SUITE_P(Listen, QueuedAtStop, ::testing::ValuesIn(kQueuedStops), probe::ByName());

// A burst of connects while the program is held overflows the listen queue
// of 15: the system's drops are counted in a notice, a record in JSON.
struct OverflowCase {
    const char* name;
    std::vector<std::string> options;
    const char* notice;  // %p: the TCP port; its first group is the count
};

const OverflowCase kOverflows[] = {
    {"Text", {}, "Lost: (\\d+) TCP connection attempts on port %p \\(listen queue of 15 full\\)"},
    {"Json",
     {"--format", "json"},
     "\\{\"count\":(\\d+),\"local_port\":%p,\"message\":\"Lost: \\d+ TCP connection attempts "
     "on port %p \\(listen queue of 15 full\\)\",\"queue\":15,\"time\":\"[^\"]+\",\"type\":"
     "\"listen-drops\"\\}"},
};

class ListenQueue : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(ListenQueue, OverflowIsCounted) {
    const OverflowCase& c = GetParam();
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    std::vector<std::string> args{"listen", "--port", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    child.Signal(SIGSTOP);
    std::vector<Socket> peers;
    for (int i = 0; i < 60; ++i) {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        const sockaddr_in to = Loopback(ports->tcp);
        ::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
        peers.push_back(std::move(s));
    }
    std::this_thread::sleep_for(300ms);  // the handshakes meet the full queue
    child.Signal(SIGCONT);
    const std::regex notice(
        std::regex_replace(c.notice, std::regex("%p"), std::to_string(ports->tcp)));
    EXPECT_TRUE(child.ReadUntil([&] { return Counted(child.Out(), notice) > 0; })) << child.Out();
    peers.clear();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Listen, ListenQueue, ::testing::ValuesIn(kOverflows), probe::ByName());

// Out of descriptors, a connection is taken, counted by its address and
// closed; once descriptors come back the next one is served.
TEST(Listen, ConnectionsWithoutDescriptorsAreCountedAndTheListenerRecovers) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks need descriptors (the undefined-behaviour
    // check of a call reads memory through a pipe): without any to spare
    // they report what is not there.
    GTEST_SKIP() << "a sanitizer's checks need the descriptors this test takes away";
#endif
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    Child child({"listen", "--port", "0"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    std::size_t open = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(child.Pid()) + "/fd"))
        ++open;
    rlimit limits{};
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, nullptr, &limits), 0);
    const rlimit none{open, limits.rlim_max};
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, &none, nullptr), 0);
    std::vector<Socket> refused;
    for (int i = 0; i < 3; ++i) refused.push_back(ConnectTcp(ports->tcp));
    std::string rest;
    for (const Socket& s : refused) EXPECT_TRUE(ReadToEnd(s.get(), rest));  // closed at once
    const std::regex notice(
        "Lost: (\\d+) TCP connections not taken, the last from 127\\.0\\.0\\.1 \\(out of file "
        "descriptors or threads\\)");
    EXPECT_TRUE(child.ReadUntil([&] { return Counted(child.Out(), notice) >= 3; })) << child.Out();
    ASSERT_EQ(prlimit(child.Pid(), RLIMIT_NOFILE, &limits, nullptr), 0);
    Socket served = ConnectTcp(ports->tcp);
    ASSERT_EQ(::send(served.get(), "served\n", 7, 0), 7);
    EXPECT_TRUE(child.ReadUntil([&] { return child.Out().find("served") != std::string::npos; }))
        << child.Out();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    EXPECT_EQ(Counted(child.Out(), notice), 3u) << child.Out();
}

// A log file that fails (here a pipe whose reader goes) is said in the log
// at once; lines wait, and once it takes them again they are written.
TEST(Listen, FailingLogFileIsSaidAndTriedAgain) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string fifo = TempPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Child child({"listen", "--port", "0", "--log-file", fifo});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ::close(reader);  // the reader goes: the next write fails
    ASSERT_TRUE(SendDatagram(ports->udp, "while failing"));
    const std::string failing = "Cannot write to " + fifo + " (Broken pipe)";
    EXPECT_TRUE(child.ReadUntil([&] { return child.Out().find(failing) != std::string::npos; }))
        << child.Out();
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(child.ReadUntil([&] {
        return child.Out().find("Writing to " + fifo + " again") != std::string::npos;
    })) << child.Out();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    // The line that came while it failed waited for the new reader.
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    std::remove(fifo.c_str());
    EXPECT_NE(text.find("while failing"), std::string::npos) << text;
}

}  // namespace
}  // namespace cli_test

namespace cli_test {
namespace {

// A log file on a disk that fills up: the line the disk cut short is ended
// (its rest, once there is room), the lines that came meanwhile wait, and
// writing goes on once there is room again. Every line of the file is whole.
TEST(SmallDisk, LogFileOnAFullDiskGoesOnOnceThereIsRoom) {
    const char* disk = std::getenv("KALVORANT_SMALL_DISK");
    if (!disk) GTEST_SKIP() << "runs under with-small-disk.sh";
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = std::string(disk) + "/log";
    const std::string filler = std::string(disk) + "/filler";
    Child child({"listen", "--port", "0", "--log-file", logFile});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    const std::string text(1000, 'f');
    int sent = SendDatagram(ports->udp, text);
    // A page of the file in part used: the disk will take part of a write.
    ASSERT_TRUE(ReadFileUntil(
        logFile, text, [] {}, std::chrono::seconds(5)));
    {
        // Fills the disk to its last byte.
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'z');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, "z", 1) > 0) {
        }
        ::close(fd);
    }
    const std::string failing = "Cannot write to " + logFile + " (No space left on device)";
    EXPECT_TRUE(child.ReadUntil([&] {
        sent += SendDatagram(ports->udp, text);
        return child.Out().find(failing) != std::string::npos;
    })) << child.Out();
    for (int i = 0; i < 20; ++i) sent += SendDatagram(ports->udp, text);
    ASSERT_EQ(std::remove(filler.c_str()), 0);
    EXPECT_TRUE(child.ReadUntil([&] {
        return child.Out().find("Writing to " + logFile + " again") != std::string::npos;
    })) << child.Out();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    const std::string separator(93, '-');
    int logged = 0;
    for (const std::string& line : SplitLines(ReadFile(logFile))) {
        EXPECT_TRUE(Stamped(line) || line == separator) << "cut: " << line.substr(0, 80);
        logged += line.find("[UDP] 127.0.0.1 -> " + text) != std::string::npos;
    }
    EXPECT_EQ(logged, sent);
}

}  // namespace
}  // namespace cli_test
