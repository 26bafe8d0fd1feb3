// The way back to the peer of a TCP connection.
#include "net/ReplyChannel.h"

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace net {

// Hands out connection ids and guards a borrowed descriptor that several threads may write to or
// end. Write, Close and End take the same mutex, and a descriptor of -1 means that the channel is
// finished. The channel never closes the socket itself: its owner must call Close first, so that
// no write reaches a descriptor number the system has reused.
std::uint64_t NewConnectionId() {
    static std::atomic<std::uint64_t> next{1};
    // Relaxed order is enough, as only the uniqueness of the number matters. The first id is 1.
    return next.fetch_add(1, std::memory_order_relaxed);
}

ReplyChannel::Result ReplyChannel::Write(std::string_view bytes) {
    constexpr std::chrono::milliseconds kRoomWait{200};
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return Result::Closed;
    // One deadline covers the whole call, however many partial sends it takes. The lock is held
    // throughout, so Close and End may have to wait for it too.
    const auto deadline = std::chrono::steady_clock::now() + kRoomWait;
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as none. Part of
            // the bytes may already have gone out when Blocked is returned.
            if (left.count() <= 0) return Result::Blocked;
            // The result of poll is not needed: the next send finds room, reports the error or
            // comes back here to check the deadline.
            pollfd one{fd_, POLLOUT, 0};
            ::poll(&one, 1, static_cast<int>(left.count()));
            continue;
        }
        return Result::Failed;
    }
    return Result::Sent;
}

void ReplyChannel::Close() {
    std::lock_guard lock(mutex_);
    // Leaves ended_ alone, so Ended tells an End from this side apart from a plain close.
    fd_ = -1;
}

bool ReplyChannel::End(Ending how) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return false;
    if (how == Ending::Reset) {
        // The connection's thread closes the socket; with this linger its
        // close aborts the connection. Shutting down only the reading side
        // wakes that thread without sending a FIN first.
        const linger abort{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::shutdown(fd_, SHUT_RD);
    } else {
        ::shutdown(fd_, SHUT_RDWR);
    }
    // Later writes now get Closed and a second End returns false, while the descriptor itself
    // stays open for its owner to close.
    fd_ = -1;
    ended_.store(true, std::memory_order_release);
    return true;
}

std::string WriteFailureReason(ReplyChannel::Result result, int code) {
    switch (result) {
        case ReplyChannel::Result::Sent:
            break;
        case ReplyChannel::Result::Closed:
            return "the connection has ended";
        case ReplyChannel::Result::Blocked:
            return "the peer is not reading";
        case ReplyChannel::Result::Failed:
            return std::strerror(code);
    }
    return {};
}

}  // namespace net
