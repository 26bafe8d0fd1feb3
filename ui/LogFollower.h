// Lines on their way from the threads that log to the log box.
#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Lines waiting for a view that takes them in its own time, at most once a
// frame. Whoever logs pushes, never waits; the view takes what is new in
// chunks. Bounded like the view: past its lines or characters the oldest
// waiting lines go and are counted, so a view that falls behind shows what it
// would have shown had it taken every line and trimmed.
class LogFollower {
  public:
    struct Chunk {
        std::vector<QString> lines;
        // Per line: shown only, not part of the log (a hex dump); empty when none is.
        std::vector<bool> extra;
        // Lines that went before the view saw them, just ahead of these.
        long long skipped = 0;
        // A timestamped line came since the last take: the peer list is shown anew.
        bool refreshPeers = false;
        // Lines still waiting after this chunk.
        std::size_t remaining = 0;
    };

    // Called (from the pushing thread) when a line starts waiting and the
    // last wakeup has not been answered by a take that emptied the queue.
    void SetWakeup(std::function<void()> wakeup);
    void SetLimits(std::size_t maxLines, std::size_t maxCharacters);

    // timestamped: a log line (refreshes the peer list), not an error or extra line.
    // extra: shown only, never part of the log (a hex dump of received bytes).
    void Push(const QString& line, bool timestamped, bool extra = false);
    // Takes up to maxLines of the oldest waiting lines.
    Chunk Take(std::size_t maxLines);
    std::size_t Pending() const;
    // Lines that came and were not taken yet: those waiting and those that
    // went past the bound.
    long long Waiting() const;

  private:
    mutable std::mutex mutex_;
    // Kept as a standard string: a QString made on the logging thread and
    // released on the view's would be freed inside Qt, out of the sight of
    // ThreadSanitizer, which then reads the memory's next use as a race.
    struct Line {
        std::u16string text;
        bool extra;
    };
    std::deque<Line> lines_;
    std::size_t characters_ = 0;
    std::size_t maxLines_ = 100000;
    std::size_t maxCharacters_ = 4u << 20;
    long long skipped_ = 0;
    bool refreshPeers_ = false;
    bool wakeupDue_ = false;
    std::function<void()> wakeup_;
};
