#include "net/TcpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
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

// A connect interrupted by a signal goes on in the background; wait for its outcome
// instead of starting a second one.
int FinishInterruptedConnect(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    int err = 0;
    socklen_t length = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
    return err;
}

}  // namespace

TcpClient::TcpClient() = default;

TcpClient::~TcpClient() {
    CloseQuietly();
}

void TcpClient::Report(TcpStatus status, const std::u16string& text) {
    if (onStatus_) onStatus_(*this, status, text);
}

void TcpClient::CloseQuietly() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void TcpClient::Connect() {
    if (port_ == 0) throw Failure(u"");
    // A connection left over from an earlier send never carries the next line.
    CloseQuietly();

    if (!IsLiteralHost(host_))
        Report(TcpStatus::hsResolving, u"Resolving hostname " + host_ + u".");
    const in_addr address = ResolveHost(host_, resolver_);

    Report(TcpStatus::hsConnecting, u"Connecting to " + AddressText(address) + u".");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) ThrowErrno(errno);

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr = address;
    remote.sin_port = htons(port_);
    int err = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
        err = errno == EINTR ? FinishInterruptedConnect(fd) : errno;
    }
    if (err != 0) {
        ::close(fd);
        ThrowErrno(err);
    }
    fd_ = fd;

    try {
        Report(TcpStatus::hsConnected, u"Connected.");
    } catch (...) {
        CloseQuietly();
        throw;
    }
}

void TcpClient::WriteLn(std::u16string_view text) {
    if (fd_ < 0) ThrowErrno(ENOTCONN);
    std::string bytes = EncodeAsciiQ(text);
    bytes += "\r\n";
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL: a peer that has gone away is an error, not a SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            CloseQuietly();
            ThrowErrno(err);
        }
        done += static_cast<std::size_t>(n);
    }
}

void TcpClient::Disconnect() {
    if (fd_ < 0) return;
    try {
        Report(TcpStatus::hsDisconnecting, u"Disconnecting.");
    } catch (...) {
        CloseQuietly();
        throw;
    }
    // The peer sees the end of the stream right after the line.
    ::shutdown(fd_, SHUT_WR);
    CloseQuietly();
    Report(TcpStatus::hsDisconnected, u"Disconnected.");
}

}  // namespace net
