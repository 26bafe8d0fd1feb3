#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/RowName.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/NetFixture.h"

namespace cli_test {
namespace {

const std::string kSeparator(93, '-');

bool SendDatagram6(std::uint16_t port, const std::string& bytes) {
    sockaddr_storage to;
    const socklen_t len = probe::Loopback(AF_INET6, port, to);
    Socket s(::socket(AF_INET6, SOCK_DGRAM, 0));
    return ::sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                    len) == static_cast<ssize_t>(bytes.size());
}

// Datagrams and TCP lines show on standard output as the window logs them,
// each while the program keeps running, and the log file gets the same bytes.
TEST(Listen, LogsWhatArrivesAtOnceAndStopsOnSigterm) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen");
    const std::string logFile = TempPath("log");
    std::remove(logFile.c_str());
    Child child({"listen", "--port", "0", "--log-file", logFile});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();

    // The first line reaches the pipe while the program runs: nothing waits for the exit.
    ASSERT_TRUE(SendDatagram(ports->udp, "abc"));
    ASSERT_TRUE(child.WaitForOutLines(2)) << child.Out();
    EXPECT_TRUE(child.Running());
    EXPECT_EQ(Unstamped(child.Out()),
              (std::vector<std::string>{"[UDP] 127.0.0.1 -> abc", kSeparator}));

    // Windows-1252 for datagrams, "?" above 0x7F in lines, UTF-8 on the way out.
    ASSERT_TRUE(SendDatagram(ports->udp, "\xC3\xA4 "));
    ASSERT_TRUE(child.WaitForOutLines(4));
    // IPv6 where the host has it: its own sockets, the long address form.
    std::size_t before = 4;
    if (SendDatagram6(ports->udp6, "six")) {
        ASSERT_TRUE(child.WaitForOutLines(before = 6));
        Socket peer6(::socket(AF_INET6, SOCK_STREAM, 0));
        sockaddr_storage to;
        const socklen_t len = probe::Loopback(AF_INET6, ports->tcp6, to);
        ASSERT_EQ(::connect(peer6.get(), reinterpret_cast<sockaddr*>(&to), len), 0);
        ASSERT_EQ(::send(peer6.get(), "six\n", 4, 0), 4);
        ASSERT_TRUE(child.WaitForOutLines(before = 8));
    }

    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_GE(peer.get(), 0);
    const std::string lines = "abc\r\ndef\n\n\xE4x\r\nunfinished";
    ASSERT_EQ(::send(peer.get(), lines.data(), lines.size(), 0), ssize_t(lines.size()));
    ASSERT_TRUE(child.WaitForOutLines(before + 8)) << child.Out();

    // A connected peer sees the end of stream when the program stops.
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    std::string rest;
    EXPECT_TRUE(ReadToEnd(peer.get(), rest));
    EXPECT_EQ(rest, "");  // nothing is ever sent to a peer

    std::vector<std::string> expected{"[UDP] 127.0.0.1 -> abc", kSeparator,
                                      "[UDP] 127.0.0.1 -> \xC3\x83\xC2\xA4", kSeparator};
    if (before == 8)
        expected.insert(expected.end(), {"[UDP] 0:0:0:0:0:0:0:1 -> six", kSeparator,
                                         "[TCP] 0:0:0:0:0:0:0:1 -> six", kSeparator});
    expected.insert(expected.end(),
                    {"[TCP] 127.0.0.1 -> abc", kSeparator, "[TCP] 127.0.0.1 -> def", kSeparator,
                     "[TCP] 127.0.0.1 ->", kSeparator, "[TCP] 127.0.0.1 -> ?x", kSeparator});
    EXPECT_EQ(Unstamped(child.Out()), expected);
    for (const std::string& line : SplitLines(child.Out())) EXPECT_TRUE(Stamped(line)) << line;
    EXPECT_EQ(child.Out().back(), '\n');
    EXPECT_EQ(ReadFile(logFile), child.Out());
    std::remove(logFile.c_str());
}

