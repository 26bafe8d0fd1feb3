#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QString>

#include <string>

#include "engine/LineWriter.h"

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

// What reaches the file for one line: UTF-8, every line break a LF, one LF at the end.
TEST(LineWriter, WritesUtf8LinesEndingInLf) {
    struct Case {
        const char* name;
        QString line;
        std::string bytes;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("abc"), "abc\n"},
        {"empty", QString(), "\n"},
        {"crlf inside", QStringLiteral("a\r\nb"), "a\nb\n"},
        {"lone cr", QStringLiteral("a\rb"), "a\nb\n"},
        {"cr at the end", QStringLiteral("a\r"), "a\n\n"},
        {"crlf at the end", QStringLiteral("Error: x\r\n"), "Error: x\n\n"},
        {"cr cr lf", QStringLiteral("a\r\r\nb"), "a\n\nb\n"},
        {"two-byte", QStringLiteral("\u00E4\u00C3"), "\xC3\xA4\xC3\x83\n"},
        {"three-byte", QStringLiteral("\u20AC\uFFFF"), "\xE2\x82\xAC\xEF\xBF\xBF\n"},
        {"surrogate pair", QString::fromUtf16(u"\U0001D11E\U0010FFFF"),
         "\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF\n"},
        {"lone high surrogate", QString(QChar(0xD834)) + QLatin1Char('x'), "\xEF\xBF\xBDx\n"},
        {"lone low surrogate", QString(QChar(0xDD1E)), "\xEF\xBF\xBD\n"},
        {"high surrogate last", QLatin1Char('x') + QString(QChar(0xD834)), "x\xEF\xBF\xBD\n"},
        {"nul inside", QString(QChar(0)) + QLatin1Char('a'), std::string("\0a\n", 3)},
        // Longer than the writer's local buffer, multi-byte characters and a
        // CR LF falling across its every cut.
        {"long mixed", QString::fromUtf16(u"a\u20AC\U0001D11E\r\n").repeated(200),
         [] {
             std::string bytes;
             for (int i = 0; i < 200; ++i) bytes += "a\xE2\x82\xAC\xF0\x9D\x84\x9E\n";
             return bytes + "\n";
         }()},
        {"long ascii", QString(1021, QLatin1Char('x')), std::string(1021, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        Pipe p;
        {
            engine::LineWriter writer(p.fd[1], true);
            p.fd[1] = -1;
            writer.Write(c.line);
        }  // the destructor writes what is left and closes
        EXPECT_EQ(ReadAll(p.fd[0]), c.bytes) << c.name;
    }
}

// A line is on its way within the writer's interval, with no Flush and the
// writer still open.
TEST(LineWriter, LinesLeaveWithoutFlush) {
    Pipe p;
    engine::LineWriter writer(p.fd[1], false);
    writer.Write(u"first");
    writer.Write(u"second");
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

// A device that refuses the bytes, or a reader that has gone: the writer
// stops writing, drops later lines, and nothing stops or hangs the caller.
TEST(LineWriter, FailedWriteIsSurvived) {
    {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        engine::LineWriter writer(full, true);
        writer.Write(u"lost");
        writer.Flush();
        EXPECT_FALSE(writer.Healthy());
        writer.Write(u"dropped");
        writer.Flush();
    }
    {
        Pipe p;
        close(p.fd[0]);  // a closed reader: EPIPE, and SIGPIPE unless the writer keeps it off
        p.fd[0] = -1;
        engine::LineWriter writer(p.fd[1], false);
        writer.Write(u"nobody reads this");
        writer.Flush();
        EXPECT_FALSE(writer.Healthy());
        for (int i = 0; i < 1000; ++i) writer.Write(u"more");
        writer.Flush();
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
