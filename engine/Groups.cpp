// The multicast groups the UDP listener has joined, left at a stop and joined
// again when their interface comes back.
#include "engine/Groups.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/Wording.h"
#include "net/Error.h"

namespace engine {

namespace {

std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string InterfaceText(const std::string& name) {
    return name.empty() ? std::u16string(wording::kRoutedInterface) : Ascii(name);
}

// The system's refusal in words: the error table's, else the system's own
// (an errno the table does not know stays as it is, such as ENODEV).
std::u16string Reason(const net::SocketError& failure, bool interfaceNamed) {
    const int code = failure.code();
    const std::string_view reason = net::WsaReason(code);
    if (!reason.empty()) return Ascii(std::string(reason));
    if (code == ENODEV && !interfaceNamed) return std::u16string(wording::kNoRouteToGroup);
    if (code > 0 && code < 10000) {
        std::string text = std::strerror(code);
        if (!text.empty()) text[0] = static_cast<char>(std::tolower(text[0]));
        return Ascii(text);
    }
    return u"socket error " + wording::Number(static_cast<std::uint64_t>(code));
}

}  // namespace

std::u16string MembershipText(const Groups::Membership& membership) {
    return Ascii(membership.group.Text()) + u" on " + InterfaceText(membership.interfaceName);
}

Groups::Groups(Log& log) : log_(log), watch_([this] { LinkChanged(); }) {}

Groups::~Groups() {
    LeaveAll();
}

void Groups::SetSockets(int ipv4, int ipv6) {
    std::lock_guard lock(mutex_);
    socket4_ = ipv4;
    socket6_ = ipv6;
}

void Groups::Say(NoteKind kind, const Membership& membership, std::u16string why) {
    std::vector<std::u16string> args{Ascii(membership.group.Text()),
                                     InterfaceText(membership.interfaceName)};
    if (!why.empty()) args.push_back(std::move(why));
    log_.Note(kind, std::move(args));
}

std::optional<std::u16string> Groups::Join(std::u16string_view group,
                                           const std::string& interfaceName) {
    Membership membership;
    membership.interfaceName = interfaceName;
    const auto refuse = [&](std::u16string why) {
        log_.Note(NoteKind::GroupNotJoined,
                  {std::u16string(group), InterfaceText(interfaceName), why});
        return why;
    };
    const std::optional<net::Address> address = net::ParseGroup(group);
    if (!address) return refuse(std::u16string(wording::kNotAGroup));
    membership.group = *address;
    if (!interfaceName.empty()) {
        membership.index = net::InterfaceStateOf(interfaceName).index;
        if (membership.index == 0) return refuse(std::u16string(wording::kNoSuchInterface));
    }
    {
        std::lock_guard lock(mutex_);
        const int fd = SocketOf(address->Family());
        if (fd < 0)
            return refuse(std::u16string(socket4_ < 0 && socket6_ < 0
                                             ? wording::kNotListening
                                             : wording::kNoSocketOfFamily));
        for (const Membership& other : joined_)
            if (other.interfaceName == interfaceName && other.group.Text() == address->Text())
                return refuse(std::u16string(wording::kAlreadyJoined));
        try {
            net::JoinGroup(fd, *address, membership.index);
        } catch (const net::SocketError& failure) {
            return refuse(Reason(failure, !interfaceName.empty()));
        }
        joined_.push_back(membership);
    }
    Say(NoteKind::GroupJoined, membership);
    // Only a named interface can be watched for; without a watch a group
    // stays joined as long as the system keeps it.
    if (!interfaceName.empty()) {
        try {
            watch_.Start();
        } catch (const net::SocketError&) {
        }
    }
    return std::nullopt;
}

void Groups::LeaveAll() {
    std::vector<Membership> left;
    {
        std::lock_guard lock(mutex_);
        for (const Membership& membership : joined_)
            if (membership.up)
                net::LeaveGroup(SocketOf(membership.group.Family()), membership.group,
                                membership.index);
        left = std::exchange(joined_, {});
    }
    // Outside the lock: the watch's thread may be waiting for it.
    watch_.Stop();
    for (const Membership& membership : left) Say(NoteKind::GroupLeft, membership);
}

std::vector<Groups::Membership> Groups::Joined() const {
    std::lock_guard lock(mutex_);
    return joined_;
}

void Groups::LinkChanged() {
    std::lock_guard lock(mutex_);
    for (Membership& membership : joined_) {
        if (membership.interfaceName.empty()) continue;
        const net::InterfaceState now = net::InterfaceStateOf(membership.interfaceName);
        const int fd = SocketOf(membership.group.Family());
        // Gone and made anew under the same name counts as down and back.
        if (membership.up && (!now.up || now.index != membership.index)) {
            net::LeaveGroup(fd, membership.group, membership.index);
            membership.up = false;
            Say(NoteKind::GroupInterfaceDown, membership);
        }
        if (membership.up || !now.up) continue;
        try {
            net::JoinGroup(fd, membership.group, now.index);
        } catch (const net::SocketError& failure) {
            // Still joined where the system kept the group through the outage.
            if (failure.code() != net::WsaFromErrno(EADDRINUSE)) {
                Say(NoteKind::GroupNotJoined, membership, Reason(failure, true));
                continue;
            }
        }
        membership.index = now.index;
        membership.up = true;
        Say(NoteKind::GroupRejoined, membership);
    }
}

}  // namespace engine
