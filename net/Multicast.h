#pragma once

// Multicast groups on a listening socket, and a watch on this host's interfaces.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/Host.h"
#include "net/Socket.h"

namespace net {

// Whether the address is an IPv4 (224.0.0.0/4) or IPv6 (ff00::/8) group.
bool IsMulticast(const Address& address);

// A group address as typed: an IPv4 or IPv6 literal (brackets allowed) that is
// multicast; nullopt for anything else (names are not looked up).
std::optional<Address> ParseGroup(std::u16string_view text);

// Joins the group on fd, a datagram socket of the group's family, on the
// interface of that index (0: the one the route to the group names).
// Throws SocketError with the system's refusal.
void JoinGroup(int fd, const Address& group, unsigned interfaceIndex);
// Leaves it; whatever the system says (already gone with its interface) is ignored.
void LeaveGroup(int fd, const Address& group, unsigned interfaceIndex) noexcept;

// An interface by name as it stands now: its index (0: there is none) and
// whether it is up.
struct InterfaceState {
    unsigned index = 0;
    bool up = false;
};
InterfaceState InterfaceStateOf(const std::string& name);
// The names of this host's interfaces, in the system's order.
std::vector<std::string> InterfaceNames();

// Calls changed on a thread of its own whenever the kernel says an interface
// went up, down, came or went (rtnetlink, RTMGRP_LINK), and once more after
// messages were lost, so that nothing is missed.
class LinkWatch {
  public:
    explicit LinkWatch(std::function<void()> changed) : changed_(std::move(changed)) {}
    ~LinkWatch() { Stop(); }
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // Throws SocketError when the kernel gives no such socket. Does nothing when running.
    void Start();
    // Ends the thread; changed is not called once this returns.
    void Stop();
    bool Running() const { return thread_.joinable(); }

  private:
    void Watch();

    std::function<void()> changed_;
    Socket netlink_;
    Socket stop_;
    std::thread thread_;
};

}  // namespace net
