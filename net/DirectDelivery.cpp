// The delivery that runs a handler at once on the listener's thread.
#include "net/DirectDelivery.h"

#include <utility>

namespace net {

void DirectDelivery::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DirectDelivery::SetBurstHandler(BurstHandler handler) {
    std::lock_guard lock(mutex_);
    burstHandler_ = std::move(handler);
}

void DirectDelivery::Deliver(ReceivedMessage message) {
    {
        std::lock_guard lock(mutex_);
        RunHandler(message);
    }
    Notify();
}

void DirectDelivery::DeliverAll(std::vector<ReceivedMessage>& messages) {
    {
        std::lock_guard lock(mutex_);
        if (burstHandler_) {
            try {
                burstHandler_(messages);
            } catch (...) {
                // As for one message: the listener goes on.
            }
        } else {
            for (ReceivedMessage& message : messages) RunHandler(message);
        }
    }
    Notify();
}

void DirectDelivery::RunHandler(ReceivedMessage& message) {
    if (!handler_) return;
    try {
        handler_(message);
    } catch (...) {
        // Receiving failures are silent: the message is dropped, the listener goes on.
    }
}

bool DirectDelivery::WaitUntil(const std::function<bool()>& done,
                               std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(waitMutex_);
    // What done() reads is written by handlers, under the handler's lock.
    const auto check = [&] {
        std::lock_guard handlers(mutex_);
        return done();
    };
    return changed_.wait_until(lock, deadline, check);
}

void DirectDelivery::Notify() {
    // Taking the lock orders this after any done() evaluation in progress, so
    // the change behind the notification cannot slip between check and wait.
    { std::lock_guard lock(waitMutex_); }
    changed_.notify_all();
}

}  // namespace net
