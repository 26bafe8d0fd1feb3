#include "net/UdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Socket.h"

namespace net {

namespace {

sockaddr_in Endpoint(in_addr address, std::uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    sin.sin_port = htons(port);
    return sin;
}

const sockaddr* AsSockaddr(const sockaddr_in& sin) {
    return reinterpret_cast<const sockaddr*>(&sin);
}

}  // namespace

void SendUdp(std::u16string_view text, std::uint16_t port, std::u16string_view host, bool broadcast,
             const Resolver& resolver) {
    const in_addr target = ResolveHost(host, resolver);
    // Linux takes 0.0.0.0 for this host; Windows Sockets refuses it as an
    // address that cannot be used, and a test message must not loop back unasked.
    if (!broadcast && target.s_addr == htonl(INADDR_ANY)) ThrowErrno(EADDRNOTAVAIL);

    // Closed on every way out of the send.
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) ThrowErrno(errno);

    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    const sockaddr_in local = Endpoint(any, 0);
    if (::bind(socket.get(), AsSockaddr(local), sizeof local) != 0) ThrowErrno(errno);

    // Off in unicast mode, so that a broadcast address typed as the target is refused.
    const int allow = broadcast ? 1 : 0;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) != 0) {
        ThrowErrno(errno);
    }

    // Linux would accept port 0 and send to it; the datagram could reach nobody, so
    // refuse it as Windows Sockets does.
    if (port == 0) ThrowErrno(EADDRNOTAVAIL);

    const sockaddr_in remote = Endpoint(target, port);
    if (::connect(socket.get(), AsSockaddr(remote), sizeof remote) != 0) ThrowErrno(errno);

    const std::string payload = broadcast ? EncodeAsciiQ(text) : EncodeUtf8(text);
    if (payload.empty()) return;

    ssize_t sent;
    if (broadcast) {
        in_addr all{};
        all.s_addr = htonl(INADDR_BROADCAST);
        const sockaddr_in everyone = Endpoint(all, port);
        do {
            sent = ::sendto(socket.get(), payload.data(), payload.size(), MSG_NOSIGNAL,
                            AsSockaddr(everyone), sizeof everyone);
        } while (sent < 0 && errno == EINTR);
    } else {
        do {
            sent = ::send(socket.get(), payload.data(), payload.size(), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
    }
    if (sent < 0) {
        if (errno == EMSGSIZE) throw Failure(kPackageTooLarge);
        ThrowErrno(errno);
    }
    if (static_cast<std::size_t>(sent) != payload.size()) throw Failure(kNotAllBytesSent);
}

}  // namespace net
