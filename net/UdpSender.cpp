// One datagram to a target, from a fresh socket or a listening one.
#include "net/UdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "net/Bind.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Multicast.h"
#include "net/Socket.h"

namespace net {

namespace {

bool IsAnyAddress(const Address& target) {
    if (target.Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(target.storage).sin_addr.s_addr ==
               htonl(INADDR_ANY);
    if (target.Family() == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(
            &reinterpret_cast<const sockaddr_in6&>(target.storage).sin6_addr);
    return false;
}

const sockaddr* AsSockaddr(const sockaddr_storage& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// A socket option as the send needs it, put back as it was when the socket
// is someone else's (a listener's, whose settings the user chose).
class ScopedOption {
  public:
    ScopedOption(int fd, int level, int name, int value, bool restore)
        : fd_(fd), level_(level), name_(name), restore_(restore) {
        socklen_t length = sizeof old_;
        if (restore_ && ::getsockopt(fd_, level_, name_, &old_, &length) != 0) ThrowErrno(errno);
        if (::setsockopt(fd_, level_, name_, &value, sizeof value) != 0) ThrowErrno(errno);
    }
    ~ScopedOption() {
        if (restore_) ::setsockopt(fd_, level_, name_, &old_, sizeof old_);
    }
    ScopedOption(const ScopedOption&) = delete;
    ScopedOption& operator=(const ScopedOption&) = delete;

  private:
    int fd_;
    int level_;
    int name_;
    bool restore_;
    int old_ = 0;
};

// The hop limit and the loopback of one send; the system's own where the
// send asks for nothing (a unicast send without a TTL).
class HopOptions {
  public:
    HopOptions(int fd, const Address& target, const UdpSendChoices& choices, bool restore) {
        const bool six = target.Family() == AF_INET6;
        const int level = six ? IPPROTO_IPV6 : IPPROTO_IP;
        if (IsMulticast(target)) {
            ttl_.emplace(fd, level, six ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL,
                         choices.ttl < 0 ? kMulticastTtl : choices.ttl, restore);
            loop_.emplace(fd, level, six ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP,
                          choices.multicastLoop ? 1 : 0, restore);
        } else if (choices.ttl >= 0) {
            ttl_.emplace(fd, level, six ? IPV6_UNICAST_HOPS : IP_TTL, choices.ttl, restore);
        }
    }

  private:
    std::optional<ScopedOption> ttl_;
    std::optional<ScopedOption> loop_;
};

// sendto out of one interface, chosen per datagram (IP_PKTINFO), so that a
// broadcast leaves where the user says even without a route. A group's
// datagram too: the per-datagram choice goes before IP_MULTICAST_IF, and
// leaves a listener's socket as it was.
ssize_t SendOutOf(int fd, std::string_view payload, const Address& target, unsigned index) {
    iovec io{const_cast<char*>(payload.data()), payload.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(AsSockaddr(target.storage));
    message.msg_namelen = target.length;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    cmsghdr* header = reinterpret_cast<cmsghdr*>(control);
    if (target.Family() == AF_INET6) {
        in6_pktinfo info{};
        info.ipi6_ifindex = index;
        header->cmsg_level = IPPROTO_IPV6;
        header->cmsg_type = IPV6_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(index);
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(header), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    }
    return ::sendmsg(fd, &message, MSG_NOSIGNAL);
}

}  // namespace

std::string UdpPayload(std::u16string_view text, bool broadcast) {
    return broadcast ? EncodeAsciiQ(text) : EncodeUtf8(text);
}

void SendUdpBytesTo(std::string_view payload, const Address& target, bool broadcast, int fromSocket,
                    const UdpSendChoices& choices) {
    // Linux takes 0.0.0.0 (and ::) for this host; Windows Sockets refuses it as an
    // address that cannot be used, and a test message must not loop back unasked.
    if (!broadcast && IsAnyAddress(target)) ThrowErrno(EADDRNOTAVAIL);

    // Closed on every way out of the send.
    Socket fresh;
    int fd = fromSocket;
    if (fd < 0) {
        // Both families as the system has them: an IPv4-mapped target stays reachable.
        fresh = OpenBound(target.Family(), SOCK_DGRAM,
                          static_cast<std::uint16_t>(choices.localPort < 0 ? 0 : choices.localPort),
                          {false, false});
        fd = fresh.get();
    }

    // Off in unicast mode, so that a broadcast address typed as the target is refused.
    const ScopedOption option(fd, SOL_SOCKET, SO_BROADCAST,
                              broadcast || choices.mayBroadcast ? 1 : 0, fromSocket >= 0);
    const HopOptions hops(fd, target, choices, fromSocket >= 0);

    // Linux would accept port 0 and send to it; the datagram could reach nobody, so
    // refuse it as Windows Sockets does.
    if (target.Port() == 0) ThrowErrno(EADDRNOTAVAIL);

    // A fresh socket is connected first, so that an unreachable target fails
    // as it does on Windows; a listener's socket must stay open to every peer.
    // One bound to an interface is not: its route is the interface, not the table.
    if (fresh && choices.interfaceIndex == 0 &&
        ::connect(fd, AsSockaddr(target.storage), target.length) != 0)
        ThrowErrno(errno);

    // An empty text is sent too: a datagram of no bytes is a message of its own.
    ssize_t sent;
    do {
        sent = choices.interfaceIndex != 0
                   ? SendOutOf(fd, payload, target, choices.interfaceIndex)
                   : ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                              AsSockaddr(target.storage), target.length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EMSGSIZE) throw DatagramTooLarge();
        ThrowErrno(errno);
    }
    if (static_cast<std::size_t>(sent) != payload.size()) throw NotAllBytesSent();
}

}  // namespace net