struct NoticeCase {
    const char* name;
    std::vector<std::string> options;
    bool udp;  // one datagram; else one TCP connection that sends and closes
    std::string bytes;
    std::vector<std::string> expected;  // standard output, timestamps aside
};

// Nothing that arrives is dropped without a word: what cannot be logged as
// it came is logged with a notice line, and the connection goes on.
const std::string kFullPiece(16384, 'x');
const std::string kCutNotice =
    "Cut: TCP line from 127.0.0.1 longer than 16384 bytes, continued in the next message";
const NoticeCase kNoticeCases[] = {
    {"no line end",
     {},
     false,
     "NOEND",
     {"[TCP] 127.0.0.1 -> NOEND", kSeparator,
      "Missing line end: 5 bytes from 127.0.0.1 (TCP connection ended)"}},
    {"cr only under lf",
     {},
     false,
     "A\rB\r",
     // Standard output keeps one line per log line: a CR inside it shows as \r.
     {"[TCP] 127.0.0.1 -> A\\rB", kSeparator,
      "Missing line end: 4 bytes from 127.0.0.1 (TCP connection ended)"}},
    {"cr only under cr",
     {"--line-end", "cr"},
     false,
     "CR1\rCR2\r",
     {"[TCP] 127.0.0.1 -> CR1", kSeparator, "[TCP] 127.0.0.1 -> CR2", kSeparator}},
    {"any",
     {"--line-end=any"},
     false,
     "a\rb\r\nc\n",
     {"[TCP] 127.0.0.1 -> a", kSeparator, "[TCP] 127.0.0.1 -> b", kSeparator,
      "[TCP] 127.0.0.1 -> c", kSeparator}},
    {"long line",
     {},
     false,
     "ok\n" + std::string(17000, 'x') + "\nAFTER\n",
     {"[TCP] 127.0.0.1 -> ok", kSeparator, "[TCP] 127.0.0.1 -> " + kFullPiece, kSeparator,
      kCutNotice, "[TCP] 127.0.0.1 -> " + std::string(616, 'x'), kSeparator,
      "[TCP] 127.0.0.1 -> AFTER", kSeparator}},
    {"breaks inside a datagram",
     {},
     true,
     "a\nb\r\nc\rd\r\n",
     {"[UDP] 127.0.0.1 -> a\\nb\\r\\nc\\rd", kSeparator}},
    {"empty datagram", {}, true, "", {"Empty UDP datagram from 127.0.0.1"}},
    {"large datagram",
     {},
     true,
     std::string(20000, 'd'),
     {"Lost: UDP datagram of 20000 bytes from 127.0.0.1 (larger than 8192 bytes)"}},
};

class ListenNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(ListenNotice, WhatCannotBeLoggedAsItCameGetsANotice) {
    probe::Watchdog watchdog(std::chrono::seconds(120), "listen notices");
    const NoticeCase& c = GetParam();
    std::vector<std::string> args{"listen", "--port", "0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Child child(args);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    if (c.udp) {
        ASSERT_TRUE(SendDatagram(ports->udp, c.bytes));
    } else {
        Socket peer = ConnectTcp(ports->tcp);
        ASSERT_GE(peer.get(), 0);
        ASSERT_EQ(::send(peer.get(), c.bytes.data(), c.bytes.size(), 0), ssize_t(c.bytes.size()));
    }
    EXPECT_TRUE(child.WaitForOutLines(c.expected.size())) << child.Out();
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    EXPECT_EQ(Unstamped(child.Out()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Listen, ListenNotice, ::testing::ValuesIn(kNoticeCases), probe::ByName());

// The notices are records of their own in JSON.
TEST(Listen, NoticesAreJsonRecords) {
    Child child({"listen", "--port", "0", "--format", "json"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, std::string(9000, 'd')));
    ASSERT_TRUE(child.ReadUntil([&] { return child.Out().find("notice") != std::string::npos; }))
        << child.Out();
    child.Signal(SIGTERM);
    child.Wait();
    std::vector<std::string> notices;
    for (const std::string& line : SplitLines(child.Out()))
        if (line.find(R"("type":"notice")") != std::string::npos) notices.push_back(line);
    ASSERT_EQ(notices.size(), 1u) << child.Out();
    EXPECT_NE(notices[0].find(R"("length":9000)"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(R"("peer":"127.0.0.1")"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(R"("message":"Lost: UDP datagram of 9000 bytes)"), std::string::npos)
        << notices[0];
    EXPECT_NE(notices[0].find(R"("kind":"oversized")"), std::string::npos) << notices[0];
}

// An empty datagram is no message: it is said, but it neither counts for
// --count nor enters the peer list; the message after it does.
TEST(Listen, EmptyDatagramIsANoticeNotAMessage) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "empty datagram");
    Child child({"listen", "--port", "0", "--format", "json", "--count", "1"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, ""));
    ASSERT_TRUE(child.ReadUntil([&] { return child.Out().find("notice") != std::string::npos; }))
        << child.Out();
    ASSERT_TRUE(SendDatagram(ports->udp, "one"));
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    const std::vector<std::string> lines = SplitLines(child.Out());
    ASSERT_EQ(lines.size(), 3u) << child.Out();
    const QJsonObject notice =
        QJsonDocument::fromJson(QByteArray::fromStdString(lines[1])).object();
    EXPECT_EQ(notice.value("type").toString(), "notice") << lines[1];
    EXPECT_EQ(notice.value("kind").toString(), "empty-datagram") << lines[1];
    EXPECT_EQ(notice.value("peer").toString(), "127.0.0.1") << lines[1];
    EXPECT_EQ(notice.value("count").toInt(), 1) << lines[1];
    EXPECT_EQ(notice.value("local_port").toInt(), ports->udp) << lines[1];
    EXPECT_EQ(notice.value("message").toString(), "Empty UDP datagram from 127.0.0.1");
    EXPECT_NE(lines[2].find(R"("type":"received")"), std::string::npos) << lines[2];
}

// Ctrl+C stops as SIGTERM does, even where the program was started with
// SIGINT ignored (as a shell script starts a job with "&"); a log file gains
// lines and keeps what it held.
TEST(Listen, SigintStopsAndTheLogFileIsAppendedTo) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = TempPath("append");
    { std::ofstream(logFile, std::ios::binary) << "earlier\n"; }
    struct sigaction ignore;
    struct sigaction old;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &old);  // inherited through fork and exec
    Child child({"listen", "--port=0", "--log-file=" + logFile});
    sigaction(SIGINT, &old, nullptr);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(::send(peer.get(), "x\n", 2, 0), 2);
    ASSERT_TRUE(child.WaitForOutLines(2));
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 128 + SIGINT);
    std::string rest;
    EXPECT_TRUE(ReadToEnd(peer.get(), rest));
    EXPECT_EQ(ReadFile(logFile), "earlier\n" + child.Out());
    std::remove(logFile.c_str());
}

