#pragma once

// The multicast groups the UDP listener has joined: joined on the socket of
// the group's family, left at a stop, joined again when their interface comes back.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Log.h"
#include "net/Host.h"
#include "net/Multicast.h"

namespace engine {

class Groups {
  public:
    struct Membership {
        net::Address group;
        std::string interfaceName;  // empty: the interface the route to the group names
        unsigned index = 0;         // the interface's index when it was joined
        bool up = true;             // false while its interface is down or gone
    };

    explicit Groups(Log& log);
    ~Groups();
    Groups(const Groups&) = delete;
    Groups& operator=(const Groups&) = delete;

    // The listener's sockets to join on; -1 where none.
    void SetSockets(int ipv4, int ipv6);
    // Joins the group (an address as typed) on the interface named, with a
    // line that says so; on failure the line says why, and so does the
    // reason returned.
    std::optional<std::u16string> Join(std::u16string_view group, const std::string& interfaceName);
    // Leaves every group, a line each (before the sockets close).
    void LeaveAll();
    std::vector<Membership> Joined() const;

    // The interfaces changed: a group whose interface went down or away is
    // left, and joined again once it is back. On the watch's thread; tests call it too.
    void LinkChanged();

  private:
    int SocketOf(int family) const { return family == AF_INET6 ? socket6_ : socket4_; }
    void Say(NoteKind kind, const Membership& membership, std::u16string why = {});

    Log& log_;
    mutable std::mutex mutex_;
    int socket4_ = -1;
    int socket6_ = -1;
    std::vector<Membership> joined_;
    net::LinkWatch watch_;
};

// "239.1.2.3 on eth0": a membership as the window lists it.
std::u16string MembershipText(const Groups::Membership& membership);

}  // namespace engine
