// Multicast groups on a listening socket, and a watch on this host's interfaces.
#include "net/Multicast.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/Error.h"
#include "net/Wait.h"

namespace net {

// Tests addresses for multicast, turns typed literals into groups, changes group membership on a
// caller's socket, looks up interfaces, and runs a thread that tells of link changes. Parsing,
// joining and leaving share the same multicast test, so no other address reaches setsockopt.
// LinkWatch shares its two descriptors with its thread without a lock: Start fills them before the
// thread exists, and Stop closes them after it has joined. The callback carries no details, so its
// receiver has to look at the interfaces itself.
bool IsMulticast(const Address& address) {
    if (address.Family() == AF_INET)
        return IN_MULTICAST(
            ntohl(reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr.s_addr));
    if (address.Family() == AF_INET6)
        return IN6_IS_ADDR_MULTICAST(
            &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr);
    return false;
}

std::optional<Address> ParseGroup(std::u16string_view text) {
    std::string ascii;
    for (const char16_t c : text) {
        // Without this check the cast below would keep only the low byte, and U+0132 would pass as
        // the digit 2 (0x32).
        if (c > 0x7F) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    if (ascii.size() > 2 && ascii.front() == '[' && ascii.back() == ']')
        ascii = ascii.substr(1, ascii.size() - 2);
    Address address;
    auto& v4 = reinterpret_cast<sockaddr_in&>(address.storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    // Both references view the same storage, and inet_pton fills in only the address bytes, so
    // each branch sets family and length itself; IsMulticast below depends on that family.
    if (::inet_pton(AF_INET, ascii.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        address.length = sizeof v4;
    } else if (::inet_pton(AF_INET6, ascii.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        address.length = sizeof v6;
    } else {
        return std::nullopt;
    }
    if (!IsMulticast(address)) return std::nullopt;
    return address;
}

namespace {

// setsockopt with the membership request of the group's family.
int Membership(int fd, const Address& group, unsigned index, bool join) {
    if (group.Family() == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(group.storage).sin_addr;
        request.imr_ifindex = static_cast<int>(index);
        return ::setsockopt(fd, IPPROTO_IP, join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                            sizeof request);
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(group.storage).sin6_addr;
    request.ipv6mr_interface = index;
    return ::setsockopt(fd, IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP, &request,
                        sizeof request);
}

}  // namespace

void JoinGroup(int fd, const Address& group, unsigned interfaceIndex) {
    // Membership takes whatever is not AF_INET for IPv6, so this check also keeps other families
    // out of that branch.
    if (!IsMulticast(group)) ThrowErrno(EINVAL);
    if (Membership(fd, group, interfaceIndex, true) != 0) ThrowErrno(errno);
}

void LeaveGroup(int fd, const Address& group, unsigned interfaceIndex) noexcept {
    if (IsMulticast(group)) Membership(fd, group, interfaceIndex, false);
}

InterfaceState InterfaceStateOf(const std::string& name) {
    InterfaceState state;
    // IFNAMSIZ counts the terminating NUL. A shorter name leaves at least one zero byte in the
    // cleared ifr_name after the memcpy below.
    if (name.empty() || name.size() >= IFNAMSIZ) return state;
    state.index = ::if_nametoindex(name.c_str());
    if (state.index == 0) return state;
    // The ioctl needs some socket to go through, and this one is never bound. If it cannot be
    // opened or the query fails, the index stays set and up stays false.
    const Socket probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    if (probe && ::ioctl(probe.get(), SIOCGIFFLAGS, &request) == 0)
        state.up = (request.ifr_flags & IFF_UP) != 0;
    return state;
}

std::vector<std::string> InterfaceNames() {
    std::vector<std::string> names;
    struct if_nameindex* list = ::if_nameindex();
    if (!list) return names;
    // The list ends with an entry whose index is 0, not with a null pointer.
    for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
        names.emplace_back(entry->if_name);
    ::if_freenameindex(list);
    return names;
}

void LinkWatch::Start() {
    // Assigning to a thread that is still joinable would terminate the program.
    if (Running()) return;
    // Kept local until bind and MakeEvent are done, so that a throw closes it and leaves the watch
    // not running.
    Socket netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!netlink) ThrowErrno(errno);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    self.nl_groups = RTMGRP_LINK;
    if (::bind(netlink.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
        ThrowErrno(errno);
    stop_ = MakeEvent();
    netlink_ = std::move(netlink);
    thread_ = std::thread([this] { Watch(); });
}

void LinkWatch::Stop() {
    if (!Running()) return;
    RaiseEvent(stop_.get());
    // The join comes before the resets, or Watch could wait on a closed descriptor. The callback
    // must not call Stop, since the thread would then join itself.
    thread_.join();
    netlink_.reset();
    stop_.reset();
}

void LinkWatch::Watch() {
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        try {
            WaitFor(netlink_.get(), POLLIN, CancelSet{stop_.get()}, std::nullopt);
        } catch (const Cancelled&) {
            return;
        } catch (...) {
            return;
        }
        // Every message waiting is read before one look at the interfaces.
        bool any = false;
        for (;;) {
            // The bytes are never parsed; only their arrival counts. Ten queued messages lead to
            // one call of changed_, and the non-blocking socket ends the loop once it is empty.
            const ssize_t n = ::recv(netlink_.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                any = true;
                continue;
            }
            // ENOBUFS: messages were lost; the look below covers them.
            if (n < 0 && errno == ENOBUFS) {
                any = true;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        if (!any) continue;
        try {
            changed_();
        } catch (...) {
            // Out of memory: the next change looks again.
        }
    }
}

}  // namespace net
