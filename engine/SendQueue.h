#pragma once

// Sends off the window's thread, one after another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

// Sends run here, one after another in the order they were posted, on a
// thread of their own, so that a name lookup or a connect that takes its time
// never holds up the face that posted them.
class SendQueue {
  public:
    using Job = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    SendQueue();
    ~SendQueue();  // cancels and joins
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // note: what the job sends, for the face to show while it waits and to
    // name it when it is dropped.
    void Post(Job job, std::string note = {});
    // Drops the jobs still waiting, calls abort (which must make the running
    // job end soon) and waits until no job runs. Returns the notes of the
    // jobs dropped, in their order.
    std::vector<std::string> Cancel(const std::function<void()>& abort);
    // Waits until every posted job has run; false when the bound passed first.
    bool WaitIdle(std::chrono::milliseconds bound);
    // Jobs posted and not yet finished.
    std::size_t Pending() const;
    // The jobs not yet finished: how many, when the oldest was posted and its note.
    struct Backlog {
        std::size_t pending = 0;
        Clock::time_point oldestPosted{};
        std::string oldestNote;
    };
    Backlog Look() const;
    // Called on the queue's thread after each job ends (the face may look).
    void SetOnJobDone(std::function<void()> done);

  private:
    struct Entry {
        Job job;
        std::string note;
        Clock::time_point posted;
    };
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> jobs_;
    bool running_ = false;  // a job is under way
    std::string runningNote_;
    Clock::time_point runningPosted_{};
    bool ending_ = false;
    std::function<void()> onJobDone_;
    std::thread thread_;
};

}  // namespace engine
