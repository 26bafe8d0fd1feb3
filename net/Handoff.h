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
    // waiting and no earlier wakeup is still unanswered by Serve(); it must make
    // the UI thread call Serve() soon. Set before any listener starts.
    void SetWakeup(std::function<void()> wakeup);
    void SetHandler(Handler handler) override;

    // Listener threads: hand over and wait until the handler has run for it.
    void Deliver(ReceivedMessage message) override;

    // UI thread: run the handler for every message waiting when it is called, in
    // order; returns how many. Messages that arrive meanwhile get a new wakeup,
    // so a steady stream cannot keep the UI thread in here forever. An exception
    // from the handler still releases its waiting thread, then propagates.
    std::size_t Serve();

    // UI thread: serve messages one after another, also those that arrive
    // meanwhile, until budget has passed or none arrives within idleGap; returns
    // how many. Lets the UI log a burst in one go and repaint once for it.
    std::size_t ServeFor(Clock::duration budget, Clock::duration idleGap);

    // UI thread: keep serving handoffs until done() holds. done() is evaluated
    // under the channel's lock; whoever changes what it reads calls Notify().
    void ServeUntil(const std::function<bool()>& done) override;
    // The same, giving up at the deadline; returns whether done() held.
    bool ServeUntil(const std::function<bool()>& done, Clock::time_point deadline);

    // Any thread: make ServeUntil look at its condition again.
    void Notify() override;

    std::size_t Pending() const;

  private:
    struct Slot;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Slot*> queue_;
    std::atomic<std::size_t> queued_{0};  // queue_.size(), readable without the lock
    static constexpr auto kSpin = std::chrono::microseconds(30);
    bool wakeupDue_ = false;  // a wakeup was sent and Serve() has not yet answered it
    std::function<void()> wakeup_;
    Handler handler_;

    bool ServeUntilImpl(const std::function<bool()>& done, const Clock::time_point* deadline);
    void Run(Slot* slot);
    void RearmAfterFailure();
};

}  // namespace net
