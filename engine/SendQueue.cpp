// Sends off the window's thread, one after another.
#include "engine/SendQueue.h"

#include <utility>

namespace engine {

// The thread may enter Run before this constructor returns; thread_ is declared last so that the
// mutex, queue and flags it uses already exist.
SendQueue::SendQueue() : thread_([this] { Run(); }) {}

SendQueue::~SendQueue() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Waiting jobs are dropped unrun, but a running one is not aborted: the join below lasts
        // until it ends.
        jobs_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void SendQueue::Post(Job job, std::string note) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(Entry{std::move(job), std::move(note), Clock::now()});
    }
    // Run, Cancel and WaitIdle share this condition variable, so waking just one waiter could miss
    // Run.
    changed_.notify_all();
}

std::vector<std::string> SendQueue::Cancel(const std::function<void()>& abort) {
    std::unique_lock lock(mutex_);
    std::vector<std::string> dropped;
    dropped.reserve(jobs_.size());
    for (Entry& entry : jobs_) dropped.push_back(std::move(entry.note));
    jobs_.clear();
    // Called with the mutex held, so the running job cannot be marked finished in between; abort
    // must not call back into this queue, or it deadlocks.
    if (running_ && abort) abort();
    changed_.wait(lock, [this] { return !running_; });
    return dropped;
}

bool SendQueue::WaitIdle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return !running_ && jobs_.empty(); });
}

std::size_t SendQueue::Pending() const {
    std::lock_guard lock(mutex_);
    // Run has already popped the running job, so two waiting and one running give 3.
    return jobs_.size() + (running_ ? 1 : 0);
}

SendQueue::Backlog SendQueue::Look() const {
    std::lock_guard lock(mutex_);
    Backlog backlog;
    backlog.pending = jobs_.size() + (running_ ? 1 : 0);
    if (running_) {
        backlog.oldestPosted = runningPosted_;
        backlog.oldestNote = runningNote_;
    } else if (!jobs_.empty()) {
        backlog.oldestPosted = jobs_.front().posted;
        backlog.oldestNote = jobs_.front().note;
    }
    return backlog;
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
        Entry entry = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, so WaitIdle never sees an empty queue before the job
        // has run.
        running_ = true;
        runningNote_ = std::move(entry.note);
        runningPosted_ = entry.posted;
        std::function<void()> done = onJobDone_;
        lock.unlock();
        try {
            entry.job();
        } catch (...) {
            // A send turns its own failures into error lines; nothing else may end the queue.
        }
        // The job's captures go here, off the lock.
        entry.job = nullptr;
        // Runs unlocked so that it may call Look or Pending, which still count this job; Cancel
        // from here would wait for itself.
        if (done) done();
        lock.lock();
        running_ = false;
        runningNote_.clear();
        changed_.notify_all();
    }
}

}  // namespace engine
