#include "net/Host.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "net/Encoding.h"
#include "net/Error.h"
#include "net/IntText.h"

namespace net {

namespace {

bool IsLocalhost(std::u16string_view host) {
    constexpr std::u16string_view kLocalhost = u"localhost";
    if (host.size() != kLocalhost.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
        char16_t c = host[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kLocalhost[i]) return false;
    }
    return true;
}

in_addr FromHostOrder(std::uint32_t address) {
    in_addr result{};
    result.s_addr = htonl(address);
    return result;
}

}  // namespace

in_addr SystemResolve(const std::string& utf8Name) {
    // getaddrinfo stops at a NUL; a name holding one would be looked up cut short.
    if (utf8Name.find('\0') != std::string::npos) throw SocketError(kWsaHostNotFound);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(utf8Name.c_str(), nullptr, &hints, &found);
    if (rc != 0) throw SocketError(WsaFromGai(rc));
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

}  // namespace net
