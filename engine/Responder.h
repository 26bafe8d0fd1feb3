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
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Log.h"
#include "engine/ReplyRule.h"
#include "net/Delivery.h"
#include "net/Host.h"

namespace engine {

// What replying is set up with.
struct ReplySettings {
    std::vector<ReplyRule> rules;
    compose::CheckChoice check = compose::CheckChoice::Crc16;
    // For rules without a delay of their own.
    int defaultDelayMs = 0;
    // Replies to one peer address per second; beyond that they are held back.
    unsigned maxPerSecond = 100;
};

// Answers received messages by the rules: a UDP reply leaves from the socket
// the request came in on, to the request's source; a TCP reply goes on the
// request's connection, with CR LF. A reply is logged right after its request
// (a delayed one when it goes out). It never answers a datagram of its own
// (from one of this host's addresses and one of our ports), and sends at most
// maxPerSecond replies a second to one peer, saying once a second how many it
// held back. Delayed replies wait on a thread of its own, never on the thread
// that received the request; past 100000 waiting, further ones are held back too.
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
    void SetCheck(compose::CheckChoice check) {
        std::lock_guard lock(mutex_);
        check_ = check;
    }
    // How often each rule has replied since Configure.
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

    struct Outgoing {
        bool udp = true;
        int socket = -1;
        sockaddr_storage to{};
        std::shared_ptr<net::ReplyChannel> channel;
        std::string wire;
        std::u16string peerText;  // its address and port as the log shows them
        engine::Replied logged;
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

    bool OwnDatagram(const sockaddr_storage& from);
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

    Log& log_;
    std::atomic<bool> enabled_{false};

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<const CompiledRule>> rules_;
    std::vector<std::uint64_t> hits_;
    compose::CheckChoice check_ = compose::CheckChoice::Crc16;
    int defaultDelayMs_ = 0;
    unsigned maxPerSecond_ = 100;
    std::map<std::u16string, PeerWindow> windows_;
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

    std::thread timer_;
};

}  // namespace engine
