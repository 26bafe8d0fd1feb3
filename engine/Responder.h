#pragma once

// Automatic replies: every received message passes through here on its way
// into the log, and the first rule that matches answers it.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Log.h"
#include "engine/ReplyRule.h"
#include "net/Delivery.h"
#include "net/Host.h"
#include "net/ReplyChannel.h"

namespace engine {

// What replying is set up with.
struct ReplySettings {
    std::vector<ReplyRule> rules;
    compose::CheckChoice check = compose::CheckChoice::Crc16;
    compose::CheckForm checkForm = compose::CheckForm::Hex;
    // For rules without a delay of their own.
    int defaultDelayMs = 0;
    // Replies to one peer address per second; beyond that they are held back.
    unsigned maxPerSecond = 100;
    // The largest UDP reply of rules without a max-size of their own.
    int maxUdpBytes = kDefaultUdpReplyBytes;
    // Replies and their bytes a second to all peers together: a sender can
    // forge its source, so only a cap over all of them bounds what goes out.
    unsigned budgetPerSecond = 1000;
    std::uint64_t budgetBytesPerSecond = 1048576;
};

// What the delayed replies waiting may hold at most; past it they are held back.
constexpr std::size_t kMaxDelayed = 100000;
constexpr std::size_t kMaxDelayedBytes = 64 * 1024 * 1024;
// The same reply to the same request of one peer this many times in a row is
// said once: two responders may be answering each other.
constexpr std::uint64_t kSameReplyRun = 100;

// Answers received messages by the rules: a UDP reply leaves from the socket
// the request came in on, to the request's source; a TCP reply goes on the
// request's connection, with CR LF. A reply is logged right after its request
// (a delayed one when it goes out). It never answers a datagram of its own
// (from one of this host's addresses and one of our ports), nor one from a
// source that cannot have sent it (broadcast, multicast, unspecified, port 0);
// it sends at most maxPerSecond replies a second to one peer and the budget to
// all, saying once a second how many it held back. Matching runs on the
// receiving thread against a snapshot of the rules, outside every lock.
// Delayed replies wait on a thread of its own, never on the thread that
// received the request, bounded by their count and bytes.
class Responder {
  public:
    explicit Responder(Log& log);
    ~Responder();  // drops waiting replies, joins its thread
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // Takes new rules and resets their hit counts. Throws RuleError (with the
    // rule's 1-based number as its line) and keeps the rules in force then.
    void Configure(const ReplySettings& settings);
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    // The check value appended from now on (the window's choice may change).
    void SetCheck(compose::CheckChoice check, compose::CheckForm form = compose::CheckForm::Hex) {
        std::lock_guard lock(mutex_);
        check_ = check;
        checkForm_ = form;
    }
    // How often each rule has replied since Configure. Takes no lock that
    // matching or replying holds.
    std::vector<std::uint64_t> Hits() const;

    // The listeners are up on these UDP ports (a datagram from one of them
    // and from this host is our own).
    void Start(std::vector<std::uint16_t> ownPorts);
    // Before the listening sockets close: drops the delayed replies and waits
    // for one going out; later delayed replies are dropped until Start.
    void Stop();

    // Logs the message and, when a rule matches, its reply; then sends the reply.
    // Runs on the thread that received the message.
    void Handle(net::ReceivedMessage& message);
    // The same for messages read together, in their order, skipping those the
    // filter (when set) turns down; the burst's UDP replies go out together.
    void HandleAll(std::vector<net::ReceivedMessage>& messages,
                   const std::function<bool(const net::ReceivedMessage&)>& filter);

  private:
    using Clock = std::chrono::steady_clock;
    // Rates are kept, and what is held back said, per second.
    static constexpr std::chrono::seconds kRateWindow{1};
    // Peers whose run of the same replies is followed (and directed
    // broadcasts known); past it the list starts again.
    static constexpr std::size_t kMaxRuns = 4096;

