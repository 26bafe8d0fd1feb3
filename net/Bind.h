#pragma once

// Sockets bound to this host's any-address, for listening and for sending.

#include <cstdint>

#include "net/Socket.h"

namespace net {

// Whether the host can create IPv6 sockets.
bool HostSupportsIpv6();

struct BindOptions {
    bool reuseAddress = false;  // SO_REUSEADDR before the bind
    bool ipv6Only = true;       // IPV6_V6ONLY on an IPv6 socket
};

// A close-on-exec socket of family and type bound to the family's any-address
// and port (0: the system picks one); throws SocketError on any refusal.
Socket OpenBound(int family, int type, std::uint16_t port, BindOptions options = {});

}  // namespace net
