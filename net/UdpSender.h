#pragma once

// One datagram to a target, from a fresh socket or a listening one.

#include <cstdint>
#include <string>
#include <string_view>

#include "net/Host.h"

namespace net {

// Sends text as exactly one IPv4 datagram from a fresh socket bound to the
// wildcard address; the socket is closed on every path.
// broadcast: target must be "255.255.255.255"; payload one byte per code unit, '?' above 0x7F.
// otherwise: to the resolved host with SO_BROADCAST off; payload UTF-8.
// An empty payload goes out as a datagram of no bytes. Throws Failure (SocketError, "Package zu
// groß.", "Es wurden nicht alle Bytes gesendet."). fromSocket, when given, is an open IPv4 datagram
// socket (a listening one) to send from instead: SO_BROADCAST is set as a fresh socket would have
// it for this one send and restored afterwards; the socket stays open and unconnected.
void SendUdp(std::u16string_view text, std::uint16_t port, std::u16string_view host, bool broadcast,
             const Resolver& resolver, int fromSocket = -1);

// What the command line asks of a datagram beyond the window's send.
struct UdpSendChoices {
    // SO_BROADCAST on for a send to one host too, so that a directed broadcast
    // (such as 192.0.2.255) goes out.
    bool mayBroadcast = false;
    // Out of this interface (IP_PKTINFO), needing no route; 0: as routed.
    unsigned interfaceIndex = 0;
    // A fresh socket is bound to this local port; -1: any.
    int localPort = -1;
};

// As SendUdp, to an address already resolved, of either family; fromSocket
// must then be of the target's family.
void SendUdpTo(std::u16string_view text, const Address& target, bool broadcast, int fromSocket = -1,
               const UdpSendChoices& choices = {});

// As SendUdpTo, with the payload's bytes as they are.
void SendUdpBytesTo(std::string_view payload, const Address& target, bool broadcast,
                    int fromSocket = -1, const UdpSendChoices& choices = {});

// The bytes SendUdp puts on the wire for text.
std::string UdpPayload(std::u16string_view text, bool broadcast);

}  // namespace net
