// Sends off the window's thread, one after another.
#include "engine/SendQueue.h"

#include <utility>

namespace engine {

SendQueue::SendQueue() : thread_([this] { Run(); }) {}

SendQueue::~SendQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        jobs_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void SendQueue::Post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

void SendQueue::Cancel(const std::function<void()>& abort) {
    std::unique_lock lock(mutex_);
    jobs_.clear();
    if (running_ && abort) abort();
    changed_.wait(lock, [this] { return !running_; });
}

bool SendQueue::WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return !running_ && jobs_.empty(); });
}

std::size_t SendQueue::Pending() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() + (running_ ? 1 : 0);
}

void SendQueue::SetOnJobDone(std::function<void()> done) {
    std::lock_guard lock(mutex_);
    onJobDone_ = std::move(done);
}

void SendQueue::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
        if (ending_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        std::function<void()> done = onJobDone_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A send turns its own failures into error lines; nothing else may end the queue.
        }
        if (done) done();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace engine
