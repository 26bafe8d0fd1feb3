// One datagram to a target, from a fresh socket or a listening one.
#include "net/UdpSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "net/Bind.h"
#include "net/Encoding.h"
#include "net/Error.h"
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

// SO_BROADCAST as the send needs it, put back as it was when the socket is
// someone else's (a listener's, whose setting the user chose).
class BroadcastOption {
  public:
    BroadcastOption(int fd, bool broadcast, bool restore) : fd_(fd), restore_(restore) {
        socklen_t length = sizeof old_;
        if (restore_ && ::getsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &old_, &length) != 0)
            ThrowErrno(errno);
        const int allow = broadcast ? 1 : 0;
        if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &allow, sizeof allow) != 0)
            ThrowErrno(errno);
    }
    ~BroadcastOption() {
        if (restore_) ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &old_, sizeof old_);
    }
    BroadcastOption(const BroadcastOption&) = delete;
    BroadcastOption& operator=(const BroadcastOption&) = delete;

  private:
    int fd_;
    bool restore_;
    int old_ = 0;
};

}  // namespace

std::string UdpPayload(std::u16string_view text, bool broadcast) {
    return broadcast ? EncodeAsciiQ(text) : EncodeUtf8(text);
}

void SendUdp(std::u16string_view text, std::uint16_t port, std::u16string_view host, bool broadcast,
             const Resolver& resolver, int fromSocket) {
    SendUdpTo(text, FromIpv4(ResolveHost(host, resolver), port), broadcast, fromSocket);
}

void SendUdpTo(std::u16string_view text, const Address& target, bool broadcast, int fromSocket) {
    SendUdpBytesTo(UdpPayload(text, broadcast), target, broadcast, fromSocket);
}

void SendUdpBytesTo(std::string_view payload, const Address& target, bool broadcast,
                    int fromSocket) {
    // Linux takes 0.0.0.0 (and ::) for this host; Windows Sockets refuses it as an
    // address that cannot be used, and a test message must not loop back unasked.
    if (!broadcast && IsAnyAddress(target)) ThrowErrno(EADDRNOTAVAIL);

    // Closed on every way out of the send.
    Socket fresh;
    int fd = fromSocket;
    if (fd < 0) {
        // Both families as the system has them: an IPv4-mapped target stays reachable.
        fresh = OpenBound(target.Family(), SOCK_DGRAM, 0, {false, false});
        fd = fresh.get();
    }

    // Off in unicast mode, so that a broadcast address typed as the target is refused.
    const BroadcastOption option(fd, broadcast, fromSocket >= 0);

    // Linux would accept port 0 and send to it; the datagram could reach nobody, so
    // refuse it as Windows Sockets does.
    if (target.Port() == 0) ThrowErrno(EADDRNOTAVAIL);

    // A fresh socket is connected first, so that an unreachable target fails
    // as it does on Windows; a listener's socket must stay open to every peer.
    if (fresh && ::connect(fd, AsSockaddr(target.storage), target.length) != 0) ThrowErrno(errno);

    // An empty text is sent too: a datagram of no bytes is a message of its own.
    ssize_t sent;
    do {
        sent = ::sendto(fd, payload.data(), payload.size(), MSG_NOSIGNAL,
                        AsSockaddr(target.storage), target.length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        if (errno == EMSGSIZE) throw DatagramTooLarge();
        ThrowErrno(errno);
    }
    if (static_cast<std::size_t>(sent) != payload.size()) throw NotAllBytesSent();
}

}  // namespace net
