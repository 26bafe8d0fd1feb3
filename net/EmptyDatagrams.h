#pragma once

// Empty datagrams: no message, yet never lost without a word; counted per sender and second.

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/Delivery.h"
#include "net/Host.h"
#include "net/Interfaces.h"

namespace net {

// The first empty datagram of a sender is said at once; the rest within a
// second of it are only counted and said in one notice when that second ends,
// so that a burst of them costs a count each rather than a line each. One
// UDP thread's own, never shared.
class EmptyDatagrams {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{1000};
    // Senders counted at one time; one more says the counts so far at once
    // (forged sources cannot make the table grow without bound).
    static constexpr std::size_t kMaxSenders = 256;

    // An empty datagram from `from`; into out what is to be said now.
    void Saw(const sockaddr_storage& from, const std::u16string& peer, std::uint16_t localPort,
             Clock::time_point now, std::vector<ReceivedMessage>& out) {
        const Address address{from, sizeof from};
        for (Sender& sender : senders_) {
            if (SameHost(sender.from, address)) {
                ++sender.more;
                sender.from = address;  // the last one's port
                return;
            }
        }
        if (senders_.size() >= kMaxSenders) TakeDue(now, localPort, true, out);
        senders_.push_back({address, peer, now, 0});
        ReceivedMessage& message = out.emplace_back();
        message.kind = ReceivedMessage::Kind::Empty;
        message.from = from;
        message.peer = peer;
        message.localPort = localPort;
        message.lost = 1;
    }

    // The counts of the seconds that have ended (all of them with all) into
    // out; their senders start afresh.
    void TakeDue(Clock::time_point now, std::uint16_t localPort, bool all,
                 std::vector<ReceivedMessage>& out) {
        std::erase_if(senders_, [&](const Sender& sender) {
            if (!all && now - sender.start < kInterval) return false;
            if (sender.more != 0) {
                ReceivedMessage& message = out.emplace_back();
                message.kind = ReceivedMessage::Kind::EmptyMore;
                message.from = sender.from.storage;
                message.peer = sender.peer;
                message.localPort = localPort;
                message.lost = sender.more;
            }
            return true;
        });
    }

    bool Empty() const { return senders_.empty(); }

    // Milliseconds until the next count is due, at most limitMs.
    int MsUntilDue(Clock::time_point now, int limitMs) const {
        int ms = limitMs;
        for (const Sender& sender : senders_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(sender.start + kInterval - now);
            ms = std::min(ms, static_cast<int>(std::max<long long>(left.count(), 0)) + 1);
        }
        return ms;
    }

  private:
    struct Sender {
        Address from;
        std::u16string peer;
        Clock::time_point start;
        std::uint64_t more = 0;
    };
    std::vector<Sender> senders_;
};

}  // namespace net
