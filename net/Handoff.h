#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "net/Delivery.h"

namespace net {

// The meeting point of listener threads and the UI thread. A listener thread
// calls Deliver and blocks until the UI thread has run the handler for its
// message; the UI thread runs handlers one message at a time, in arrival order.
class HandoffChannel : public Delivery {
  public:
    using Clock = std::chrono::steady_clock;

    // Called (from any thread, without the channel's lock) when a message starts
    // waiting and no earlier wakeup is still unanswered by ServeFor(); it must
    // make the UI thread call ServeFor() soon. Set before any listener starts.
    void SetWakeup(std::function<void()> wakeup);
    void SetHandler(Handler handler) override;

    // Listener threads: hand over and wait until the handler has run for it.
    void Deliver(ReceivedMessage message) override;

    // UI thread: serve messages one after another, also those that arrive
    // meanwhile, until budget has passed or none arrives within idleGap; returns
    // how many. Lets the UI log a burst in one go and repaint once for it. An
    // exception from the handler still releases its waiting thread, re-arms the
    // wakeup for the messages still waiting, then propagates.
    std::size_t ServeFor(Clock::duration budget, Clock::duration idleGap);

    // UI thread: keep serving handoffs until done() holds. done() is evaluated
    // under the channel's lock; whoever changes what it reads calls Notify().
    // An exception from the handler releases its waiting thread, then propagates.
    void ServeUntil(const std::function<bool()>& done) override;

    // Any thread: make ServeUntil look at its condition again.
    void Notify() override;

    // Messages waiting to be served.
    std::size_t Pending() const;

  private:
    struct Slot;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slot*> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
    static constexpr auto kSpin = std::chrono::microseconds(30);
    bool wakeupDue_ = false;  // a wakeup was sent and ServeFor() has not yet answered it
    std::function<void()> wakeup_;
    Handler handler_;

    void Run(Slot* slot);
    void RearmAfterFailure();
};

}  // namespace net
