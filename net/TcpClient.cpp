// A TCP connection to a device: connect with a time limit, write a line, read answers.
#include "net/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <utility>

#include "net/Encoding.h"
#include "net/Error.h"

namespace net {

namespace {

// Waits for a connect in progress to finish, at most until the deadline;
// returns its outcome as an errno value (0: connected).
int AwaitConnect(int fd, CancelSet cancel, std::chrono::steady_clock::time_point deadline) {
    const int ready = WaitFor(fd, POLLOUT, cancel, deadline);
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0) return errno;
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
    return err;
}

int SetBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    return 0;
}

}  // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() = default;

void TcpClient::Report(TcpStatus status, const std::u16string& text) {
    if (onStatus_) onStatus_(*this, status, text);
}

void TcpClient::Connect(const Address& remote) {
    if (remote.Port() == 0) throw Failure(u"");
    socket_.reset();
    // Nothing of an earlier connection is read as this one's.
    const LineEnd lineEnd = reader_.GetLineEnd();
    reader_ = LineReader();
    reader_.SetLineEnd(lineEnd);
    ready_.clear();
    readyBytes_ = 0;
    peerClosed_ = false;
    lastEnding_ = ReceivedMessage::Ending::LineEnd;

    Report(TcpStatus::Connecting, u"Connecting to " + DecodeAsciiQ(remote.Text()) + u".");
    const auto deadline = std::chrono::steady_clock::now() + connectTimeLimit_;
    // Non-blocking only while connecting, so that the wait has a limit.
    Socket socket(::socket(remote.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) ThrowErrno(errno);

    int err = 0;
    if (localPort_ >= 0) {
        // Reused, so that a port just closed (in TIME_WAIT) can be the user's choice again.
        const int one = 1;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        Address local;
        local.storage.ss_family = static_cast<sa_family_t>(remote.Family());
        local.length = remote.length;
        local.SetPort(static_cast<std::uint16_t>(localPort_));
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) !=
            0)
            ThrowErrno(errno);
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote.storage),
                  remote.length) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) err = AwaitConnect(socket.get(), cancel_, deadline);
    }
    if (err == 0) err = SetBlocking(socket.get());
    if (err != 0) ThrowErrno(err);  // the socket closes on the way out
    socket_ = std::move(socket);
    remote_ = PeerOf(socket_.get());
    local_ = LocalOf(socket_.get());

    try {
        Report(TcpStatus::Connected, u"Connected.");
    } catch (...) {
        socket_.reset();
        throw;
    }
}

void TcpClient::WriteBytes(std::string_view bytes) {
    if (!socket_) ThrowErrno(ENOTCONN);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error, not a SIGPIPE.
        // A peer that reads nothing fills the send queue: the wait for room
        // is one a cancel ends.
        const ssize_t n = ::send(socket_.get(), bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Past the bound the peer's bytes wait in the socket: they
                // are no reason to stop waiting for room.
                const bool read = readWhileWriting_ && !peerClosed_ && readyBytes_ < kUnreadBound;
                WaitFor(socket_.get(), read ? POLLOUT | POLLIN : POLLOUT, cancel_, std::nullopt);
                if (read) ReadAvailable();
                continue;
            }
            const int err = errno;
            socket_.reset();
            ThrowErrno(err);
        }
        done += static_cast<std::size_t>(n);
    }
}

void TcpClient::Disconnect() {
    if (!socket_) return;
    try {
        Report(TcpStatus::Disconnecting, u"Disconnecting.");
    } catch (...) {
        socket_.reset();
        throw;
    }
    // The peer sees the end of the stream right after the line.
    ::shutdown(socket_.get(), SHUT_WR);
    socket_.reset();
    Report(TcpStatus::Disconnected, u"Disconnected.");
}

void TcpClient::ShutdownSend() {
    if (socket_) ::shutdown(socket_.get(), SHUT_WR);
}

void TcpClient::SetLineEnd(LineEnd end) {
    reader_.SetLineEnd(end);
    SplitLines();
}

void TcpClient::SplitLines() {
    Ready ready;
    for (;;) {
        const LineReader::Result result = reader_.Next(ready.line, &ready.raw);
        if (result == LineReader::Result::NeedMore) return;
        ready.ending = result == LineReader::Result::Piece ? ReceivedMessage::Ending::Cut
                                                           : ReceivedMessage::Ending::LineEnd;
        readyBytes_ += ready.raw.size();
        ready_.push_back(std::move(ready));
        ready = Ready{};
    }
}

TcpClient::ReadResult TcpClient::ReadLine(std::chrono::steady_clock::time_point deadline,
                                          std::u16string& line, std::string& raw) {
    lastEnding_ = ReceivedMessage::Ending::LineEnd;
    for (;;) {
        if (!ready_.empty()) {
            Ready& next = ready_.front();
            line = std::move(next.line);
            raw = std::move(next.raw);
            lastEnding_ = next.ending;
            readyBytes_ -= raw.size();
            ready_.pop_front();
            return ReadResult::Line;
        }
        if (peerClosed_ || !socket_) {
            if (TakeRest(line, raw)) {
                lastEnding_ = ReceivedMessage::Ending::StreamEnd;
                return ReadResult::Line;
            }
            return ReadResult::Closed;
        }
        if (WaitFor(socket_.get(), POLLIN, cancel_, deadline) == 0) return ReadResult::TimedOut;
        ReadAvailable();
    }
}

bool TcpClient::ReadableNow() const {
    if (!ready_.empty() || peerClosed_ || !socket_) return true;
    pollfd socket{socket_.get(), POLLIN, 0};
    return ::poll(&socket, 1, 0) > 0;
}

void TcpClient::ReadAvailable() {
    // A peer that floods gives up the thread now and then.
    constexpr std::size_t kReadAtOnce = 256 * 1024;
    std::size_t taken = 0;
    while (taken < kReadAtOnce && readyBytes_ < kUnreadBound) {
        const std::span<char> space = reader_.WritableSpace();
        const ssize_t n = ::recv(socket_.get(), space.data(), space.size(), MSG_DONTWAIT);
        if (n > 0) {
            reader_.Commit(static_cast<std::size_t>(n));
            lastArrival_ = std::chrono::system_clock::now();
            SplitLines();
            taken += static_cast<std::size_t>(n);
            // Less than there was room for: the socket holds no more for now.
            if (static_cast<std::size_t>(n) < space.size()) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
        return;
    }
}

bool TcpClient::TakeRest(std::u16string& line, std::string& raw) {
    if (!ready_.empty() || !reader_.TakeRest(line, &raw)) return false;
    // As before an LF: most likely the wait or the close cut a CR LF in two.
    if (reader_.GetLineEnd() == LineEnd::Lf && !line.empty() && line.back() == u'\r')
        line.pop_back();
    return true;
}

}  // namespace net
