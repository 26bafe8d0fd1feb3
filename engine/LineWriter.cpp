// Log lines to a file descriptor as UTF-8, written by a thread of its own
// that never holds up the ones who log.
#include "engine/LineWriter.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t LinesIn(std::string_view bytes) {
    return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Takes back the SIGPIPE that a write to a pipe without reader raised for
// this thread, which keeps it blocked.
void TakeBackPipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
}

}  // namespace

LineWriter::LineWriter(int fd, bool owned) : fd_(fd), owned_(owned) {
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    pipe_ = known && S_ISFIFO(status.st_mode);
    if (known && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        // A file takes what it is given (or fails): nothing to wait for.
        mayBlock_ = true;
        out_ = fd;
    } else if (known && S_ISSOCK(status.st_mode)) {
        socket_ = true;
        out_ = fd;
    } else if (::fcntl(fd, F_GETFL) & O_NONBLOCK) {
        out_ = fd;
    } else {
        // O_NONBLOCK on fd itself would reach everyone who shares its
        // description (the shell's terminal): a pipe or terminal is opened
        // once more, non-blocking, for this writer alone.
        char path[40];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int own = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            out_ = own;
            ownOut_ = true;
        }
    }
    thread_ = std::thread([this] { Run(); });
}

LineWriter::~LineWriter() {
    Close();
    if (ownOut_) ::close(out_);
    if (owned_) ::close(fd_);
}

void LineWriter::Close() {
    if (!thread_.joinable()) return;
    Release();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

int LineWriter::OpenForAppend(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    // Non-blocking: a named pipe with no reader fails at once (ENXIO) instead
    // of holding up the start, and one that stops being read never holds up a write.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        const int err = errno;
        const std::string reason =
            err == ENXIO ? "it is a pipe that nothing reads from" : std::strerror(err);
        throw std::runtime_error("Cannot open the log file \"" + path.toStdString() +
                                 "\": " + reason);
    }
    return fd;
}

void LineWriter::SetReport(Report report) {
    std::lock_guard lock(reportMutex_);
    report_ = std::move(report);
}

void LineWriter::Write(std::string_view lines, bool aboutThisWriter, bool batched) {
    {
        std::lock_guard hold(heldMutex_);
        if (batched && !aboutThisWriter) {
            held_.append(lines);
            if (held_.size() >= kHoldMax) ReleaseHeld();
            return;
        }
        // What a burst held goes first: the log's order stays.
        if (!held_.empty()) ReleaseHeld();
    }
    std::lock_guard lock(mutex_);
    AppendLocked(lines, aboutThisWriter);
}

void LineWriter::Release() {
    std::lock_guard hold(heldMutex_);
    if (!held_.empty()) ReleaseHeld();
}

void LineWriter::ReleaseHeld() {
    {
        std::lock_guard lock(mutex_);
        AppendLocked(held_, false);
    }
    held_.clear();
}

void LineWriter::AppendLocked(std::string_view lines, bool aboutThisWriter) {
    // The writer's own reports come one a second at most.
    if (!aboutThisWriter && pending_.size() + inFlight_ >= kMaxPending) {
        const std::uint64_t n = LinesIn(lines);
        lostUnsaid_ += n;
        lost_ += n;
        return;
    }
    const bool wake = pending_.empty() && idle_;
    pending_.append(lines);
    ++submitted_;
    // A line goes out as soon as it is logged; while the thread writes, the
    // lines that come meanwhile gather and go out with one write after it.
    if (wake) wake_.notify_one();
}

bool LineWriter::Flush() {
    Release();
    std::unique_lock lock(mutex_);
    const std::uint64_t target = submitted_;
    flushRequested_ = true;
    wake_.notify_all();
    const auto done = [&] { return written_ >= target || failed_; };
    if (mayBlock_)
        flushed_.wait(lock, done);
    else
        flushed_.wait_for(lock, kStallBound, done);
    return written_ >= target;
}

void LineWriter::CountNotWritten(std::string_view lines) {
    const std::uint64_t n = LinesIn(lines);
    std::lock_guard lock(mutex_);
    lostUnsaid_ += n;
    lost_ += n;
}

void LineWriter::ReportLoss() {
    Trouble trouble;
    {
        std::lock_guard lock(mutex_);
        trouble.lines = std::exchange(lostUnsaid_, 0);
        if (failed_) trouble.reason = failReason_;
    }
    if (trouble.lines != 0) Tell(trouble);
}

bool LineWriter::Healthy() const {
    std::lock_guard lock(mutex_);
    return !failed_;
}

bool LineWriter::ReaderGone() const {
    if (readerGone_ || !pipe_) return readerGone_;
    // A pipe without a reader says POLLERR to its writer.
    pollfd room{out_ >= 0 ? out_ : fd_, POLLOUT, 0};
    if (::poll(&room, 1, 0) > 0 && (room.revents & POLLERR)) readerGone_ = true;
    return readerGone_;
}

std::uint64_t LineWriter::LinesLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

void LineWriter::Tell(const Trouble& trouble) {
    std::lock_guard lock(reportMutex_);
    if (report_) report_(trouble);
}

