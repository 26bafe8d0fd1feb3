// UDP receiving: one thread per socket reads bursts of datagrams, hands them
// on in order and reports what the system dropped.
#include <time.h>
// After time.h: it needs timespec.
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/EmptyDatagrams.h"
#include "net/Error.h"
#include "net/HandOff.h"
#include "net/Host.h"
#include "net/Interfaces.h"
#include "net/ListenerCore.h"
#include "net/Listeners.h"

namespace net {

namespace {

constexpr int kUdpPollMs = 1000;
// Lost datagrams are reported at most this often while the loss goes on.
constexpr std::chrono::milliseconds kLossReportInterval{1000};

// Datagrams the system has dropped on this socket for a full receive queue,
// counted since the socket was opened; nullopt where the system cannot say.
std::optional<std::uint32_t> DropsNow(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length < sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1)) {
        return std::nullopt;
    }
    return info[SK_MEMINFO_DROPS];
}

// Reports drops at most once per interval, each report with the number lost
// since the one before. The kernel's counter is 32 bits and wraps.
class LossReporter {
  public:
    using Clock = std::chrono::steady_clock;

    // The counter as seen now (with a datagram, or polled).
    void Saw(std::uint32_t drops) {
        const std::uint32_t fresh = drops - seen_;
        seen_ = drops;
        unreported_ += fresh;
    }
    // A loss waits to be reported and its time has come.
    bool Due() const {
        return unreported_ != 0 && (!reported_ || Clock::now() - *reported_ >= kLossReportInterval);
    }
    // Hands on the loss when one is due; returns how long until the next look
    // is needed (at most the poll interval).
    int Report(Session& session, HandOff& handOff, std::uint16_t localPort, int pollMs) {
        if (unreported_ == 0) return pollMs;
        const auto now = Clock::now();
        if (reported_ && now - *reported_ < kLossReportInterval) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                *reported_ + kLossReportInterval - now);
            return std::clamp(static_cast<int>(wait.count()) + 1, 1, pollMs);
        }
        if (session.Stopping()) return pollMs;  // said at the end
        ReceivedMessage message;
        message.kind = ReceivedMessage::Kind::Lost;
        message.localPort = localPort;
        message.lost = unreported_;
        handOff.PassOne(std::move(message));
        unreported_ = 0;
        reported_ = now;
        return pollMs;
    }

    // The loss not yet reported, at the end, whatever the interval.
    std::optional<std::uint64_t> TakeUnreported() {
        if (unreported_ == 0) return std::nullopt;
        return std::exchange(unreported_, 0);
    }

  private:
    std::uint32_t seen_ = 0;
    std::uint64_t unreported_ = 0;
    std::optional<Clock::time_point> reported_;
};

// Datagrams taken with one system call while a burst waits in the queue: on a
// busy machine the call itself costs more than logging what it brings.
constexpr unsigned kDatagramBatch = 64;

// The sender's address as text, made once for a run of datagrams from the
// same sender (the port does not appear in it).
class PeerTextCache {
  public:
    const std::u16string& Text(const sockaddr_storage& from) {
        if (!valid_ || !SameHost(Address{from, sizeof from}, Address{last_, sizeof last_})) {
            text_ = PeerAddressText(from);
            last_ = from;
            valid_ = true;
        }
        return text_;
    }

  private:
    bool valid_ = false;
    sockaddr_storage last_{};
    std::u16string text_;
};

