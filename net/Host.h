#pragma once

#include <netinet/in.h>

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

}  // namespace net
