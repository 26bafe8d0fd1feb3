// Host texts and socket addresses: literals, name lookup, address text.
#include "net/Host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "net/Encoding.h"
#include "net/Error.h"
#include "net/IntText.h"

namespace net {

namespace {

// Turns host texts into socket addresses and socket addresses back into text. ResolveHost tries
// localhost, then a dotted quad, and only then a resolver, the caller's or SystemResolve;
// ResolveHostAnyFamily builds on it, taking IPv6 literals first and looking for an IPv6 address
// only when the IPv4 lookup finds no host. Lookup failures leave as SocketError with a Windows
// Sockets number, while the functions that read an address or a socket signal failure by an empty
// result.
bool IsLocalhost(std::u16string_view host) {
    constexpr std::u16string_view kLocalhost = u"localhost";
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char16_t c = host[i];
        // Folds ASCII letters only, so the outcome does not depend on the locale.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

in_addr FromHostOrder(std::uint32_t address) {
    in_addr result{};
    // s_addr is kept in network byte order, while INADDR_LOOPBACK and the parsed quad are plain
    // host-order numbers.
    result.s_addr = htonl(address);
    return result;
}

}  // namespace

in_addr SystemResolve(const std::string& utf8Name) {
    // getaddrinfo stops at a NUL; a name holding one would be looked up cut short.
    if (utf8Name.find('\0') != std::string::npos) throw SocketError(kWsaHostNotFound);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(utf8Name.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw SocketError(WsaFromGai(rc));
    // Frees the list on each way out, including the throw at the end.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr &&
            ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in sin{};
            std::memcpy(&sin, ai->ai_addr, sizeof sin);
            return sin.sin_addr;
        }
    }
    throw SocketError(kWsaHostNotFound);
}

// Needs exactly four decimal parts from 0 to 255, so short forms such as "127.1" are no literal
// and go on to the resolver as names. A text that does not parse gives nullopt, not an exception.
std::optional<in_addr> ParseDottedQuad(std::u16string_view host) {
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find(u'.', start);
        std::u16string_view part =
            host.substr(start, dot == std::u16string_view::npos ? host.npos : dot - start);
        if (++parts > 4) return std::nullopt;
        // StrToInt takes leading blanks itself; trailing ones are ours to drop.
        while (!part.empty() && part.back() == u' ') part.remove_suffix(1);
        std::int32_t value = 0;
        try {
            value = StrToInt(part);
        } catch (const ConvertError&) {
            return std::nullopt;
        }
        // Checked before the shift below, since 256 would spill into the neighbouring part.
        if (value < 0 || value > 255) return std::nullopt;
        address = (address << 8) | static_cast<std::uint32_t>(value);
        if (dot == std::u16string_view::npos) break;
        start = dot + 1;
    }
    if (parts != 4) return std::nullopt;
    return FromHostOrder(address);
}

bool IsLiteralHost(std::u16string_view host) {
    return IsLocalhost(host) || ParseDottedQuad(host).has_value();
}

in_addr ResolveHost(std::u16string_view host, const Resolver& resolver) {
    if (IsLocalhost(host)) return FromHostOrder(INADDR_LOOPBACK);
    if (auto quad = ParseDottedQuad(host)) return *quad;
    const std::string name = EncodeUtf8(host);
    return resolver ? resolver(name) : SystemResolve(name);
}

// IPv6 is written as eight uppercase groups without leading zeros or "::" shortening, so loopback
// reads "0:0:0:0:0:0:0:1", unlike Address::Text, which gives "::1". Other families give an empty
// text.
std::u16string PeerAddressText(const sockaddr_storage& address) {
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        const std::string dotted = Address{address, sizeof(sockaddr_in)}.Text();
        return std::u16string(dotted.begin(), dotted.end());
    }
    if (address.ss_family == AF_INET6) {
        const auto& bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
        int used = 0;
        for (int group = 0; group < 8; ++group) {
            unsigned value = (bytes[2 * group] << 8) | bytes[2 * group + 1];
            // At most 8 groups of 4 digits and 7 colons, 39 characters, so the buffer is never
            // filled.
            used += std::snprintf(text + used, sizeof text - used, group ? ":%X" : "%X", value);
        }
    }
    return std::u16string(text, text + std::strlen(text));
}

