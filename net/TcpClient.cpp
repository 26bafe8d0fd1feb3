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

std::u16string AddressText(in_addr address) {
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return DecodeAsciiQ(buffer);
}

// Waits for a connect in progress to finish, at most until the deadline;
// returns its outcome as an errno value (0: connected).
int AwaitConnect(int fd, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds::zero()) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(
            &p, 1,
            static_cast<int>(std::min<milliseconds::rep>(left.count(), 24 * 60 * 60 * 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (ready == 0) continue;  // the deadline is checked above
        int err = 0;
        socklen_t length = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
        return err;
    }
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

void TcpClient::Connect() {
    if (port_ == 0) throw Failure(u"");
    // A connection left over from an earlier send never carries the next line.
    socket_.reset();

    if (!IsLiteralHost(host_))
        Report(TcpStatus::hsResolving, u"Resolving hostname " + host_ + u".");
    const in_addr address = ResolveHost(host_, resolver_);

    Report(TcpStatus::hsConnecting, u"Connecting to " + AddressText(address) + u".");
    const auto deadline = std::chrono::steady_clock::now() + connectTimeLimit_;
    // Non-blocking only while connecting, so that the wait has a limit.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) ThrowErrno(errno);

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = address;
    remote.sin_port = htons(port_);
    int err = 0;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) err = AwaitConnect(socket.get(), deadline);
    }
    if (err == 0) err = SetBlocking(socket.get());
    if (err != 0) ThrowErrno(err);  // the socket closes on the way out
    socket_ = std::move(socket);

    try {
        Report(TcpStatus::hsConnected, u"Connected.");
    } catch (...) {
        socket_.reset();
        throw;
    }
}

void TcpClient::WriteLn(std::u16string_view text) {
    if (!socket_) ThrowErrno(ENOTCONN);
    std::string bytes = EncodeAsciiQ(text);
    bytes += "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error, not a SIGPIPE.
        const ssize_t n =
            ::send(socket_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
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
        Report(TcpStatus::hsDisconnecting, u"Disconnecting.");
    } catch (...) {
        socket_.reset();
        throw;
    }
    // The peer sees the end of the stream right after the line.
    ::shutdown(socket_.get(), SHUT_WR);
    socket_.reset();
    Report(TcpStatus::hsDisconnected, u"Disconnected.");
}

}  // namespace net