// The socket's error queue (filled only where IP_RECVERR was asked for): each
// port unreachable is handed on with the address the datagram went to.
// Read to its end, or poll would keep reporting it.
void ReportUnreachable(HandOff& handOff, int fd, std::uint16_t localPort) {
    for (;;) {
        sockaddr_storage offender{};
        char data[64];
        iovec io{data, sizeof data};
        alignas(cmsghdr) char control[512];
        msghdr header{};
        header.msg_name = &offender;
        header.msg_namelen = sizeof offender;
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        if (::recvmsg(fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
            const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
            if (!v4 && !v6) continue;
            sock_extended_err error;
            std::memcpy(&error, CMSG_DATA(c), sizeof error);
            if (error.ee_errno != ECONNREFUSED) continue;
            ReceivedMessage message;
            message.kind = ReceivedMessage::Kind::Unreachable;
            message.from = offender;
            message.peer = PeerAddressText(offender);
            message.localPort = localPort;
            handOff.PassOne(std::move(message));
        }
    }
}

// At a stop, what the queue already holds is logged, for at most
// kDrainBound; what is left then is counted without being copied, until the
// queue is empty or for at most kCountBound more (a flood that goes on is not
// waited out, and is said to have gone on).
constexpr std::chrono::milliseconds kDrainBound{250};
constexpr std::chrono::milliseconds kCountBound{500};
constexpr unsigned kCountBatch = 256;

// Takes up to kCountBatch datagrams off the queue, copying none of their
// bytes; -1 with errno when none was there.
int DiscardBurst(int fd) {
    static thread_local std::vector<mmsghdr> headers(kCountBatch);
    for (mmsghdr& header : headers) header = mmsghdr{};
    return ::recvmmsg(fd, headers.data(), kCountBatch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
}

template <class ReadBurst, class Take>
void DrainAtStop(Session& session, HandOff& handOff, int fd, std::uint16_t localPort,
                 ReadBurst& readBurst, Take& take, LossReporter& loss, EmptyDatagrams& empties) {
    using Clock = std::chrono::steady_clock;
    const auto drainBy = Clock::now() + kDrainBound;
    // What waits to be logged is logged for as long, the rest counted.
    handOff.BeginStop(drainBy);
    bool empty = false;
    while (!empty && Clock::now() < drainBy) {
        const int count = readBurst();
        if (count < 0)
            empty = errno != EINTR;
        else
            take(count);
    }
    std::uint64_t unread = 0;
    const auto countBy = Clock::now() + kCountBound;
    while (!empty && Clock::now() < countBy) {
        const int count = DiscardBurst(fd);
        if (count < 0)
            empty = errno != EINTR;
        else
            unread += static_cast<std::uint64_t>(count);
    }
    unread += handOff.Finish();
    if (auto drops = DropsNow(fd)) loss.Saw(*drops);
    std::vector<ReceivedMessage> last;
    empties.TakeDue(Clock::now(), localPort, true, last);
    if (auto lost = loss.TakeUnreported()) {
        ReceivedMessage& message = last.emplace_back();
        message.kind = ReceivedMessage::Kind::Lost;
        message.localPort = localPort;
        message.lost = *lost;
    }
    if (unread != 0) {
        ReceivedMessage& message = last.emplace_back();
        message.kind = ReceivedMessage::Kind::Unread;
        message.localPort = localPort;
        message.lost = unread;
        message.size = empty ? 0 : 1;  // 1: more were still arriving
    }
    if (!last.empty()) session.DeliverAtStop(last);
}

void ReceiveDatagrams(Session& session, int fd) {
    constexpr std::size_t kBuffer = UdpListener::kBufferSize;
    struct Slot {
        sockaddr_storage from;
        iovec io;
    };
    // First in, last out: what it still holds is handed on before the rest goes.
    HandOff handOff(session);
    std::vector<char> buffers(kDatagramBatch * kBuffer);
    std::vector<Slot> slots(kDatagramBatch);
    std::vector<mmsghdr> headers(kDatagramBatch);
    Burst batch;
    const std::uint16_t localPort = LocalOf(fd).Port();
    PeerTextCache peers;
    LossReporter loss;
    EmptyDatagrams empties;
    if (auto drops = DropsNow(fd)) loss.Saw(*drops);
    int nextLookMs = kUdpPollMs;
    // Headers the last call filled in and that need setting up again.
    unsigned used = kDatagramBatch;
    // Up to a burst, without waiting; -1 with errno when none came.
    const auto readBurst = [&]() -> int {
        for (unsigned i = 0; i < used; ++i) {
            Slot& slot = slots[i];
            slot.io = {buffers.data() + i * kBuffer, kBuffer};
            msghdr& header = headers[i].msg_hdr;
            header = msghdr{};
            header.msg_name = &slot.from;
            header.msg_namelen = sizeof slot.from;
            header.msg_iov = &slot.io;
            header.msg_iovlen = 1;
            headers[i].msg_len = 0;
        }
        // MSG_TRUNC reports each datagram's full size, so an oversized one is
        // recognised and reported by its size rather than logged cut short.
        const int count =
            ::recvmmsg(fd, headers.data(), kDatagramBatch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
        used = count < 0 ? 0 : static_cast<unsigned>(count);
        return count;
    };
    // A burst that was read is handed on even once the stop has come: the
    // datagrams were ours before it. busy: the read filled its batch.
    bool busy = false;
    const auto handOn = [&] { handOff.Pass(batch, busy); };
    // Reads since the drop counter was last looked at.
    unsigned sinceDropLook = 0;
    const auto take = [&](int count) {
        busy = count == static_cast<int>(kDatagramBatch);
        // The system drops only while the queue is full, which a full read
        // shows: the counter is looked at then (and now and again), and a
        // loss is logged before the datagrams read after it was seen. (A
        // counter on every datagram costs a flood's reading a tenth.)
        if (busy || ++sinceDropLook >= kDatagramBatch) {
            sinceDropLook = 0;
            if (auto drops = DropsNow(fd)) loss.Saw(*drops);
        }
        if (loss.Due()) loss.Report(session, handOff, localPort, kUdpPollMs);
        for (int i = 0; i < count; ++i) {
            const msghdr& header = headers[i].msg_hdr;
            const std::size_t n = headers[i].msg_len;
            const Slot& slot = slots[static_cast<std::size_t>(i)];
            if (n == 0) {
                // No message, and no peer: but said, counted when they come in a burst.
                empties.Saw(slot.from, peers.Text(slot.from), localPort,
                            std::chrono::steady_clock::now(), batch.messages);
                continue;
            }
            ReceivedMessage message;
            if (n > kBuffer || (header.msg_flags & MSG_TRUNC)) {
                // Too large to log whole: its sender and size are logged instead.
                message.kind = ReceivedMessage::Kind::Oversized;
                message.peer = peers.Text(slot.from);
                message.from = slot.from;
                message.localPort = localPort;
                message.size = n;
                batch.messages.push_back(std::move(message));
                continue;
            }
            message.kind = ReceivedMessage::Kind::Udp;
            message.from = slot.from;
            message.localPort = localPort;
            message.replySocket = fd;
            batch.AddDatagram(std::move(message), static_cast<const char*>(slot.io.iov_base), n);
        }
        if (!empties.Empty())
            empties.TakeDue(std::chrono::steady_clock::now(), localPort, false, batch.messages);
        handOn();
    };
    while (!session.Stopping()) {
        const int count = readBurst();
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The queue is empty: whatever was dropped is counted by now.
                if (auto drops = DropsNow(fd)) loss.Saw(*drops);
                nextLookMs = loss.Report(session, handOff, localPort, kUdpPollMs);
                if (!empties.Empty()) {
                    const auto now = std::chrono::steady_clock::now();
                    std::vector<ReceivedMessage> due;
                    empties.TakeDue(now, localPort, false, due);
                    handOff.Pass(due);
                    nextLookMs = empties.MsUntilDue(now, nextLookMs);
                }
                session.WaitReadable(fd, nextLookMs);
            } else if (errno != EINTR) {
                ReportUnreachable(handOff, fd, localPort);
            }
            continue;
        }
        take(count);
    }
    DrainAtStop(session, handOff, fd, localPort, readBurst, take, loss, empties);
}
}  // namespace

