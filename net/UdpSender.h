#pragma once

#include <cstdint>
#include <string_view>

#include "net/Host.h"

namespace net {

// Sends text as exactly one IPv4 datagram from a fresh socket bound to the
// wildcard address; the socket is closed on every path.
// broadcast: target must be "255.255.255.255"; payload one byte per code unit, '?' above 0x7F.
// otherwise: to the resolved host with SO_BROADCAST off; payload UTF-8.
// An empty payload sends nothing. Throws Failure (SocketError, "Package zu groß.",
// "Es wurden nicht alle Bytes gesendet.").
void SendUdp(std::u16string_view text, std::uint16_t port, std::u16string_view host, bool broadcast,
             const Resolver& resolver);

}  // namespace net
