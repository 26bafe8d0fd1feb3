// This host's interfaces: its own addresses, broadcast targets, interface names.
#include "net/Interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>

namespace net {

namespace {

// Reads the system's interface list afresh for each question and turns socket addresses into
// Address values with port 0. ForEachInterface owns that list and passes its usable entries to a
// callback; LocalAddresses collects their addresses, while IsBroadcastOrMulticast compares a
// target with each IPv4 network. A family other than IPv4 or IPv6 yields an empty Address, which
// SameHost matches with nothing.
Address FromSockaddr(const sockaddr* address) {
    Address result;
    if (address->sa_family == AF_INET) {
        std::memcpy(&result.storage, address, sizeof(sockaddr_in));
        result.length = sizeof(sockaddr_in);
    } else if (address->sa_family == AF_INET6) {
        std::memcpy(&result.storage, address, sizeof(sockaddr_in6));
        result.length = sizeof(sockaddr_in6);
    }
    result.SetPort(0);
    return result;
}

// Calls visit for every interface that is up and has an address.
template <class Visit>
void ForEachInterface(Visit visit) {
    ifaddrs* list = nullptr;
    // On failure nothing is visited, so LocalAddresses comes back empty and only the fixed
    // broadcast and multicast ranges are still recognised.
    if (::getifaddrs(&list) != 0) return;
    // An interface with several addresses appears once for each. The entries die with freeifaddrs,
    // so visit must copy what it wants to keep.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next)
        if (entry->ifa_addr && (entry->ifa_flags & IFF_UP) &&
            (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6))
            visit(*entry);
    ::freeifaddrs(list);
}

}  // namespace

std::vector<Address> LocalAddresses() {
    std::vector<Address> addresses;
    ForEachInterface(
        [&](const ifaddrs& entry) { addresses.push_back(FromSockaddr(entry.ifa_addr)); });
    return addresses;
}

bool SameHost(const Address& a, const Address& b) {
    if (a.Family() != b.Family()) return false;
    if (a.Family() == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b.storage).sin_addr.s_addr;
    if (a.Family() == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(b.storage).sin6_addr,
                           sizeof(in6_addr)) == 0;
    return false;
}

bool IsBroadcastOrMulticast(const Address& target) {
    // IPv6 has no broadcast, so the multicast prefix alone decides.
    if (target.Family() == AF_INET6)
        return IN6_IS_ADDR_MULTICAST(
            &reinterpret_cast<const sockaddr_in6&>(target.storage).sin6_addr);
    if (target.Family() != AF_INET) return false;
    const in_addr_t host =
        ntohl(reinterpret_cast<const sockaddr_in&>(target.storage).sin_addr.s_addr);
    // Both tests expect host byte order, hence the ntohl above.
    if (host == INADDR_BROADCAST || IN_MULTICAST(host)) return true;
    // The network's highest address, whether or not the interface was given
    // a broadcast address ("ip addr add" without "brd" gives none).
    bool directed = false;
    ForEachInterface([&](const ifaddrs& entry) {
        // Without IFF_BROADCAST the field behind ifa_broadaddr may hold a point-to-point peer
        // instead.
        if (entry.ifa_addr->sa_family != AF_INET || !(entry.ifa_flags & IFF_BROADCAST) ||
            !entry.ifa_netmask)
            return;
        const in_addr_t own =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr.s_addr);
        const in_addr_t mask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry.ifa_netmask)->sin_addr.s_addr);
        // A /31 or /32 has no broadcast address of its own.
        if (~mask <= 1) return;
        if ((own | ~mask) == host) directed = true;
        // A configured broadcast address may differ from the computed one; either counts.
        if (entry.ifa_broadaddr && SameHost(FromSockaddr(entry.ifa_broadaddr), target))
            directed = true;
    });
    return directed;
}

unsigned InterfaceIndex(const std::string& name) {
    return ::if_nametoindex(name.c_str());
}

}  // namespace net
