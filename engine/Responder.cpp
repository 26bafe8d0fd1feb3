// Automatic replies: every received message passes through here on its way
// into the log, and the first rule that matches answers it.
#include "engine/Responder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/Encoding.h"
#include "net/Host.h"
#include "net/Interfaces.h"
#include "net/ReplyChannel.h"

namespace engine {

namespace {

constexpr std::chrono::seconds kRateWindow{1};
constexpr std::chrono::seconds kAddressesFresh{3};
// Delayed replies waiting at most; more are held back like those over the rate,
// so that a flood against a long delay cannot take the memory.
constexpr std::size_t kMaxDelayed = 100000;

bool Loopback(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
    if (address.ss_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&six) || (IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127);
    }
    return false;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
    return net::Address{address, sizeof address}.Port();
}

socklen_t LengthOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// The bytes as one character each, as the log shows a datagram.
QString TextOfBytes(const std::string& bytes) {
    return ToQ(net::DecodeWindows1252(bytes));
}

}  // namespace

Responder::Responder(Log& log) : log_(log), timer_([this] { TimerMain(); }) {}

Responder::~Responder() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        running_ = false;
    }
    wake_.notify_all();
    timer_.join();
}

void Responder::Configure(const ReplySettings& settings) {
    std::vector<std::shared_ptr<const CompiledRule>> compiled;
    for (std::size_t i = 0; i < settings.rules.size(); ++i) {
        try {
            compiled.push_back(std::make_shared<const CompiledRule>(settings.rules[i]));
        } catch (const RuleError& error) {
            throw RuleError(error.Message(), static_cast<int>(i) + 1);
        }
    }
    std::lock_guard lock(mutex_);
    rules_ = std::move(compiled);
    hits_.assign(rules_.size(), 0);
    check_ = settings.check;
    defaultDelayMs_ = std::clamp(settings.defaultDelayMs, 0, kMaxReplyDelayMs);
    maxPerSecond_ = std::max(1u, settings.maxPerSecond);
}

std::vector<std::uint64_t> Responder::Hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

void Responder::Start(std::vector<std::uint16_t> ownPorts) {
    std::lock_guard lock(mutex_);
    ownPorts_ = std::move(ownPorts);
    running_ = true;
}

void Responder::Stop() {
    std::unique_lock lock(mutex_);
    running_ = false;
    while (!delayed_.empty()) delayed_.pop();
    ReportHeldLocked(Clock::now(), true);
    sendDone_.wait(lock, [this] { return !sendingDelayed_; });
}

// Its own broadcast heard back, or a reply of ours that came round: from one
// of this host's addresses and one of our ports.
bool Responder::OwnDatagram(const sockaddr_storage& from) {
    const std::uint16_t port = PortOf(from);
    {
        std::lock_guard lock(mutex_);
        if (std::find(ownPorts_.begin(), ownPorts_.end(), port) == ownPorts_.end()) return false;
    }
    if (Loopback(from)) return true;
    std::lock_guard lock(addressesMutex_);
    const Clock::time_point now = Clock::now();
    if (addressesRead_ == Clock::time_point{} || now - addressesRead_ >= kAddressesFresh) {
        addressesRead_ = now;
        ownAddresses_ = net::LocalAddresses();
    }
    const net::Address sender{from, sizeof from};
    return std::any_of(ownAddresses_.begin(), ownAddresses_.end(),
                       [&](const net::Address& own) { return net::SameHost(own, sender); });
}

void Responder::Handle(net::ReceivedMessage& message) {
    const std::shared_ptr<Outgoing> reply = LogAndPrepare(message);
    if (reply) Send(*reply);
}

void Responder::HandleAll(std::vector<net::ReceivedMessage>& messages,
                          const std::function<bool(const net::ReceivedMessage&)>& filter) {
    // Logged one by one in their order, each reply right after its request;
    // the UDP replies of the burst then leave together, a system call for
    // many rather than one each.
    std::vector<std::shared_ptr<Outgoing>> datagrams;
    for (net::ReceivedMessage& message : messages) {
        try {
            if (filter && !filter(message)) continue;
            std::shared_ptr<Outgoing> reply = LogAndPrepare(message);
            if (!reply) continue;
            if (reply->udp)
                datagrams.push_back(std::move(reply));
            else
                Send(*reply);
        } catch (...) {
            // As for one message: a failure loses only its own message.
        }
    }
    SendDatagrams(datagrams);
}