    struct Outgoing {
        bool udp = true;
        int socket = -1;
        sockaddr_storage to{};
        std::shared_ptr<net::ReplyChannel> channel;
        // Empty for a close or reset without a reply: ended stands for it in the log.
        std::string wire;
        std::u16string peerText;  // its address and port as the log shows them
        engine::Replied logged;
        engine::Note ended;
        // TCP: how the rule ends the connection after the reply, if it does.
        std::optional<net::ReplyChannel::Ending> end;
        EventBody Logged() const { return wire.empty() ? EventBody(ended) : EventBody(logged); }
    };
    struct Delayed {
        Clock::time_point due;
        std::uint64_t order;
        std::shared_ptr<Outgoing> reply;
        bool operator>(const Delayed& other) const {
            return due != other.due ? due > other.due : order > other.order;
        }
    };
    // One peer's replies in the current second.
    struct PeerWindow {
        Clock::time_point start;
        unsigned sent = 0;
        std::uint64_t held = 0;
    };

    // The rules in force, never changed once made: a receiving thread matches
    // against the set it took while Configure swaps in a new one.
    struct RuleSet {
        std::vector<std::shared_ptr<const CompiledRule>> rules;
        std::unique_ptr<std::atomic<std::uint64_t>[]> hits;
        // Until when (the steady clock's ticks) a rule that gave up is matched warily.
        std::unique_ptr<std::atomic<Clock::rep>[]> waryUntil;
    };
    // A count said once a second in one notice.
    struct Tally {
        Clock::time_point start;
        std::uint64_t count = 0;
        std::vector<std::u16string> args;  // after the count
    };
    // The last replies of a rule to one peer, for the run of the same ones.
    struct Run {
        int rule = 0;
        std::size_t request = 0;
        std::size_t reply = 0;
        std::uint64_t length = 0;
    };

    bool OwnDatagram(const sockaddr_storage& from);
    // A broadcast, multicast or unspecified address, or port 0.
    bool CannotHaveAsked(const sockaddr_storage& from);
    void LogAndPrepareGuarded(net::ReceivedMessage& message, std::shared_ptr<Outgoing>& reply);
    // Logs the message with its reply, if any; returns the reply when it is
    // to go out at once.
    std::shared_ptr<Outgoing> LogAndPrepare(net::ReceivedMessage& message);
    // Replies that leave from UDP sockets, sendmmsg for each run of one socket.
    void SendDatagrams(const std::vector<std::shared_ptr<Outgoing>>& replies);
    void Send(const Outgoing& reply);
    void TimerMain();
    // Under mutex_: the held-back notice of windows a second old or more.
    void ReportHeldLocked(Clock::time_point now, bool all);
    void SayHeldLocked(const std::u16string& peer, std::uint64_t held);
    void CountLocked(NoteKind kind, std::u16string key, std::vector<std::u16string> args,
                     Clock::time_point now);
    void SameRunLocked(const std::u16string& peer, int rule, const std::string& request,
                       const std::string& reply);

    Log& log_;
    std::atomic<bool> enabled_{false};

    std::atomic<std::shared_ptr<const RuleSet>> rules_;

    mutable std::mutex mutex_;
    compose::CheckChoice check_ = compose::CheckChoice::Crc16;
    compose::CheckForm checkForm_ = compose::CheckForm::Hex;
    int defaultDelayMs_ = 0;
    unsigned maxPerSecond_ = 100;
    int maxUdpBytes_ = kDefaultUdpReplyBytes;
    unsigned budgetPerSecond_ = 1000;
    std::uint64_t budgetBytesPerSecond_ = 1048576;
    std::map<std::u16string, PeerWindow> windows_;
    // All peers' replies in the current second.
    Clock::time_point budgetStart_{};
    unsigned budgetReplies_ = 0;
    std::uint64_t budgetBytes_ = 0;
    std::map<std::pair<NoteKind, std::u16string>, Tally> tallies_;
    std::map<std::u16string, Run> runs_;
    std::size_t delayedBytes_ = 0;
    std::vector<std::uint16_t> ownPorts_;
    bool running_ = false;
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    std::uint64_t delayedOrder_ = 0;
    bool sendingDelayed_ = false;
    bool quit_ = false;
    std::condition_variable wake_;
    std::condition_variable sendDone_;

    // This host's addresses, looked up again at most every few seconds.
    std::mutex addressesMutex_;
    std::vector<net::Address> ownAddresses_;
    Clock::time_point addressesRead_{};
    // Whether an odd IPv4 address is one of this host's directed broadcasts.
    std::map<std::uint32_t, bool> broadcasts_;

    std::thread timer_;
};

}  // namespace engine