std::uint16_t Address::Port() const {
    if (Family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return 0;
}

// Takes the port in host order; an address of another family is left unchanged.
void Address::SetPort(std::uint16_t port) {
    if (Family() == AF_INET) reinterpret_cast<sockaddr_in&>(storage).sin_port = htons(port);
    if (Family() == AF_INET6) reinterpret_cast<sockaddr_in6&>(storage).sin6_port = htons(port);
}

std::string Address::Text() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (Family() == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(storage).sin_addr, text,
                    sizeof text);
    else if (Family() == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(storage).sin6_addr, text,
                    sizeof text);
    return text;
}

// The port comes in host order, but the address must already be in network order, as in_addr holds
// it.
Address FromIpv4(in_addr address, std::uint16_t port) {
    Address result;
    auto& sin = reinterpret_cast<sockaddr_in&>(result.storage);
    sin.sin_family = AF_INET;
    sin.sin_addr = address;
    sin.sin_port = htons(port);
    result.length = sizeof sin;
    return result;
}

Address PeerOf(int fd) {
    Address result;
    // The call reads length as the room available and overwrites it with the size of the address.
    result.length = sizeof result.storage;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&result.storage), &result.length) != 0)
        return {};
    return result;
}

// On a socket bound to port 0 this is how the port the system chose is learned.
Address LocalOf(int fd) {
    Address result;
    result.length = sizeof result.storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&result.storage), &result.length) != 0)
        return {};
    return result;
}

namespace {

// getaddrinfo for one family; nullopt when the name has no address of it.
std::optional<Address> Lookup(const std::string& name, int family, int flags, int& failure) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        failure = WsaFromGai(rc);
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        // The size check keeps the copy below within storage.
        if (ai->ai_family == family && ai->ai_addrlen <= sizeof(sockaddr_storage)) {
            Address result;
            std::memcpy(&result.storage, ai->ai_addr, ai->ai_addrlen);
            result.length = ai->ai_addrlen;
            return result;
        }
    }
    failure = kWsaHostNotFound;
    return std::nullopt;
}

}  // namespace

Address ResolveHostAnyFamily(std::u16string_view host, std::uint16_t port,
                             const Resolver& resolver) {
    std::u16string_view inner = host;
    // Brackets come off only as a pair: "[::1]" becomes "::1".
    if (inner.size() >= 2 && inner.front() == u'[' && inner.back() == u']')
        inner = inner.substr(1, inner.size() - 2);
    const std::string name = EncodeUtf8(inner);
    // A colon marks an IPv6 literal, as neither a dotted quad nor a host name holds one.
    // AI_NUMERICHOST keeps the text from being looked up as a name. A NUL is excluded because
    // Lookup passes a C string, which would end there.
    if (name.find('\0') == std::string::npos && name.find(':') != std::string::npos) {
        int failure = 0;
        if (auto literal = Lookup(name, AF_INET6, AI_NUMERICHOST, failure)) {
            literal->SetPort(port);
            return *literal;
        }
        throw SocketError(kWsaHostNotFound);
    }
    if (inner.size() != host.size()) throw SocketError(kWsaHostNotFound);
    try {
        return FromIpv4(ResolveHost(host, resolver), port);
    } catch (const SocketError& error) {
        // Only "host not found" leads to the IPv6 attempt; other failures, such as a resolver that
        // gave no answer, do not show that the name lacks an IPv4 address and go to the caller
        // unchanged.
        if (error.code() != kWsaHostNotFound || IsLiteralHost(host) ||
            name.find('\0') != std::string::npos)
            throw;
        int failure = 0;
        auto six = Lookup(name, AF_INET6, 0, failure);
        // Rethrows the IPv4 error; the number Lookup put in failure is dropped.
        if (!six) throw;
        six->SetPort(port);
        return *six;
    }
}

}  // namespace net
