#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/LineWriter.h"
#include "tests/net/Watchdog.h"

namespace {

// Everything readable from fd until its writer closes (bounded by poll).
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct Pipe {
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    int fd[2];
};

// Bytes go out as they are given, in order (within what a pipe holds unread).
TEST(LineWriter, WritesTheBytesAsGiven) {
    Pipe p;
    std::string expected;
    {
        engine::LineWriter writer(p.fd[1], true);
        p.fd[1] = -1;
        for (int i = 0; i < 200; ++i) {
            const std::string line =
                std::string(static_cast<std::size_t>(i % 150), 'x') + "\xC3\xA4\n";
            writer.Write(line);
            expected += line;
        }
    }  // the destructor writes what is left and closes
    EXPECT_EQ(ReadAll(p.fd[0]), expected);
}

// A line is on its way within the writer's interval, with no Flush and the
// writer still open.
TEST(LineWriter, LinesLeaveWithoutFlush) {
    Pipe p;
    engine::LineWriter writer(p.fd[1], false);
    writer.Write("first\n");
    writer.Write("second\n");
    std::string text;
    char buffer[64];
    while (text.size() < 13) {
        pollfd poller{p.fd[0], POLLIN, 0};
        ASSERT_EQ(poll(&poller, 1, 5000), 1) << "nothing arrived; got \"" << text << '"';
        const ssize_t n = read(p.fd[0], buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        text.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(text, "first\nsecond\n");
    writer.Flush();
    EXPECT_TRUE(writer.Healthy());
}

// A burst's held lines are never lost or reordered: they go out before a line
// that is not held, at Release, at Flush and at the end.
TEST(LineWriter, HeldLinesKeepTheLogsOrder) {
    Pipe p;
    std::string text;
    std::thread reader([&] { text = ReadAll(p.fd[0]); });
    {
        engine::LineWriter writer(p.fd[1], true);
        p.fd[1] = -1;
        writer.Write("a\n", false, true);
        writer.Write("b\n", false, true);
        writer.Write("c\n");
        writer.Write("d\n", false, true);
        writer.Release();
        writer.Write("e\n", false, true);
        EXPECT_TRUE(writer.Flush());
        writer.Write("f\n", false, true);
        // A burst past the hold's bound goes on without waiting for its end.
        const std::string big(engine::LineWriter::kHoldMax, 'x');
        writer.Write(big.substr(1) + "\n", false, true);
        writer.Write("g\n", false, true);
    }  // the end writes what is held
    reader.join();
    ASSERT_EQ(text.size(), 12 + engine::LineWriter::kHoldMax + 2);
    EXPECT_EQ(text.substr(0, 12), "a\nb\nc\nd\ne\nf\n");
    EXPECT_EQ(text.substr(text.size() - 2), "g\n");
}

// A device that refuses the bytes, or a reader that has gone: the writer
// stops writing, drops later lines, and nothing stops or hangs the caller.
TEST(LineWriter, FailedWriteIsSurvived) {
    {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        engine::LineWriter writer(full, true);
        writer.Write("lost\n");
        writer.Flush();
        EXPECT_FALSE(writer.Healthy());
        EXPECT_FALSE(writer.ReaderGone());  // a full device is no reader that went
        writer.Write("dropped\n");
        writer.Flush();
    }
    {
        Pipe p;
        close(p.fd[0]);  // a closed reader: EPIPE, and SIGPIPE unless the writer keeps it off
        p.fd[0] = -1;
        engine::LineWriter writer(p.fd[1], false);
        writer.Write("nobody reads this\n");
        writer.Flush();
        EXPECT_FALSE(writer.Healthy());
        EXPECT_TRUE(writer.ReaderGone());
        for (int i = 0; i < 1000; ++i) writer.Write("more\n");
        writer.Flush();
    }
}

// A pipe's reader that goes away ("| head -1") is known at once, before a
// write fails, so that a run can stop making lines nobody reads; a socket's
// peer that has gone is known from the failed write.
TEST(LineWriter, ReaderThatWentIsKnown) {
    Pipe p;
    engine::LineWriter writer(p.fd[1], false);
    writer.Write("read\n");
    EXPECT_TRUE(writer.Flush());
    EXPECT_FALSE(writer.ReaderGone());
    close(p.fd[0]);
    p.fd[0] = -1;
    EXPECT_TRUE(writer.ReaderGone());
    EXPECT_TRUE(writer.Healthy());  // nothing has failed yet

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    engine::LineWriter toSocket(pair[0], true);
    close(pair[1]);
    EXPECT_FALSE(toSocket.ReaderGone());
    toSocket.Write("nobody\n");
    toSocket.Flush();
    EXPECT_TRUE(toSocket.ReaderGone());
}

// The lines one report tells of, gathered from the writer's thread.
struct Reports {
    std::mutex mutex;
    std::vector<engine::LineWriter::Trouble> troubles;
    engine::LineWriter::Report Hear() {
        return [this](const engine::LineWriter::Trouble& trouble) {
            std::lock_guard lock(mutex);
            troubles.push_back(trouble);
        };
    }
    std::uint64_t LinesLost() {
        std::lock_guard lock(mutex);
        std::uint64_t lines = 0;
        for (const auto& trouble : troubles)
            if (trouble.kind == engine::LineWriter::Trouble::Kind::Lost) lines += trouble.lines;
        return lines;
    }
};

// A reader that takes nothing never holds up Write: what does not fit in the
// bound is dropped whole, counted and reported as not kept up with; Flush and
// the end give up on it.
TEST(LineWriter, ReaderThatTakesNothingHoldsNothingUp) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "writer");
    Pipe p;
    Reports reports;
    const std::string line = std::string(1023, 'w') + "\n";
    const std::size_t lines = 2 * engine::LineWriter::kMaxPending / line.size();
    {
        engine::LineWriter writer(p.fd[1], false);
        writer.SetReport(reports.Hear());
        for (std::size_t i = 0; i < lines; ++i) writer.Write(line);
        EXPECT_FALSE(writer.Flush());
        EXPECT_GE(writer.LinesLost(), lines / 3);
        EXPECT_TRUE(writer.Healthy());
        for (int i = 0; i < 500 && reports.LinesLost() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(reports.mutex);
        ASSERT_FALSE(reports.troubles.empty());
        EXPECT_EQ(reports.troubles.front().kind, engine::LineWriter::Trouble::Kind::Lost);
        EXPECT_EQ(reports.troubles.front().reason, "");  // it did not keep up
    }
    // Everything not written is counted by the end.
    EXPECT_LT(reports.LinesLost(), lines);
}

// Lines that wait for a slow reader, within the bound, all arrive in order.
TEST(LineWriter, ReaderThatComesBackGetsEveryLineThatWaited) {
    probe::Watchdog watchdog(std::chrono::seconds(30), "writer");
    Pipe p;
    std::string expected;
    {
        engine::LineWriter writer(p.fd[1], true);
        p.fd[1] = -1;
        for (int i = 0; i < 20000; ++i) {
            const std::string line = "line " + std::to_string(i) + std::string(40, '.') + "\n";
            writer.Write(line);
            expected += line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pipe is full
        std::string text;
        char buffer[65536];
        while (text.size() < expected.size()) {
            pollfd poller{p.fd[0], POLLIN, 0};
            ASSERT_EQ(poll(&poller, 1, 5000), 1) << text.size() << " of " << expected.size();
            const ssize_t n = read(p.fd[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            text.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(text, expected);
        EXPECT_EQ(writer.LinesLost(), 0u);
    }
}

TEST(LineWriter, OpenForAppendNamesThePathWhenItFails) {
    try {
        engine::LineWriter::OpenForAppend(QStringLiteral("/nonexistent-dir/x.log"));
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& failure) {
        EXPECT_NE(std::string(failure.what()).find("/nonexistent-dir/x.log"), std::string::npos)
            << failure.what();
    }
}

}  // namespace
