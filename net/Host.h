#pragma once

// Host texts and socket addresses: literals, name lookup, address text.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// Looks a name up (IPv4 only) and returns the first address; throws SocketError
// (11001 for an unknown host). Replaceable so that tests never ask a DNS server.
using Resolver = std::function<in_addr(const std::string& utf8Name)>;

// The operating system's resolver (getaddrinfo, AF_INET).
in_addr SystemResolve(const std::string& utf8Name);

// Four dotted parts, each (blanks around it allowed) an integer 0..255 by the
// StrToInt rules, nothing after the fourth.
std::optional<in_addr> ParseDottedQuad(std::u16string_view host);

// True when the host text is "localhost" or a dotted quad, so no resolver is asked.
bool IsLiteralHost(std::u16string_view host);

// "localhost" in any case -> 127.0.0.1; a dotted quad -> itself; else the resolver
// (SystemResolve when none is given).
in_addr ResolveHost(std::u16string_view host, const Resolver& resolver);

// Address text of a peer as the log shows it: dotted decimal for IPv4; for
// IPv6 eight upper-case hex groups without leading zeros joined by ':', never
// shortened.
std::u16string PeerAddressText(const sockaddr_storage& address);

// An IPv4 or IPv6 socket address.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int Family() const { return storage.ss_family; }
    std::uint16_t Port() const;
    void SetPort(std::uint16_t port);
    // IPv4 dotted, IPv6 in its shortest form ("::1").
    std::string Text() const;
};

Address FromIpv4(in_addr address, std::uint16_t port);
// The address of a socket's peer or of the socket itself (empty on failure).
Address PeerOf(int fd);
Address LocalOf(int fd);

// For the command line, which reaches IPv6 too: an IPv6 literal, bracketed or
// not ("::1", "[::1]"); else the IPv4 rules of ResolveHost, and a name without
// an IPv4 address is looked up for IPv6. Throws SocketError.
Address ResolveHostAnyFamily(std::u16string_view host, std::uint16_t port,
                             const Resolver& resolver);

}  // namespace net