LineWriter::Outcome LineWriter::Push(const std::string& bytes, std::size_t& done, int& err) {
    while (done < bytes.size()) {
        const char* data = bytes.data() + done;
        const std::size_t want = bytes.size() - done;
        ssize_t n;
        if (socket_) {
            n = ::send(fd_, data, want, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (out_ >= 0) {
            n = ::write(out_, data, want);
        } else {
            // A blocking descriptor we could not open anew: once the pipe has
            // room it takes PIPE_BUF bytes whole without waiting.
            pollfd room{fd_, POLLOUT, 0};
            if (::poll(&room, 1, 0) <= 0) return Outcome::NoRoom;
            n = ::write(fd_, data, std::min<std::size_t>(want, PIPE_BUF));
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::NoRoom;
        err = n < 0 ? errno : EIO;
        if (err == EPIPE) TakeBackPipeSignal();
        return Outcome::Failed;
    }
    return Outcome::Done;
}

void LineWriter::WaitForRoom(std::chrono::milliseconds most) const {
    pollfd room{out_ >= 0 ? out_ : fd_, POLLOUT, 0};
    ::poll(&room, 1, static_cast<int>(most.count()));
}

void LineWriter::GiveUp(const std::string& bytes, std::size_t done) {
    Trouble trouble;
    trouble.lines = LinesIn(std::string_view(bytes).substr(done));
    {
        std::lock_guard lock(mutex_);
        lost_ += trouble.lines;
        trouble.lines += std::exchange(lostUnsaid_, 0);
        if (failed_) trouble.reason = failReason_;
        inFlight_ = 0;
    }
    if (trouble.lines != 0) Tell(trouble);
}

void LineWriter::Run() {
    // A reader that has gone (a closed pipe) is a failed write, not the end of
    // the process: SIGPIPE stays off this thread, which alone writes to fd_.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::string bytes;  // taken from pending_, written up to done
    std::size_t done = 0;
    bool midLine = false;  // the last byte written ended no line
    Clock::time_point retryAt{};
    std::optional<Clock::time_point> reported;
    std::optional<Clock::time_point> stopBy;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done == bytes.size()) {
            idle_ = true;
            wake_.wait_for(lock, kIdleLook,
                           [&] { return stopping_ || flushRequested_ || !pending_.empty(); });
            idle_ = false;
        }
        flushRequested_ = false;
        if (stopping_ && !stopBy) stopBy = Clock::now() + kStallBound;
        if (!pending_.empty()) {
            if (done == bytes.size()) {
                bytes.clear();
                bytes.swap(pending_);
            } else {
                bytes.erase(0, done);
                bytes += pending_;
                pending_.clear();
            }
            done = 0;
        }
        inFlight_ = bytes.size() - done;
        const std::uint64_t taken = submitted_;
        const bool failing = failed_;
        lock.unlock();

        // A failing write is tried again once a second, and once more at the end.
        Outcome outcome = Outcome::Done;
        int err = 0;
        const std::size_t before = done;
        Clock::time_point now = Clock::now();
        if (done < bytes.size()) {
            outcome =
                failing && now < retryAt && !stopBy ? Outcome::Failed : Push(bytes, done, err);
            if (done > before) midLine = bytes[done - 1] != '\n';
        }
        now = Clock::now();

        std::optional<Trouble> change;
        std::optional<Trouble> loss;
        lock.lock();
        inFlight_ = bytes.size() - done;
        if (outcome == Outcome::Done) written_ = taken;
        if (err != 0) {
            if (err == EPIPE) readerGone_ = true;
            retryAt = now + kReportInterval;
            if (!failed_) {
                failed_ = true;
                failReason_ = std::strerror(err);
                change = Trouble{Trouble::Kind::Failing, 0, failReason_};
            }
        } else if (failed_ && outcome != Outcome::Failed) {
            failed_ = false;
            change = Trouble{Trouble::Kind::Writable, 0, {}};
        }
        flushed_.notify_all();
        if (lostUnsaid_ != 0 && (!reported || now - *reported >= kReportInterval)) {
            loss = Trouble{Trouble::Kind::Lost, std::exchange(lostUnsaid_, 0),
                           failed_ ? failReason_ : std::string()};
            reported = now;
        }
        const bool finished =
            stopBy && ((done == bytes.size() && pending_.empty()) || now >= *stopBy ||
                       (outcome == Outcome::Failed && err != 0));
        lock.unlock();

        if (change) Tell(*change);
        if (loss) Tell(*loss);
        if (finished) {
            if (done < bytes.size()) {
                // The line that was cut ends here, so that the next writer's
                // first line starts a line of its own.
                if (midLine) {
                    int ignored = 0;
                    std::string end = "\n";
                    std::size_t none = 0;
                    Push(end, none, ignored);
                }
                GiveUp(bytes, done);
            }
            return;
        }
        if (outcome == Outcome::NoRoom) {
            WaitForRoom(kFlushInterval);
        } else if (outcome == Outcome::Failed) {
            lock.lock();
            wake_.wait_for(lock, std::min<Clock::duration>(kFlushInterval, retryAt - now),
                           [&] { return stopping_; });
            continue;
        }
        lock.lock();
    }
}

}  // namespace engine
