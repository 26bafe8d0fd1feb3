// Tallying listen's lines: messages, loss reports, and a pipe read on its own thread.
#include "bench/e2e/OutputTally.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

namespace e2e {
namespace {

// The whole number at the start of text, 0 if there is none.
long long NumberAt(std::string_view text) {
    // from_chars leaves n untouched when it finds no number or one too large, so both cases give
    // 0. It stops at the first character that is not a digit: "12 UDP" gives 12.
    long long n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

}  // namespace

// Chunks may split lines anywhere. The unfinished end waits in partial_ for the next call: "ab"
// and then "c\nd" gives the line "abc" and keeps "d".
void OutputTally::Feed(const char* data, std::size_t size) {
    const char* const end = data + size;
    while (data < end) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', std::size_t(end - data)));
        if (!lf) {
            partial_.append(data, end);
            return;
        }
        // A line that lies whole within the chunk is handed on without copying.
        if (partial_.empty()) {
            Line(std::string_view(data, std::size_t(lf - data)));
        } else {
            partial_.append(data, lf);
            Line(partial_);
            partial_.clear();
        }
        data = lf + 1;
    }
}

void OutputTally::Line(std::string_view line) {
    ++lines;
    if (json_) {
        // A received record has to open with this text and is tested first, so a message whose own
        // text mentions a loss still counts as a message.
        if (line.rfind(R"({"type":"received")", 0) == 0) {
            ++messages;
        } else if (line.find(R"("type":"lost")") != std::string_view::npos) {
            static constexpr std::string_view kCount = R"("count":)";
            const std::size_t at = line.find(kCount);
            if (at != std::string_view::npos) lost += NumberAt(line.substr(at + kCount.size()));
        } else if (line.find(R"("type":"not-written")") != std::string_view::npos) {
            static constexpr std::string_view kCount = R"("count":)";
            const std::size_t at = line.find(kCount);
            if (at != std::string_view::npos)
                unwritten += NumberAt(line.substr(at + kCount.size()));
        }
        return;
    }
    // Text: "time - [UDP] peer -> text", the separator, and notes.
    static constexpr std::string_view kUdp = " - [UDP] ", kTcp = " - [TCP] ";
    // Messages are matched before notes, so a payload containing " - Lost: " adds nothing to the
    // losses.
    if (line.find(kUdp) != std::string_view::npos || line.find(kTcp) != std::string_view::npos) {
        ++messages;
        return;
    }
    static constexpr std::string_view kLost = " - Lost: ", kAtLeast = "at least ";
    const std::size_t at = line.find(kLost);
    if (at == std::string_view::npos) return;
    std::string_view rest = line.substr(at + kLost.size());
    // Dropping this prefix puts the number first: "at least 12 UDP datagrams" becomes "12 UDP
    // datagrams", and what follows the number decides which total grows.
    if (rest.rfind(kAtLeast, 0) == 0) rest.remove_prefix(kAtLeast.size());
    const std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return;
    const std::string_view what = rest.substr(space);
    if (what.rfind(" UDP datagrams", 0) == 0)
        lost += NumberAt(rest);
    else if (what.rfind(" lines not written", 0) == 0)
        unwritten += NumberAt(rest);
}

// A file that cannot be opened is told from an empty one by lines being -1. A last line without a
// line feed is not counted.
OutputTally TallyFile(const QString& path, bool json) {
    OutputTally t(json);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        t.lines = -1;
        return t;
    }
    std::vector<char> buffer(1 << 20);
    for (qint64 got; (got = file.read(buffer.data(), qint64(buffer.size()))) > 0;)
        t.Feed(buffer.data(), std::size_t(got));
    return t;
}

// Any old file at the path is removed first, since mkfifo fails on an existing name. If a step
// fails, no thread starts and Finish returns an empty tally.
PipeReader::PipeReader(const QString& path, bool json) : path_(path), tally_(json) {
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    if (::mkfifo(name.constData(), 0600) != 0) {
        std::fprintf(stderr, "mkfifo %s: %s\n", name.constData(), std::strerror(errno));
        return;
    }
    // Holding a write end as well keeps read from reporting end of file whenever a writer closes;
    // an empty pipe gives EAGAIN instead.
    fd_ = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        std::fprintf(stderr, "open %s: %s\n", name.constData(), std::strerror(errno));
        return;
    }
    thread_ = std::thread([this] { Loop(); });
}

PipeReader::~PipeReader() {
    Finish();
    if (fd_ >= 0) ::close(fd_);
    ::unlink(QFile::encodeName(path_).constData());
}

// The stop flag is looked at only when a read brings nothing, so whatever was in the pipe before
// Finish is still tallied.
void PipeReader::Loop() {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got > 0) {
            tally_.Feed(buffer.data(), std::size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        // Empty: done once asked to finish, else wait for more.
        if (stop_) return;
        // The 50 ms limit lets the loop notice a stop even when no more data comes.
        pollfd in{fd_, POLLIN, 0};
        ::poll(&in, 1, 50);
    }
}

// The tally has no lock; joining first makes it readable here. A second call, as from the
// destructor, finds nothing to join and returns the same counts.
OutputTally PipeReader::Finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return tally_;
}

}  // namespace e2e
