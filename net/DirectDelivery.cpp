#include "net/DirectDelivery.h"

#include <utility>

namespace net {

void DirectDelivery::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void DirectDelivery::Deliver(ReceivedMessage message) {
    std::lock_guard lock(mutex_);
    if (!handler_) return;
    // A failing handler costs its own message only; the listener goes on.
    try {
        handler_(message);
    } catch (...) {
    }
}

void DirectDelivery::ServeUntil(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, done);
}

void DirectDelivery::Notify() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

}  // namespace net
