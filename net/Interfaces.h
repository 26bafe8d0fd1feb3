#pragma once

// This host's interfaces: its own addresses, broadcast targets, interface names.

#include <string>
#include <vector>

#include "net/Host.h"

namespace net {

// Every address of this host's interfaces that are up (loopback included);
// the ports are 0.
std::vector<Address> LocalAddresses();

// Whether two addresses name the same host (ports aside).
bool SameHost(const Address& a, const Address& b);

// Whether a datagram to this address may reach many hosts: 255.255.255.255,
// the broadcast address of one of this host's IPv4 networks, or multicast.
bool IsBroadcastOrMulticast(const Address& target);

// The index of the interface of that name; 0 when there is none.
unsigned InterfaceIndex(const std::string& name);

}  // namespace net
