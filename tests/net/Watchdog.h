#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace probe {

// Ends the process with a message when a test hangs (a deadlocked stop or
// handoff), so the fault shows up as a failure and not as a stuck run.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds bound = std::chrono::seconds(60),
                      std::string what = "test")
        : what_(std::move(what)) {
        thread_ = std::thread([this, bound] {
            std::unique_lock lock(mutex_);
            if (!doneChanged_.wait_for(lock, bound, [this] { return done_; })) {
                std::fprintf(stderr, "\nWATCHDOG: %s did not finish within %lld s\n", what_.c_str(),
                             static_cast<long long>(bound.count()));
                std::fflush(stderr);
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        doneChanged_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable doneChanged_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace probe
