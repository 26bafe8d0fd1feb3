// Automatic replies: every received message passes through here on its way
// into the log, and the first rule that matches answers it.
#include "engine/Responder.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "engine/LogText.h"
#include "engine/ReplyFaults.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/Encoding.h"
#include "net/Host.h"
#include "net/Interfaces.h"
#include "net/ReplyChannel.h"

namespace engine {

namespace {

constexpr std::chrono::seconds kAddressesFresh{3};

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

std::u16string RuleNumber(std::size_t index) {
    return wording::Number(index + 1);
}

}  // namespace

Responder::Responder(Log& log)
    : log_(log), rules_(std::make_shared<const RuleSet>()), timer_([this] { TimerMain(); }) {}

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
    if (settings.rules.size() > kMaxRules)
        throw RuleError(QStringLiteral("more than %1 rules").arg(kMaxRules));
    auto set = std::make_shared<RuleSet>();
    for (std::size_t i = 0; i < settings.rules.size(); ++i) {
        try {
            set->rules.push_back(std::make_shared<const CompiledRule>(settings.rules[i]));
        } catch (const RuleError& error) {
            throw RuleError(error.Message(), static_cast<int>(i) + 1);
        }
    }
    set->hits = std::make_unique<std::atomic<std::uint64_t>[]>(set->rules.size());
    set->waryUntil = std::make_unique<std::atomic<Clock::rep>[]>(set->rules.size());
    std::lock_guard lock(mutex_);
    rules_.store(std::move(set));
    check_ = settings.check;
    checkForm_ = settings.checkForm;
    defaultDelayMs_ = std::clamp(settings.defaultDelayMs, 0, kMaxReplyDelayMs);
    maxPerSecond_ = std::max(1u, settings.maxPerSecond);
    maxUdpBytes_ = std::clamp(settings.maxUdpBytes, 1, kMaxUdpReplyBytes);
    budgetPerSecond_ = std::max(1u, settings.budgetPerSecond);
    budgetBytesPerSecond_ = std::max<std::uint64_t>(1, settings.budgetBytesPerSecond);
    runs_.clear();
}

std::vector<std::uint64_t> Responder::Hits() const {
    const std::shared_ptr<const RuleSet> set = rules_.load();
    std::vector<std::uint64_t> hits(set->rules.size());
    for (std::size_t i = 0; i < hits.size(); ++i)
        hits[i] = set->hits[i].load(std::memory_order_relaxed);
    return hits;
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
    delayedBytes_ = 0;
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

bool Responder::CannotHaveAsked(const sockaddr_storage& from) {
    if (PortOf(from) == 0) return true;
    sockaddr_in four{};
    if (from.ss_family == AF_INET6) {
        const in6_addr& six = reinterpret_cast<const sockaddr_in6&>(from).sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&six) || IN6_IS_ADDR_MULTICAST(&six)) return true;
        if (!IN6_IS_ADDR_V4MAPPED(&six)) return false;
        four.sin_family = AF_INET;
        std::memcpy(&four.sin_addr, &six.s6_addr[12], 4);
    } else if (from.ss_family == AF_INET) {
        four = reinterpret_cast<const sockaddr_in&>(from);
    } else {
        return false;
    }
    const std::uint32_t host = ntohl(four.sin_addr.s_addr);
    if (host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host)) return true;
    // A directed broadcast has its host bits all set, so it is odd; the
    // interfaces are asked about such an address only every few seconds.
    if ((host & 1u) == 0) return false;
    std::lock_guard lock(addressesMutex_);
    const Clock::time_point now = Clock::now();
    if (now - addressesRead_ >= kAddressesFresh || broadcasts_.size() >= kMaxRuns) {
        addressesRead_ = now;
        ownAddresses_ = net::LocalAddresses();
        broadcasts_.clear();
    }
    const auto known = broadcasts_.find(host);
    if (known != broadcasts_.end()) return known->second;
    sockaddr_storage storage{};
    std::memcpy(&storage, &four, sizeof four);
    const bool broadcast = net::IsBroadcastOrMulticast(net::Address{storage, sizeof four});
    broadcasts_.emplace(host, broadcast);
    return broadcast;
}

