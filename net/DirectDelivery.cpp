#include "net/DirectDelivery.h"

#include <utility>

namespace net {

void DirectDelivery::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DirectDelivery::Deliver(ReceivedMessage message) {
    {
        std::lock_guard lock(mutex_);
        if (!handler_) return;
        try {
            handler_(message);
        } catch (...) {
            // Receiving failures are silent: the message is dropped, the listener goes on.
        }
    }
    // Without a waiter this costs no system call.
    changed_.notify_all();
}

bool DirectDelivery::WaitUntil(const std::function<bool()>& done,
                               std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, done);
}

void DirectDelivery::ServeUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, done);
}

void DirectDelivery::Notify() {
    // Taking the lock orders this after any done() evaluation in progress, so
    // the change behind the notification cannot slip between check and wait.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace net
