#pragma once

// Sends off the window's thread, one after another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

// Sends run here, one after another in the order they were posted, on a
// thread of their own, so that a name lookup or a connect that takes its time
// never holds up the face that posted them.
class SendQueue {
  public:
    using Job = std::function<void()>;

    SendQueue();
    ~SendQueue();  // cancels and joins
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    void Post(Job job);
    // Drops the jobs still waiting, calls abort (which must make the running
    // job end soon) and waits until no job runs.
    void Cancel(const std::function<void()>& abort);
    // Waits until every posted job has run; false when the bound passed first.
    bool WaitIdle(std::chrono::milliseconds bound);
    // Jobs posted and not yet finished.
    std::size_t Pending() const;
    // Called on the queue's thread after each job ends (the face may look).
    void SetOnJobDone(std::function<void()> done);

  private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    bool running_ = false;  // a job is under way
    bool ending_ = false;
    std::function<void()> onJobDone_;
    std::thread thread_;
};

}  // namespace engine