void Responder::LogAndPrepareGuarded(net::ReceivedMessage& message,
                                     std::shared_ptr<Outgoing>& reply) {
    // A failure loses only its own message, and says so.
    QString reason;
    try {
        reply = LogAndPrepare(message);
        return;
    } catch (const std::bad_alloc&) {
        reason = QStringLiteral("out of memory");
    } catch (const std::exception& error) {
        reason = QString::fromLocal8Bit(error.what());
    }
    reply.reset();
    log_.Error(ToQ(wording::Fill(wording::kReplyNotPrepared, {message.peer, ToU16(reason)})), 0, {},
               net::Address{message.from, LengthOf(message.from)});
}

void Responder::Handle(net::ReceivedMessage& message) {
    std::shared_ptr<Outgoing> reply;
    LogAndPrepareGuarded(message, reply);
    if (reply) Send(*reply);
}

void Responder::HandleAll(std::vector<net::ReceivedMessage>& messages,
                          const std::function<bool(const net::ReceivedMessage&)>& filter) {
    // Logged one by one in their order, each reply right after its request;
    // the UDP replies of the burst then leave together, a system call for
    // many rather than one each.
    // The writers are woken once the replies are out: a reply waits for no
    // other thread's wake.
    std::vector<std::shared_ptr<Outgoing>> datagrams;
    const Log::Burst burst(log_);
    for (net::ReceivedMessage& message : messages) {
        if (filter && !filter(message)) continue;
        std::shared_ptr<Outgoing> reply;
        LogAndPrepareGuarded(message, reply);
        if (!reply) continue;
        if (reply->udp)
            datagrams.push_back(std::move(reply));
        else
            Send(*reply);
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
    // A connection a rule has ended answers nothing more.
    if ((udp && message.replySocket < 0) ||
        (!udp && (!message.replyChannel || message.replyChannel->Ended())) ||
        (udp && OwnDatagram(message.from))) {
        log_.Received(message);
        return nullptr;
    }
    // The text as the log shows it; a TCP line's bytes without their line end.
    const QString text = udp ? TextOfBytes(message.datagram) : ToQ(message.Line());
    std::string bytes = message.datagram;
    if (!udp)
        while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();

    // Matched against the set in force when the message came, outside every
    // lock: one slow expression holds up only its own receiving thread.
    const std::shared_ptr<const RuleSet> set = rules_.load();
    CompiledRule::Captures captures;
    std::size_t index = 0;
    std::vector<std::size_t> gaveUp;
    const Clock::rep ticks = Clock::now().time_since_epoch().count();
    RuleSubject subject(text, bytes);
    for (; index < set->rules.size(); ++index) {
        const CompiledRule& rule = *set->rules[index];
        if (rule.Rule().limit &&
            set->hits[index].load(std::memory_order_relaxed) >= *rule.Rule().limit)
            continue;
        // A wrong or missing check value: the next rule may take the request.
        if (!subject.For(rule)) continue;
        std::atomic<Clock::rep>& waryUntil = set->waryUntil[index];
        const bool wary = ticks < waryUntil.load(std::memory_order_relaxed);
        const CompiledRule::Outcome outcome =
            rule.Match(udp, message.from, subject.Text(), subject.Bytes(), captures, wary);
        if (outcome == CompiledRule::Outcome::Match) break;
        if (outcome == CompiledRule::Outcome::OverBudget) {
            gaveUp.push_back(index);
            waryUntil.store(ticks + Clock::duration(kRateWindow).count(),
                            std::memory_order_relaxed);
        }
    }
    using Action = ReplyRule::Action;
    const bool matched = index < set->rules.size();
    const Action action = matched ? set->rules[index]->Rule().action : Action::Reply;
    // An ignore sends nothing, so whoever asked does not matter.
    const bool unaskable =
        matched && action != Action::Ignore && udp && CannotHaveAsked(message.from);

    std::shared_ptr<Outgoing> reply;
    std::optional<EventBody> ignored;
    int delayMs = 0;
    if (matched || !gaveUp.empty()) {
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        // Within the full limit: for a second after one, the rule has fewer steps.
        for (const std::size_t rule : gaveUp)
            CountLocked(NoteKind::MatchGaveUp, RuleNumber(rule),
                        {RuleNumber(rule), wording::Number(kMatchStepLimit)}, now);
        if (matched && action == Action::Ignore) {
            std::atomic<std::uint64_t>& hits = set->hits[index];
            const std::optional<std::uint64_t> limit = set->rules[index]->Rule().limit;
            // Hits change only under this lock; another thread may have taken the last.
            if (!limit || hits.load(std::memory_order_relaxed) < *limit) {
                hits.fetch_add(1, std::memory_order_relaxed);
                ignored = RuleFaultNote(NoteKind::IgnoredByRule,
                                        net::Address{message.from, LengthOf(message.from)},
                                        static_cast<int>(index) + 1);
            }
        } else if (unaskable) {
            CountLocked(NoteKind::SourceCannotAsk, {}, {message.peer}, now);
        } else if (matched) {
            PeerWindow& window = windows_[message.peer];
            if (window.start == Clock::time_point{} || now - window.start >= kRateWindow) {
                if (window.held != 0) SayHeldLocked(message.peer, window.held);
                window = PeerWindow{now, 0, 0};
            }
            if (budgetStart_ == Clock::time_point{} || now - budgetStart_ >= kRateWindow) {
                budgetStart_ = now;
                budgetReplies_ = 0;
                budgetBytes_ = 0;
            }
            const CompiledRule& rule = *set->rules[index];
            std::atomic<std::uint64_t>& hits = set->hits[index];
            delayMs = rule.Rule().delayMs.value_or(defaultDelayMs_);
            const auto overBudget = [&] {
                CountLocked(
                    NoteKind::RepliesOverBudget, {},
                    {wording::Number(budgetPerSecond_), wording::Number(budgetBytesPerSecond_)},
                    now);
            };
            std::optional<std::string> body;
            if (window.sent >= maxPerSecond_) {
                ++window.held;
                wake_.notify_all();
            } else if (budgetReplies_ >= budgetPerSecond_) {
                overBudget();
            } else if (delayMs > 0 && delayed_.size() >= kMaxDelayed) {
                CountLocked(NoteKind::DelayedFull, {},
                            {wording::Number(kMaxDelayed), wording::Number(kMaxDelayedBytes)}, now);
            } else if (rule.Rule().limit &&
                       hits.load(std::memory_order_relaxed) >= *rule.Rule().limit) {
                // Another thread's reply took the last one.
            } else {
                // Hits change only under this lock: the counter is the reply's number.
                const std::uint64_t counter = hits.load(std::memory_order_relaxed) + 1;
                // Reading the local time costs more than the rest of a
                // reply (the time zone is looked at on every read).
                const QString timeText =
                    rule.UsesTime()
                        ? log_.CurrentDateTime().time().toString(QStringLiteral("hh:mm:ss"))
                        : QString();
                body =
                    rule.Expand(udp, subject.Text(), subject.Bytes(), captures, counter, timeText);
                if (!body)
                    CountLocked(NoteKind::ReplyTooLarge, RuleNumber(index),
                                {RuleNumber(index), wording::Number(kMaxReplyBytes)}, now);
            }
            // A close or reset instead of a reply sends no bytes, not even a check value.
            const bool silent = rule.Rule().reply.isEmpty();
            std::string rightCheck;
            // A rule's own check value and form stand before the run's.
            const compose::CheckChoice replyCheck = rule.Rule().check.value_or(check_);
            const compose::CheckForm replyForm = rule.Rule().checkForm.value_or(checkForm_);
            if (body && !silent) {
                // The check value over the bytes as they go out.
                const std::size_t bodyLength = body->size();
                compose::AppendCheckSuffix(*body, replyCheck, replyForm);
                if (action == Action::Corrupt) {
                    rightCheck = CorruptCheckValue(*body, body->size() - bodyLength,
                                                   replyForm != compose::CheckForm::Hex);
                    if (rightCheck.empty()) {
                        CountLocked(NoteKind::CorruptWithoutCheck, RuleNumber(index),
                                    {RuleNumber(index)}, now);
                        body.reset();
                    }
                }
            }
            if (body) {
                const std::size_t wireSize = udp || silent ? body->size() : body->size() + 2;
                const int largest = rule.Rule().maxSize.value_or(maxUdpBytes_);
                if (udp && wireSize > static_cast<std::size_t>(largest)) {
                    CountLocked(NoteKind::UdpReplyTooLarge, RuleNumber(index),
                                {RuleNumber(index), wording::Number(wireSize),
                                 wording::Number(static_cast<std::uint64_t>(largest))},
                                now);
                } else if (budgetBytes_ + wireSize > budgetBytesPerSecond_) {
                    overBudget();
                } else if (delayMs > 0 && delayedBytes_ + wireSize > kMaxDelayedBytes) {
                    CountLocked(NoteKind::DelayedFull, {},
                                {wording::Number(kMaxDelayed), wording::Number(kMaxDelayedBytes)},
                                now);
                } else {
                    ++window.sent;
                    ++budgetReplies_;
                    budgetBytes_ += wireSize;
                    hits.fetch_add(1, std::memory_order_relaxed);
                    reply = std::make_shared<Outgoing>();
                    reply->udp = udp;
                    reply->socket = message.replySocket;
                    reply->to = message.from;
                    reply->channel = message.replyChannel;
                    reply->peerText =
                        PeerTextWithPort(net::Address{message.from, LengthOf(message.from)});
                    reply->wire = udp || silent ? std::move(*body) : std::move(*body) + "\r\n";
                    engine::Replied& logged = reply->logged;
                    logged.proto = udp ? Proto::Udp : Proto::Tcp;
                    logged.to = net::Address{message.from, LengthOf(message.from)};
                    // Close and reset match TCP lines only.
                    if (action == Action::Close || action == Action::Reset) {
                        const bool close = action == Action::Close;
                        reply->end = close ? net::ReplyChannel::Ending::Close
                                           : net::ReplyChannel::Ending::Reset;
                        logged.then = close ? Replied::Then::Closed : Replied::Then::Reset;
                        reply->ended =
                            RuleFaultNote(close ? NoteKind::ClosedByRule : NoteKind::ResetByRule,
                                          logged.to, static_cast<int>(index) + 1);
                    }
                    logged.rightCheck = std::move(rightCheck);
                    // A delayed reply keeps one copy while it waits.
                    if (delayMs <= 0) logged.bytes = reply->wire;
                    logged.textLength = udp || silent ? wireSize : wireSize - 2;
                    logged.check = replyCheck;
                    logged.rule = static_cast<int>(index) + 1;
                    SameRunLocked(reply->peerText, logged.rule, bytes, reply->wire);
                    if (delayMs > 0) {
                        // Dropped while the listeners stop: its socket is about to close.
                        if (running_) {
                            delayed_.push(Delayed{now + std::chrono::milliseconds(delayMs),
                                                  delayedOrder_++, reply});
                            delayedBytes_ += reply->wire.size();
                            wake_.notify_all();
                        }
                    }
                }
            }
        }
    }
    if (ignored) {
        log_.Received(message, &*ignored);
        return nullptr;
    }
    if (!reply || delayMs > 0) {
        log_.Received(message);
        return nullptr;
    }
    const EventBody logged = reply->Logged();
    log_.Received(message, &logged);
    return reply;
}

}  // namespace engine
