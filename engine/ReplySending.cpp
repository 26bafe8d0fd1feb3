// The responder's way out: the replies of a burst, in batches, one reply on
// its socket or connection, and the delayed ones on the timer thread.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "engine/Responder.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/ReplyChannel.h"

namespace engine {

namespace {

// Sends replies that are already prepared: a burst's datagrams grouped by socket, a single reply
// at once, or a delayed one when it falls due. Failures are logged in Send, which SendDatagrams
// falls back to for the reply that stopped a batch and TimerMain calls for each delayed reply.
// TimerMain takes replies from the queue LogAndPrepare fills, holding mutex_ except while it logs
// and sends. The same thread also reports expired windows and tallies.
socklen_t LengthOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

void Responder::SendDatagrams(const std::vector<std::shared_ptr<Outgoing>>& replies) {
    constexpr std::size_t kBatch = 64;
    mmsghdr headers[kBatch];
    iovec parts[kBatch];
    std::size_t next = 0;
    while (next < replies.size()) {
        // A run of replies that leave from one socket, at most kBatch.
        const int socket = replies[next]->socket;
        std::size_t count = 0;
        while (next + count < replies.size() && count < kBatch &&
               replies[next + count]->socket == socket) {
            Outgoing& reply = *replies[next + count];
            // The headers hold pointers into the replies and into parts, so both must stay in
            // place until sendmmsg returns.
            parts[count] = {reply.wire.data(), reply.wire.size()};
            headers[count] = {};
            headers[count].msg_hdr.msg_name = &reply.to;
            headers[count].msg_hdr.msg_namelen = LengthOf(reply.to);
            headers[count].msg_hdr.msg_iov = &parts[count];
            headers[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        const int sent = ::sendmmsg(socket, headers, unsigned(count), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent <= 0) {
            // The first one failed: it says why, and the rest are tried on.
            Send(*replies[next]);
            ++next;
        } else {
            // A batch may stop early: if 10 of 64 went, the next round starts at the eleventh, and
            // an error there shows as sent <= 0.
            next += std::size_t(sent);
        }
    }
}

void Responder::Send(const Outgoing& reply) {
    QString reason;
    int code = 0;
    if (reply.udp) {
        const ssize_t n = ::sendto(
            reply.socket, reply.wire.data(), reply.wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
            reinterpret_cast<const sockaddr*>(&reply.to), LengthOf(reply.to));
        if (n >= 0) return;
        code = errno;
        reason = QString::fromLocal8Bit(std::strerror(code));
    } else {
        // An empty wire on a connection is a close or reset without a reply, so nothing is written
        // and only the end below is carried out.
        const net::ReplyChannel::Result result =
            reply.wire.empty() ? net::ReplyChannel::Result::Sent : reply.channel->Write(reply.wire);
        // The rule's end comes even after a reply that did not go: it was asked for.
        if (reply.end) reply.channel->End(*reply.end);
        if (result == net::ReplyChannel::Result::Sent) return;
        code = result == net::ReplyChannel::Result::Failed ? errno : 0;
        reason = QString::fromLocal8Bit(net::WriteFailureReason(result, code));
    }
    log_.Error(ToQ(wording::Fill(wording::kReplyNotSent, {reply.peerText, ToU16(reason)})), code,
               {}, net::Address{reply.to, LengthOf(reply.to)});
}

void Responder::TimerMain() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        if (!delayed_.empty() && delayed_.top().due <= now) {
            // Copied before the pop, which destroys the queue's own entry.
            const std::shared_ptr<Outgoing> reply = delayed_.top().reply;
            delayed_.pop();
            delayedBytes_ -= std::min(delayedBytes_, reply->wire.size());
            // Stop can empty the queue but not recall this reply, so it waits on sendDone_ until
            // the flag is false again.
            sendingDelayed_ = true;
            lock.unlock();
            if (reply->wire.empty()) {
                log_.Note(reply->ended.kind, reply->ended.args);
            } else {
                reply->logged.bytes = reply->wire;
                log_.Replied(reply->logged);
            }
            Send(*reply);
            lock.lock();
            sendingDelayed_ = false;
            sendDone_.notify_all();
            continue;
        }
        ReportHeldLocked(now, false);
        // What is left after the report has not yet expired at now, so the earliest deadline lies
        // ahead and the loop does not spin.
        Clock::time_point next = Clock::time_point::max();
        if (!delayed_.empty()) next = delayed_.top().due;
        for (const auto& [peer, window] : windows_)
            next = std::min(next, window.start + kRateWindow);
        for (const auto& [key, tally] : tallies_) next = std::min(next, tally.start + kRateWindow);
        // With nothing pending, only a notification ends the wait; a spurious wake merely runs the
        // loop again.
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

}  // namespace engine