// The log file follows within a second while the program runs; kill -9
// loses at most that much.
TEST(Listen, LogFileFollowsWithoutAStop) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = TempPath("follow");
    std::remove(logFile.c_str());
    Child child({"listen", "--port", "0", "--log-file", logFile});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, "kept"));
    ASSERT_TRUE(child.WaitForOutLines(2));
    std::string file;
    for (int i = 0; i < 300 && (file = ReadFile(logFile)) != child.Out(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(file, child.Out());
    child.Signal(SIGKILL);
    child.Wait();
    std::remove(logFile.c_str());
}

// The messages of one socket keep their order and each is followed by its
// separator, however the sockets' threads run side by side.
TEST(Listen, BurstsStayWholeAndInOrder) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "listen");
    Child child({"listen", "--port", "0"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    constexpr int kConnections = 3, kLines = 300, kDatagrams = 100;
    std::vector<Socket> peers;
    for (int c = 0; c < kConnections; ++c) {
        peers.push_back(ConnectTcp(ports->tcp));
        std::string burst;
        for (int i = 0; i < kLines; ++i)
            burst += "c" + std::to_string(c) + "-" + std::to_string(i) + "\n";
        ASSERT_EQ(::send(peers.back().get(), burst.data(), burst.size(), 0), ssize_t(burst.size()));
    }
    for (int i = 0; i < kDatagrams; ++i) {
        ASSERT_TRUE(SendDatagram(ports->udp, "u-" + std::to_string(i)));
        if (i % 20 == 19) child.WaitForOutLines(1, 10ms);  // spare the receive buffer
    }
    const std::size_t expected = 2 * (kConnections * kLines + kDatagrams);
    ASSERT_TRUE(child.WaitForOutLines(expected, 20000ms)) << SplitLines(child.Out()).size();
    child.Signal(SIGTERM);
    ASSERT_EQ(child.Wait(), 128 + SIGTERM);

    const std::vector<std::string> lines = Unstamped(child.Out());
    ASSERT_EQ(lines.size(), expected);
    std::vector<int> next(kConnections, 0);
    int datagrams = 0;
    const std::regex tcp("\\[TCP\\] 127\\.0\\.0\\.1 -> c(\\d)-(\\d+)");
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i + 1], kSeparator) << i;
        std::smatch m;
        if (lines[i].rfind("[UDP] 127.0.0.1 -> u-", 0) == 0) {
            EXPECT_EQ(lines[i], "[UDP] 127.0.0.1 -> u-" + std::to_string(datagrams++));
        } else if (std::regex_match(lines[i], m, tcp)) {
            const int c = std::stoi(m[1]);
            EXPECT_EQ(std::stoi(m[2]), next[c]++) << lines[i];
        } else {
            ADD_FAILURE() << lines[i];
        }
    }
    EXPECT_EQ(datagrams, kDatagrams);
}

// Standard output closed by the caller: its descriptor must not pass to a
// socket or to the log file, so the file gets each line once and no peer is
// ever written to.
TEST(Listen, ClosedStandardOutputIsNotReused) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    const std::string logFile = TempPath("closed");
    std::remove(logFile.c_str());
    Child child({"listen", "--port", "0", "--log-file", logFile}, Child::Stdout::Closed);
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    const auto fileLines = [&](std::size_t n) {
        for (int i = 0; i < 300 && Unstamped(ReadFile(logFile)).size() < n; ++i)
            std::this_thread::sleep_for(10ms);
        return Unstamped(ReadFile(logFile)).size() >= n;
    };
    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(::send(peer.get(), "x\n", 2, 0), 2);
    EXPECT_TRUE(fileLines(2));
    ASSERT_TRUE(SendDatagram(ports->udp, "y"));
    EXPECT_TRUE(fileLines(4));
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM) << child.Err();
    std::string rest;
    EXPECT_TRUE(ReadToEnd(peer.get(), rest));
    EXPECT_EQ(rest, "");
    EXPECT_EQ(Unstamped(ReadFile(logFile)),
              (std::vector<std::string>{"[TCP] 127.0.0.1 -> x", kSeparator, "[UDP] 127.0.0.1 -> y",
                                        kSeparator}));
    std::remove(logFile.c_str());
}

