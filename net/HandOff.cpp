// A reading thread's bursts handed to the log on a thread of their own, in order.
#include "net/HandOff.h"

#include <system_error>
#include <utility>

namespace net {

HandOff::HandOff(Session& session) : session_(session) {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        alone_ = true;  // slower under a flood, but nothing is lost
    }
}

HandOff::~HandOff() {
    if (alone_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    thread_.join();
}

std::size_t HandOff::BytesOf(const std::vector<ReceivedMessage>& burst) {
    std::size_t bytes = 0;
    for (const ReceivedMessage& message : burst) bytes += message.datagram.size();
    return bytes;
}

void HandOff::Pass(std::vector<ReceivedMessage>& burst, bool busy) {
    if (burst.empty()) return;
    const std::size_t bytes = BytesOf(burst);
    std::unique_lock lock(mutex_);
    if (alone_ || (!busy && queue_.empty() && !working_)) {
        // Nothing before it waits, and only this thread queues: at once.
        lock.unlock();
        session_.DeliverAtStop(burst);
        burst.clear();
        return;
    }
    room_.wait(lock, [&] {
        return messages_ == 0 ||
               (messages_ + burst.size() <= kMaxMessages && bytes_ + bytes <= kMaxBytes);
    });
    messages_ += burst.size();
    bytes_ += bytes;
    const bool wake = queue_.empty() && !working_;
    queue_.push_back({std::move(burst), bytes});
    burst.clear();
    if (!spare_.empty()) {
        burst = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock();
    if (wake) queued_.notify_one();
}

void HandOff::PassOne(ReceivedMessage message) {
    std::vector<ReceivedMessage> one;
    one.push_back(std::move(message));
    Pass(one, false);
}

void HandOff::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and all handed on
        std::vector<ReceivedMessage> burst = std::move(queue_.front().burst);
        const std::size_t bytes = queue_.front().bytes;
        queue_.pop_front();
        working_ = true;
        lock.unlock();
        const std::size_t count = burst.size();
        session_.DeliverAtStop(burst);
        burst.clear();
        lock.lock();
        working_ = false;
        messages_ -= count;
        bytes_ -= bytes;
        if (spare_.size() < 4) spare_.push_back(std::move(burst));
        room_.notify_one();
    }
}

}  // namespace net
