#pragma once

// What a TCP listener's accept thread did not take, counted and said: the
// connections it closed at once and the attempts the system dropped.

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "net/Delivery.h"
#include "net/Host.h"
#include "net/ListenerCore.h"
#include "net/Listeners.h"

namespace net {

// Connection attempts the system dropped for a full listen queue on this
// socket, counted since it was opened; nullopt where the system cannot say.
inline std::optional<std::uint32_t> ListenDropsNow(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length < sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1))
        return std::nullopt;
    return info[SK_MEMINFO_DROPS];
}

// What an accept thread did not take, said at most once a second while it
// goes on: the connections it closed at once (at the cap, or out of
// descriptors), each kind with the last one's address, and the attempts the
// system dropped for a full listen queue.
class Untaken {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{1000};

    explicit Untaken(int listening) : listening_(listening) {
        if (auto drops = ListenDropsNow(listening)) seenDrops_ = *drops;
    }

    void Closed(const sockaddr_storage& from, std::size_t cap) {
        Kind& kind = cap != 0 ? atCap_ : noDescriptors_;
        ++kind.count;
        kind.from = from;
        kind.cap = cap;
    }
    // Milliseconds until the next look: a report due, or the drop counter.
    int NextLookMs() const {
        if (atCap_.count == 0 && noDescriptors_.count == 0)
            return static_cast<int>(kInterval.count());
        if (!reported_) return 0;
        const auto left = *reported_ + kInterval - Clock::now();
        return std::max(
            0,
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) +
                1);
    }
    // Hands on what is due (everything, at the end).
    void Report(Session& session, std::uint16_t localPort, bool last) {
        const auto now = Clock::now();
        if (!last && reported_ && now - *reported_ < kInterval) return;
        std::vector<ReceivedMessage> messages;
        for (Kind* kind : {&atCap_, &noDescriptors_}) {
            if (kind->count == 0) continue;
            ReceivedMessage& message = messages.emplace_back();
            message.kind = ReceivedMessage::Kind::NotTaken;
            message.from = kind->from;
            message.peer = PeerAddressText(kind->from);
            message.localPort = localPort;
            message.lost = std::exchange(kind->count, 0);
            message.size = kind->cap;
        }
        if (auto drops = ListenDropsNow(listening_)) {
            if (const std::uint32_t fresh = *drops - seenDrops_; fresh != 0) {
                ReceivedMessage& message = messages.emplace_back();
                message.kind = ReceivedMessage::Kind::ListenDrops;
                message.localPort = localPort;
                message.lost = fresh;
                message.size = TcpListener::kBacklog;
            }
            seenDrops_ = *drops;
        }
        if (messages.empty()) return;
        reported_ = now;
        session.DeliverAtStop(messages);
    }

  private:
    struct Kind {
        std::uint64_t count = 0;
        sockaddr_storage from{};
        std::size_t cap = 0;
    };
    const int listening_;
    Kind atCap_;
    Kind noDescriptors_;
    std::uint32_t seenDrops_ = 0;
    std::optional<Clock::time_point> reported_;
};

}  // namespace net