// A reader that goes away ("listen | head -1") ends the program as a stop
// does, with the end of stream for its peers, instead of logging on unseen;
// quietly, by SIGPIPE, as cat ends.
TEST(Listen, StopsWhenStandardOutputIsGone) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    Child child({"listen", "--port", "0"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    Socket peer = ConnectTcp(ports->tcp);
    ASSERT_GE(peer.get(), 0);
    child.CloseOut();
    ASSERT_TRUE(SendDatagram(ports->udp, "x"));
    EXPECT_EQ(child.Wait(), 128 + SIGPIPE) << child.Err();
    EXPECT_EQ(child.Err().find("standard output"), std::string::npos) << child.Err();
    std::string rest;
    EXPECT_TRUE(ReadToEnd(peer.get(), rest));
}

// Lines that cannot be written to the log file are said at once on standard
// error; the program goes on logging to standard output and ends with 5.
TEST(Listen, FailingLogFileIsReported) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "listen");
    Child child({"listen", "--port", "0", "--log-file", "/dev/full", "--count", "2"});
    const auto ports = StartListen(child);
    ASSERT_TRUE(ports) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, "x"));
    EXPECT_TRUE(child.ReadUntil([&] {
        return child.Err().find("/dev/full", child.Err().find("listening")) != std::string::npos;
    })) << child.Err();
    ASSERT_TRUE(SendDatagram(ports->udp, "y"));
    EXPECT_TRUE(child.WaitForOutLines(4));
    EXPECT_EQ(child.Wait(), 5);
}

// A port held elsewhere: the bind message on standard error, status 4, and
// nothing stays bound (a bound UDP socket is let go when TCP fails).
TEST(Listen, HeldPortGivesTheBindMessageAndBindsNothing) {
    for (int heldType : {SOCK_DGRAM, SOCK_STREAM}) {
        const int otherType = heldType == SOCK_DGRAM ? SOCK_STREAM : SOCK_DGRAM;
        Socket holder;
        std::uint16_t port = 0;
        for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
            holder = Bound(heldType, AnyAddress(0));
            if (heldType == SOCK_STREAM) {
                ASSERT_EQ(::listen(holder.get(), 1), 0);
            }
            const std::uint16_t candidate = LocalPort(holder);
            if (Bound(otherType, AnyAddress(candidate)).get() >= 0) port = candidate;
        }
        ASSERT_NE(port, 0);
        Child child({"listen", "--port", std::to_string(port)});
        EXPECT_EQ(child.Wait(), 4) << child.Err();
        EXPECT_NE(child.Err().find("listen: cannot listen on port " + std::to_string(port)),
                  std::string::npos)
            << child.Err();
        EXPECT_EQ(child.Out(), "");
        EXPECT_GE(Bound(otherType, AnyAddress(port)).get(), 0);
    }
}

// A directory, a missing directory, and a pipe nobody reads (which must not
// hold up the start).
TEST(Listen, LogFileThatCannotBeOpenedExitsFive) {
    const std::string dir = TempPath("dir");
    ::mkdir(dir.c_str(), 0700);
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir, dir + "/missing/x", fifo}) {
        const Result r = RunProgram({"listen", "--port", "0", "--log-file", path});
        EXPECT_EQ(r.status, 5) << path;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("listening"), std::string::npos) << r.err;  // nothing was bound
        EXPECT_EQ(r.out, "");
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
}

// SO_BROADCAST of the program's UDP sockets, read through a copy of each
// descriptor; empty when the copies are not allowed here.
std::vector<int> UdpBroadcastOptions(pid_t pid) {
    std::vector<int> options;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return options;
    for (int fd = 3; fd < 64; ++fd) {
        const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
        if (copy < 0) continue;
        int type = 0, on = 0;
        socklen_t len = sizeof type;
        if (getsockopt(copy, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) {
            len = sizeof on;
            getsockopt(copy, SOL_SOCKET, SO_BROADCAST, &on, &len);
            options.push_back(on);
        }
        close(copy);
    }
    close(pidfd);
    return options;
}

TEST(Listen, BroadcastPermissionUnlessNoBroadcast) {
    for (bool permitted : {true, false}) {
        std::vector<std::string> args{"listen", "--port", "0"};
        if (!permitted) args.push_back("--no-broadcast");
        Child child(args);
        ASSERT_TRUE(StartListen(child)) << child.Err();
        const std::vector<int> options = UdpBroadcastOptions(child.Pid());
        if (options.empty()) GTEST_SKIP() << "cannot look at another process's sockets here";
        for (int on : options) EXPECT_EQ(on != 0, permitted);
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 128 + SIGTERM);
    }
}

