// Sockets bound to this host's any-address, for listening and for sending.
#include "net/Bind.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/Error.h"

namespace net {

// Opens sockets that close on exec: a throwaway IPv6 datagram socket whose creation answers
// whether the family is available, and bound sockets for callers, with every refused system call
// on the latter turned into an exception carrying errno's number.
bool HostSupportsIpv6() {
    Socket probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe.valid();
}

Socket OpenBound(int family, int type, std::uint16_t port, BindOptions options) {
    Socket fd(::socket(family, type | SOCK_CLOEXEC, 0));
    if (!fd) ThrowErrno(errno);
    const int one = 1;
    // Both options have to be set before the bind to affect it. Without IPV6_V6ONLY an IPv6
    // any-address socket may also claim the port for IPv4.
    if (family == AF_INET6 && options.ipv6Only &&
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
        ThrowErrno(errno);
    if (options.reuseAddress &&
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        ThrowErrno(errno);
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        // Every family other than AF_INET6 is filled in as IPv4.
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) ThrowErrno(errno);
    return fd;
}

}  // namespace net
