// Log lines to a file descriptor as UTF-8, written by a thread of its own.
#include "engine/LineWriter.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace engine {

LineWriter::LineWriter(int fd, bool owned) : fd_(fd), owned_(owned) {
    thread_ = std::thread([this] { Run(); });
}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    if (owned_) ::close(fd_);
}

int LineWriter::OpenForAppend(const QString& path) {
    const QByteArray name = path.toLocal8Bit();
    // Non-blocking only while opening: a named pipe with no reader fails at
    // once (ENXIO) instead of holding up the start; writes then block as usual.
    const int fd =
        ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        const std::string reason =
            err == ENXIO ? "it is a pipe that nothing reads from" : std::strerror(err);
        throw std::runtime_error("Cannot open the log file \"" + path.toStdString() +
                                 "\": " + reason);
    }
    return fd;
}

void LineWriter::Write(std::string_view lines) {
    std::unique_lock lock(mutex_);
    // A reader that stops reading holds the writers back instead of filling memory.
    if (pending_.size() >= kMaxPending) {
        flushRequested_ = true;
        wake_.notify_all();
        flushed_.wait(lock, [&] { return pending_.size() < kMaxPending || failed_; });
    }
    if (failed_) return;
    pending_.append(lines);
    ++submitted_;
}

void LineWriter::Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = submitted_;
    flushRequested_ = true;
    wake_.notify_all();
    flushed_.wait(lock, [&] { return written_ >= target || failed_; });
}

bool LineWriter::Healthy() const {
    std::lock_guard lock(mutex_);
    return !failed_;
}

void LineWriter::Run() {
    // A reader that has gone (a closed pipe) is a failed write, not the end of
    // the process: SIGPIPE stays off this thread, which alone writes to fd_.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    std::string bytes;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kFlushInterval, [&] { return stopping_ || flushRequested_; });
        flushRequested_ = false;
        const bool last = stopping_;
        if (!pending_.empty()) {
            bytes.clear();
            bytes.swap(pending_);
            const std::uint64_t taken = submitted_;
            lock.unlock();
            WriteOut(bytes);
            lock.lock();
            written_ = taken;
        } else {
            written_ = submitted_;
        }
        flushed_.notify_all();
        if (last) return;
    }
}

void LineWriter::WriteOut(std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) {
                // Take back the SIGPIPE raised for this thread while it is blocked.
                sigset_t pipeSignal;
                sigemptyset(&pipeSignal);
                sigaddset(&pipeSignal, SIGPIPE);
                const timespec now{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &now);
            }
            std::lock_guard lock(mutex_);
            failed_ = true;
            pending_.clear();
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace engine
