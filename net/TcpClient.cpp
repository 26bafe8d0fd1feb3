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
#include <string>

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
    received_.clear();
    peerClosed_ = false;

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
                constexpr std::size_t kUnreadBound = 16 * 1024 * 1024;
                const bool read =
                    readWhileWriting_ && !peerClosed_ && received_.size() < kUnreadBound;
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

TcpClient::ReadResult TcpClient::ReadLine(std::chrono::steady_clock::time_point deadline,
                                          std::u16string& line, std::string& raw) {
    // A line longer than the listener takes is handed out in pieces.
    constexpr std::size_t kMaxLine = 16384;
    lastLineUnended_ = false;
    for (;;) {
        const std::size_t lf = received_.find('\n');
        if (lf != std::string::npos || received_.size() >= kMaxLine) {
            const std::size_t end = lf != std::string::npos ? lf + 1 : kMaxLine;
            raw = received_.substr(0, end);
            std::string_view text(raw);
            if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
            if (!text.empty() && text.back() == '\r' && lf != std::string::npos)
                text.remove_suffix(1);
            line = DecodeAsciiQ(text);
            received_.erase(0, end);
            return ReadResult::Line;
        }
        if (peerClosed_ || !socket_) {
            if (TakeRest(line, raw)) {
                lastLineUnended_ = true;
                return ReadResult::Line;
            }
            return ReadResult::Closed;
        }
        if (WaitFor(socket_.get(), POLLIN, cancel_, deadline) == 0) return ReadResult::TimedOut;
        ReadAvailable();
    }
}

void TcpClient::ReadAvailable() {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received_.append(buffer, static_cast<std::size_t>(n));
            lastArrival_ = std::chrono::system_clock::now();
            if (static_cast<std::size_t>(n) < sizeof buffer) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) peerClosed_ = true;
        return;
    }
}

bool TcpClient::TakeRest(std::u16string& line, std::string& raw) {
    if (received_.empty()) return false;
    raw = std::move(received_);
    received_.clear();
    std::string_view text(raw);
    if (text.back() == '\r') text.remove_suffix(1);
    line = DecodeAsciiQ(text);
    return true;
}

}  // namespace net