// No display and no platform plugin: the command line never starts the
// window's toolkit.
TEST(Listen, RunsWithoutDisplayOrPlatformPlugin) {
    Child child({"listen", "--port", "0"});
    ASSERT_TRUE(StartListen(child)) << child.Err();
    const std::string maps = ReadFile("/proc/" + std::to_string(child.Pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    for (const char* plugin :
         {"/platforms/", "libqxcb", "libqoffscreen", "libqwayland", "libqminimal", "/plugins/"})
        EXPECT_EQ(maps.find(plugin), std::string::npos) << plugin;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 128 + SIGTERM);
}

// Whether the heap of a running child asks for huge pages.
std::optional<bool> HeapAsks(const Child& child) {
    std::istringstream smaps(ReadFile("/proc/" + std::to_string(child.Pid()) + "/smaps"));
    std::string line;
    bool inHeap = false;
    while (std::getline(smaps, line)) {
        if (line.find(" [heap]") != std::string::npos) inHeap = true;
        if (inHeap && line.rfind("VmFlags:", 0) == 0)
            return (line + " ").find(" hg ") != std::string::npos;
    }
    return std::nullopt;
}

struct HeapCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool asks;
};

const HeapCase kHeapCases[] = {
    {"Window", {}, {"QT_QPA_PLATFORM=offscreen"}, true},
    {"WindowHugetlbOff",
     {},
     {"QT_QPA_PLATFORM=offscreen", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
     false},
    // The benchmark's other heap tunings start once, without huge pages.
    {"WindowMallopt", {}, {"QT_QPA_PLATFORM=offscreen", "KALVORANT_HEAP_TUNING=mallopt"}, false},
    {"WindowNoTuning", {}, {"QT_QPA_PLATFORM=offscreen", "KALVORANT_HEAP_TUNING=none"}, false},
    {"Listen", {"listen", "--port", "0"}, {}, false},
};

class StartHeap : public ::testing::TestWithParam<HeapCase> {};

// Where the kernel gives transparent huge pages on request only, the window
// starts itself a second time so that its heap asks for them, and keeps its
// name for ps and pkill; a caller's own setting wins. A subcommand starts once.
TEST_P(StartHeap, WindowHeapAsksForHugePagesUnlessTheCallerSaysNo) {
    std::string mode;
    std::getline(std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"), mode);
    if (mode.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "huge pages are not on request here: " << mode;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator has no glibc heap";
#endif
    const HeapCase& c = GetParam();
    Child child(c.args, Child::Stdout::Pipe, std::nullopt, c.env);
    const std::string proc = "/proc/" + std::to_string(child.Pid());
    if (c.args.empty()) {
        // Running for good once the window's platform plugin is loaded.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ReadFile(proc + "/maps").find("libqoffscreen") == std::string::npos) {
            ASSERT_TRUE(child.Running()) << child.Err();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(20ms);
        }
    } else {
        ASSERT_TRUE(StartListen(child)) << child.Err();
    }
    EXPECT_EQ(ReadFile(proc + "/comm"), "Kalvorant-nette\n");
    const std::optional<bool> asks = HeapAsks(child);
    ASSERT_TRUE(asks.has_value()) << "no heap in " << proc;
    EXPECT_EQ(*asks, c.asks);
    child.Signal(SIGTERM);
    child.Wait();
}

INSTANTIATE_TEST_SUITE_P(Start, StartHeap, ::testing::ValuesIn(kHeapCases), probe::ByName());

}  // namespace
}  // namespace cli_test
