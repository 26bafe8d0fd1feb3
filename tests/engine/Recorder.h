#pragma once

// A face for the engine's tests: keeps every event and the lines the window
// would show for it.

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "engine/LogObserver.h"
#include "engine/LogText.h"

namespace test_engine {

class Recorder : public engine::LogObserver {
  public:
    void Take(const engine::Event& event, const engine::TextOptions& text) override {
        std::unique_lock lock(mutex_);
        for (QString& line : engine::EventLines(event, text)) {
            // A face slow for a moment, so that a socket's queue overflows;
            // the engine's lock stays held by the logging thread meanwhile.
            if (holdFirst && !held_ && line.contains(QLatin1String("[UDP]"))) {
                held_ = true;
                lock.unlock();
                std::this_thread::sleep_for(holdFor);
                lock.lock();
            }
            lines_.push_back(std::move(line));
        }
        events_.push_back(event);
        changed_.notify_all();
    }

    QStringList Lines() {
        std::lock_guard lock(mutex_);
        return QStringList(lines_.begin(), lines_.end());
    }
    std::vector<engine::Event> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The events of one kind, in log order.
    template <class Body>
    std::vector<Body> Of() {
        std::lock_guard lock(mutex_);
        std::vector<Body> bodies;
        for (const engine::Event& event : events_)
            if (const auto* body = std::get_if<Body>(&event.body)) bodies.push_back(*body);
        return bodies;
    }
    template <typename Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return pred(lines_); });
    }

    bool holdFirst = false;
    std::chrono::milliseconds holdFor{0};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<QString> lines_;
    std::vector<engine::Event> events_;
    bool held_ = false;
};

}  // namespace test_engine
