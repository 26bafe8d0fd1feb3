// A reading thread's bursts handed to the log on a thread of their own, in order.
#include "net/HandOff.h"

#include <system_error>
#include <utility>

#include "net/Host.h"
#include "net/Interfaces.h"

namespace net {

// Carries a reader's bursts to the session in the order read, either directly on the calling
// thread or through a bounded queue drained by a second one. Pass picks the path under mutex_, and
// Run takes queued bursts off; both normally end in Deliver, which fills in held bytes and senders
// first. After BeginStop, datagrams may be counted in notLogged_ instead of delivered, and Finish
// joins the thread before it reads that count.
void Burst::AddDatagram(ReceivedMessage message, const char* data, std::size_t n) {
    // Index and offset are taken before the appends below: with one message and 100 bytes already
    // there, a 50-byte datagram is recorded as {1, 100, 50}.
    held.push_back({messages.size(), bytes.size(), n});
    bytes.append(data, n);
    messages.push_back(std::move(message));
}

HandOff::HandOff(Session& session) : session_(session) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        alone_ = true;  // slower under a flood, but nothing is lost
    }
}

HandOff::~HandOff() {
    Finish();
}

void HandOff::BeginStop(std::chrono::steady_clock::time_point logUntil) {
    std::lock_guard lock(mutex_);
    logUntil_ = logUntil;
    // Wakes a reader blocked in Pass for room; its wait also ends once logUntil_ is set.
    room_.notify_all();
}

std::uint64_t HandOff::Finish() {
    // A second call, such as the destructor's after an explicit Finish, skips the join, as a
    // thread can be joined only once.
    if (!alone_ && !finished_) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        room_.notify_all();
        thread_.join();
    }
    finished_ = true;
    alone_ = true;  // whatever comes later goes at once
    return notLogged_;
}

std::uint64_t HandOff::CountAndDeliverTheRest(Burst& burst) {
    std::vector<ReceivedMessage> rest;
    std::uint64_t counted = 0;
    for (ReceivedMessage& message : burst.messages) {
        if (message.kind == ReceivedMessage::Kind::Udp)
            ++counted;
        else
            rest.push_back(std::move(message));
    }
    burst.Clear();
    if (!rest.empty()) session_.DeliverAtStop(rest);
    return counted;
}

void HandOff::Deliver(Burst& burst) {
    for (const Burst::Held& held : burst.held) {
        ReceivedMessage& message = burst.messages[held.message];
        message.datagram.assign(burst.bytes, held.at, held.length);
        // The text carries no port, so a run of datagrams from one host can share it.
        if (lastPeer_.empty() || !SameHost(Address{message.from, sizeof message.from},
                                           Address{lastFrom_, sizeof lastFrom_})) {
            lastPeer_ = PeerAddressText(message.from);
            lastFrom_ = message.from;
        }
        message.peer = lastPeer_;
    }
    session_.DeliverAtStop(burst.messages);
    burst.Clear();
}

void HandOff::Pass(Burst& burst, bool busy) {
    if (burst.Empty()) return;
    const std::size_t bytes = burst.bytes.size();
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: while working_ is set a burst is still being handed on, and
    // going direct would overtake it and use lastPeer_ from two threads.
    if (alone_ || (!busy && queue_.empty() && !working_)) {
        // Nothing before it waits, and only this thread queues: at once.
        lock.unlock();
        Deliver(burst);
        return;
    }
    const auto room = [&] {
        // With nothing waiting or in hand, a burst of any size is taken; one above the bounds
        // would otherwise wait forever.
        return messages_ == 0 ||
               (messages_ + burst.messages.size() <= kMaxMessages && bytes_ + bytes <= kMaxBytes);
    };
    if (logUntil_) {
        // At the stop nothing waits for room: datagrams that do not fit are
        // counted, the reports among them still go in their place.
        if (!room()) {
            std::vector<ReceivedMessage> rest;
            for (ReceivedMessage& message : burst.messages) {
                if (message.kind == ReceivedMessage::Kind::Udp)
                    ++notLogged_;
                else
                    rest.push_back(std::move(message));
            }
            burst.Clear();
            if (rest.empty()) return;
            burst.messages = std::move(rest);
        }
    } else {
        room_.wait(lock, [&] { return room() || logUntil_.has_value(); });
    }
    messages_ += burst.messages.size();
    bytes_ += burst.bytes.size();
    // A thread that is working looks at the queue again before it sleeps, so only an idle one
    // needs the signal.
    const bool wake = queue_.empty() && !working_;
    queue_.push_back(std::move(burst));
    burst.Clear();
    if (!spare_.empty()) {
        burst = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    if (wake) queued_.notify_one();
}

void HandOff::Pass(std::vector<ReceivedMessage>& messages) {
    if (messages.empty()) return;
    Burst burst;
    burst.messages = std::move(messages);
    messages.clear();
    Pass(burst, false);
}

void HandOff::PassOne(ReceivedMessage message) {
    Burst burst;
    burst.messages.push_back(std::move(message));
    Pass(burst, false);
}

void HandOff::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and all handed on
        Burst burst = std::move(queue_.front());
        queue_.pop_front();
        working_ = true;
        // Judged once per burst: one begun before the deadline is handed on whole.
        const bool late = logUntil_ && std::chrono::steady_clock::now() >= *logUntil_;
        lock.unlock();
        // Taken now because handing on clears the burst; its share of the bounds is given back
        // only afterwards.
        const std::size_t count = burst.messages.size();
        const std::size_t bytes = burst.bytes.size();
        std::uint64_t counted = 0;
        if (late)
            counted = CountAndDeliverTheRest(burst);
        else
            Deliver(burst);
        lock.lock();
        notLogged_ += counted;
        working_ = false;
        messages_ -= count;
        bytes_ -= bytes;
        if (spare_.size() < 4) spare_.push_back(std::move(burst));
        room_.notify_one();
    }
}

}  // namespace net
