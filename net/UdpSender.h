#pragma once

// One datagram to a target, from a fresh socket or a listening one.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Host.h"

namespace net {

// What the command line asks of a datagram beyond the window's send.
struct UdpSendChoices {
    // SO_BROADCAST on for a send to one host too, so that a directed broadcast
    // (such as 192.0.2.255) goes out.
    bool mayBroadcast = false;
    // Out of this interface (IP_PKTINFO), needing no route; 0: as routed.
    unsigned interfaceIndex = 0;
    // A fresh socket is bound to this local port; -1: any.
    int localPort = -1;
    // How many hops the datagram may take: IP_TTL / IPV6_UNICAST_HOPS to one
    // host, IP_MULTICAST_TTL / IPV6_MULTICAST_HOPS to a group; -1: the
    // system's to one host, kMulticastTtl to a group.
    int ttl = -1;
    // A datagram to a group is looped back to this host's own members too.
    bool multicastLoop = false;
};

// A datagram to a group stays on the local network unless asked otherwise.
inline constexpr int kMulticastTtl = 1;

// Sends payload as exactly one datagram to target, of either family, from a
// fresh socket bound to the wildcard address; the socket is closed on every
// path. broadcast: SO_BROADCAST on (the target is the broadcast address);
// otherwise off, so that a broadcast address typed as the target is refused.
// An empty payload goes out as a datagram of no bytes. Throws Failure
// (SocketError, "Package zu groß.", "Es wurden nicht alle Bytes gesendet.").
// fromSocket, when given, is an open datagram socket of the target's family (a
// listening one) to send from instead: SO_BROADCAST is set as a fresh socket
// would have it for this one send and restored afterwards; the socket stays
// open and unconnected.
void SendUdpBytesTo(std::string_view payload, const Address& target, bool broadcast,
                    int fromSocket = -1, const UdpSendChoices& choices = {});

// The bytes a text goes out as: in broadcast mode one byte per code unit, '?'
// above 0x7F; otherwise UTF-8.
std::string UdpPayload(std::u16string_view text, bool broadcast);

}  // namespace net
