// Lines on their way from the threads that log to the log box.
#pragma once

#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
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
        // Per line: a notice that must stand out (a wrong check value); empty when none is.
        std::vector<bool> marked;
        // Lines that went before the view saw them, just ahead of these.
        long long skipped = 0;
        // A timestamped line came since the last take: the peer list is shown anew.
        bool refreshPeers = false;
        // Lines still waiting after this chunk.
        std::size_t remaining = 0;
    };

    LogFollower() = default;
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    // Called (from the pushing thread) when a line starts waiting and the
    // last wakeup has not been answered by a take that emptied the queue.
    void SetWakeup(std::function<void()> wakeup);
    void SetLimits(std::size_t maxLines, std::size_t maxCharacters);

    // timestamped: a log line (refreshes the peer list), not an error or extra line.
    // extra: shown only, never part of the log (a hex dump of received bytes).
    // marked: shown so that it stands out.
    void Push(std::u16string_view line, bool timestamped, bool extra = false, bool marked = false);
    void Push(const QString& line, bool timestamped, bool extra = false, bool marked = false) {
        Push(std::u16string_view(reinterpret_cast<const char16_t*>(line.utf16()),
                                 static_cast<std::size_t>(line.size())),
             timestamped, extra, marked);
    }
    // Takes up to maxLines of the oldest waiting lines.
    Chunk Take(std::size_t maxLines);
    std::size_t Pending() const;
    // Gives the spare blocks back to the system (once a flood has been taken in).
    void ReleaseSpareBlocks();
    // Lines that came and were not taken yet: those waiting and those that
    // went past the bound.
    long long Waiting() const;

  private:
    // The waiting lines live in blocks mapped from the system, each line a
    // header (length, whether extra or marked) and its UTF-16 text. One allocation per
    // line from the heap would leave a flood's worth of pages with the thread
    // that logged, pinned by any small allocation that shares them; a block
    // goes back whole. Not QString: a QString made on the logging thread and
    // released on the view's would be freed inside Qt, out of the sight of
    // ThreadSanitizer, which then reads the memory's next use as a race.
    class Block {
      public:
        explicit Block(std::size_t capacity);
        ~Block();
        Block(Block&& other) noexcept;
        Block& operator=(Block&& other) noexcept;

        bool Fits(std::size_t length) const;
        // flags: kExtra, kMarked.
        void Append(const char16_t* text, std::size_t length, char16_t flags);
        bool Empty() const { return head_ == used_; }
        // The oldest line's length, and its flags.
        std::size_t FrontLength() const;
        char16_t FrontFlags() const;
        const char16_t* FrontText() const;
        void PopFront();
        std::size_t Capacity() const { return capacity_; }
        void Reset() { head_ = used_ = 0; }

      private:
        char16_t* data_ = nullptr;
        std::size_t capacity_ = 0;  // in characters
        std::size_t used_ = 0;
        std::size_t head_ = 0;
    };
    struct TakenLine {
        std::size_t offset;
        std::size_t length;
        char16_t flags;
    };
    static constexpr char16_t kExtra = 1;
    static constexpr char16_t kMarked = 2;
    void PopOldest();

    mutable std::mutex mutex_;
    std::deque<Block> blocks_;
    // Emptied blocks, kept for reuse while a flood lasts.
    std::vector<Block> spare_;
    std::size_t waiting_ = 0;
    std::size_t characters_ = 0;
    std::size_t maxLines_ = 100000;
    std::size_t maxCharacters_ = 4u << 20;
    long long skipped_ = 0;
    bool refreshPeers_ = false;
    bool wakeupDue_ = false;
    std::function<void()> wakeup_;
};