void UdpListener::SetBroadcastEnabled(bool enabled) {
    broadcast_ = enabled;
    int value = enabled ? 1 : 0;
    for (const Socket& socket : core_->Sockets()) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    }
}

void UdpListener::Start() {
    const int broadcast = broadcast_ ? 1 : 0;
    const int receiveQueue = receiveQueue_;
    core_->Start(
        defaultPort_, std::make_unique<Session>(delivery_),
        [broadcast, receiveQueue](const Binding& binding) {
            Socket socket = OpenListening(binding, SOCK_DGRAM, false);
            ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
            // Datagrams wait in the kernel while a burst is logged: a deep
            // queue absorbs it. SO_RCVBUFFORCE passes the system's cap where the
            // process may (CAP_NET_ADMIN); otherwise the cap applies.
            int queue = receiveQueue;
            if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
                ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
            return socket;
        },
        ReceiveDatagrams);
}

int UdpListener::ReceiveQueueBytes() const {
    if (core_->Sockets().empty()) return 0;
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(core_->Sockets().front().get(), SOL_SOCKET, SO_RCVBUF, &value, &length);
    return value;
}

int UdpListener::SocketOf(int family) const {
    for (const Socket& socket : core_->Sockets()) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.ss_family == family)
            return socket.get();
    }
    return -1;
}

std::vector<bool> UdpListener::SocketBroadcastStates() const {
    std::vector<bool> states;
    for (const Socket& socket : core_->Sockets()) {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &value, &length);
        states.push_back(value != 0);
    }
    return states;
}

}  // namespace net
