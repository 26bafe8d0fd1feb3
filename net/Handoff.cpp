#include "net/Handoff.h"

#include <algorithm>
#include <semaphore>
#include <utility>

namespace net {

// Lives on the delivering thread's stack; that thread sleeps on its own
// semaphore, so releasing one waiter never wakes any other.
struct HandoffChannel::Slot {
    ReceivedMessage* message;
    std::binary_semaphore handled{0};
};

void HandoffChannel::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void HandoffChannel::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void HandoffChannel::Deliver(ReceivedMessage message) {
    Slot slot{&message};
    std::function<void()> wakeup;
    bool alone;
    {
        std::lock_guard lock(mutex_);
        alone = queue_.empty();
        queue_.push_back(&slot);
        queued_.store(queue_.size(), std::memory_order_release);
        if (!wakeupDue_ && wakeup_) {
            wakeupDue_ = true;
            wakeup = wakeup_;
        }
    }
    changed_.notify_one();
    if (wakeup) wakeup();
    // A lone sender's message is handled within microseconds while the UI
    // thread is serving; waiting briefly awake saves a sleep and a wake-up per
    // message. Behind a queue the wait is long, so sleep at once.
    if (alone) {
        const auto spinUntil = Clock::now() + kSpin;
        while (Clock::now() < spinUntil) {
            if (slot.handled.try_acquire()) return;
        }
    }
    slot.handled.acquire();
}

void HandoffChannel::Run(Slot* slot) {
    struct Release {
        Slot* slot;
        ~Release() { slot->handled.release(); }
    } release{slot};
    if (handler_) handler_(*slot->message);
}

// Messages behind a failed handler still wait; make sure someone comes back
// for them.
void HandoffChannel::RearmAfterFailure() {
    std::function<void()> wakeup;
    {
        std::lock_guard lock(mutex_);
        if (!queue_.empty() && !wakeupDue_ && wakeup_) {
            wakeupDue_ = true;
            wakeup = wakeup_;
        }
    }
    if (wakeup) wakeup();
}

std::size_t HandoffChannel::ServeFor(Clock::duration budget, Clock::duration idleGap) {
    const auto end = Clock::now() + budget;
    std::size_t served = 0;
    std::unique_lock lock(mutex_);
    wakeupDue_ = false;
    for (;;) {
        if (queue_.empty()) {
            // The next message of a busy sender is usually microseconds away:
            // look for it briefly before paying for a sleep and a wake-up.
            lock.unlock();
            const auto spinUntil = std::min(end, Clock::now() + kSpin);
            while (queued_.load(std::memory_order_acquire) == 0 && Clock::now() < spinUntil) {
            }
            lock.lock();
            const auto until = std::min(end, Clock::now() + idleGap);
            if (!changed_.wait_until(lock, until, [this] { return !queue_.empty(); })) break;
        }
        Slot* slot = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        try {
            Run(slot);
        } catch (...) {
            RearmAfterFailure();
            throw;
        }
        ++served;
        if (Clock::now() >= end) break;
        lock.lock();
    }
    return served;
}

void HandoffChannel::ServeUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done()) return;
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        Slot* slot = queue_.front();
        queue_.pop_front();
        queued_.store(queue_.size(), std::memory_order_release);
        lock.unlock();
        Run(slot);
        lock.lock();
    }
}

void HandoffChannel::Notify() {
    // Taking the lock orders this after any done() evaluation in progress, so
    // the change behind the notification cannot slip between check and wait.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

std::size_t HandoffChannel::Pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace net