std::shared_ptr<Responder::Outgoing> Responder::LogAndPrepare(net::ReceivedMessage& message) {
    using Kind = net::ReceivedMessage::Kind;
    if (message.kind == Kind::Lost || !enabled_.load(std::memory_order_relaxed)) {
        log_.Received(message);
        return nullptr;
    }
    const bool udp = message.kind == Kind::Udp;
    if ((udp && message.replySocket < 0) || (!udp && !message.replyChannel) ||
        (udp && OwnDatagram(message.from))) {
        log_.Received(message);
        return nullptr;
    }
    // The text as the log shows it; a TCP line's bytes without their line end.
    const QString text = udp ? TextOfBytes(message.datagram) : ToQ(message.line);
    std::string bytes = message.datagram;
    if (!udp)
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();

    std::shared_ptr<Outgoing> reply;
    int delayMs = 0;
    {
        std::lock_guard lock(mutex_);
        CompiledRule::Captures captures;
        std::size_t index = 0;
        for (; index < rules_.size(); ++index) {
            const CompiledRule& rule = *rules_[index];
            if (rule.Rule().limit && hits_[index] >= *rule.Rule().limit) continue;
            if (rule.Matches(udp, message.from, text, bytes, captures)) break;
        }
        if (index < rules_.size()) {
            const Clock::time_point now = Clock::now();
            PeerWindow& window = windows_[message.peer];
            if (window.start == Clock::time_point{} || now - window.start >= kRateWindow) {
                if (window.held != 0) SayHeldLocked(message.peer, window.held);
                window = PeerWindow{now, 0, 0};
            }
            const CompiledRule& matched = *rules_[index];
            const bool delayedFull = matched.Rule().delayMs.value_or(defaultDelayMs_) > 0 &&
                                     delayed_.size() >= kMaxDelayed;
            if (window.sent >= maxPerSecond_ || delayedFull) {
                ++window.held;
                wake_.notify_all();
            } else {
                ++window.sent;
                const CompiledRule& rule = *rules_[index];
                const std::uint64_t counter = ++hits_[index];
                // Reading the local time costs more than the rest of a
                // reply (the time zone is looked at on every read).
                const QString timeText =
                    rule.UsesTime()
                        ? log_.CurrentDateTime().time().toString(QStringLiteral("hh:mm:ss"))
                        : QString();
                std::string body = rule.Expand(udp, text, bytes, captures, counter, timeText);
                // The check value over the bytes as they go out, one character each.
                std::u16string units(body.begin(), body.end());
                for (char16_t& unit : units) unit &= 0xFF;
                const std::size_t bodyLength = units.size();
                compose::AppendCheckSuffix(units, check_);
                for (std::size_t i = bodyLength; i < units.size(); ++i)
                    body += static_cast<char>(units[i]);

                reply = std::make_shared<Outgoing>();
                reply->udp = udp;
                reply->socket = message.replySocket;
                reply->to = message.from;
                reply->channel = message.replyChannel;
                reply->peerText =
                    PeerTextWithPort(net::Address{message.from, LengthOf(message.from)});
                reply->wire = udp ? body : body + "\r\n";
                engine::Replied& logged = reply->logged;
                logged.proto = udp ? Proto::Udp : Proto::Tcp;
                logged.to = net::Address{message.from, LengthOf(message.from)};
                logged.bytes = reply->wire;
                logged.textLength = body.size();
                logged.check = check_;
                logged.rule = static_cast<int>(index) + 1;
                delayMs = rule.Rule().delayMs.value_or(defaultDelayMs_);
                if (delayMs > 0) {
                    // Dropped while the listeners stop: its socket is about to close.
                    if (running_) {
                        delayed_.push(Delayed{now + std::chrono::milliseconds(delayMs),
                                              delayedOrder_++, reply});
                        wake_.notify_all();
                    }
                }
            }
        }
    }
    if (!reply || delayMs > 0) {
        log_.Received(message);
        return nullptr;
    }
    log_.Received(message, &reply->logged);
    return reply;
}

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
        const net::ReplyChannel::Result result = reply.channel->Write(reply.wire);
        if (result == net::ReplyChannel::Result::Sent) return;
        code = result == net::ReplyChannel::Result::Failed ? errno : 0;
        reason = QString::fromLocal8Bit(net::WriteFailureReason(result, code));
    }
    log_.Error(ToQ(wording::Fill(wording::kReplyNotSent, {reply.peerText, ToU16(reason)})), code);
}

void Responder::ReportHeldLocked(Clock::time_point now, bool all) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        PeerWindow& window = it->second;
        if (!all && now - window.start < kRateWindow) {
            ++it;
            continue;
        }
        if (window.held != 0) SayHeldLocked(it->first, window.held);
        it = windows_.erase(it);
    }
}

void Responder::SayHeldLocked(const std::u16string& peer, std::uint64_t held) {
    log_.Note(NoteKind::RepliesHeld, {wording::Number(held), peer, wording::Number(maxPerSecond_)});
}

void Responder::TimerMain() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        const Clock::time_point now = Clock::now();
        if (!delayed_.empty() && delayed_.top().due <= now) {
            const std::shared_ptr<Outgoing> reply = delayed_.top().reply;
            delayed_.pop();
            sendingDelayed_ = true;
            lock.unlock();
            log_.Replied(reply->logged);
            Send(*reply);
            lock.lock();
            sendingDelayed_ = false;
            sendDone_.notify_all();
            continue;
        }
        ReportHeldLocked(now, false);
        Clock::time_point next = Clock::time_point::max();
        if (!delayed_.empty()) next = delayed_.top().due;
        for (const auto& [peer, window] : windows_)
            next = std::min(next, window.start + kRateWindow);
        if (next == Clock::time_point::max())
            wake_.wait(lock);
        else
            wake_.wait_until(lock, next);
    }
}

}  // namespace engine
