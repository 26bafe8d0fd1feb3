// Lines on their way from the threads that log to the log box.
#include "ui/LogFollower.h"

#include <algorithm>
#include <utility>

#include "engine/Utf16.h"

void LogFollower::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void LogFollower::SetLimits(std::size_t maxLines, std::size_t maxCharacters) {
    std::lock_guard lock(mutex_);
    maxLines_ = std::max<std::size_t>(1, maxLines);
    maxCharacters_ = std::max<std::size_t>(1, maxCharacters);
}

void LogFollower::Push(const QString& line, bool timestamped, bool extra) {
    Line entry{ToU16(line), extra};
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(entry));
        characters_ += static_cast<std::size_t>(line.size()) + 1;
        // The newest line always stays, however long it is.
        while (lines_.size() > 1 && (lines_.size() > maxLines_ || characters_ > maxCharacters_)) {
            characters_ -= static_cast<std::size_t>(lines_.front().text.size()) + 1;
            lines_.pop_front();
            ++skipped_;
        }
        refreshPeers_ = refreshPeers_ || timestamped;
        if (!wakeupDue_ && wakeup_) {
            wakeupDue_ = true;
            wake = wakeup_;
        }
    }
    // Outside the lock: the wakeup may post to another thread's queue.
    if (wake) wake();
}

LogFollower::Chunk LogFollower::Take(std::size_t maxLines) {
    Chunk chunk;
    // Moved out under the lock, made QStrings after it: the logging threads
    // never wait for a chunk's conversion.
    std::vector<Line> taken;
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(maxLines, lines_.size());
        taken.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            characters_ -= static_cast<std::size_t>(lines_.front().text.size()) + 1;
            taken.push_back(std::move(lines_.front()));
            lines_.pop_front();
        }
        chunk.skipped = std::exchange(skipped_, 0);
        chunk.refreshPeers = std::exchange(refreshPeers_, false);
        chunk.remaining = lines_.size();
        // Emptied: the next line wakes the view again.
        if (lines_.empty()) wakeupDue_ = false;
    }
    chunk.lines.reserve(taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (taken[i].extra && chunk.extra.empty()) chunk.extra.resize(taken.size(), false);
        if (taken[i].extra) chunk.extra[i] = true;
        chunk.lines.push_back(ToQ(taken[i].text));
    }
    return chunk;
}

std::size_t LogFollower::Pending() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

long long LogFollower::Waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<long long>(lines_.size()) + skipped_;
}
