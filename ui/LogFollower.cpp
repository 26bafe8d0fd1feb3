// Lines on their way from the threads that log to the log box.
#include "ui/LogFollower.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Characters per block: big enough that a flood takes few of them, small
// enough that a quiet log holds little.
constexpr std::size_t kBlockCharacters = 128 * 1024;
// A line's header: its length (two characters' worth) and its flags.
constexpr std::size_t kHeader = 3;
// Spare blocks kept for reuse: the bound of the waiting lines fits in them.
constexpr std::size_t kMaxSpare = 40;

std::size_t RoundToPages(std::size_t bytes) {
    constexpr std::size_t kPage = 4096;
    return (bytes + kPage - 1) / kPage * kPage;
}

}  // namespace

LogFollower::Block::Block(std::size_t capacity) {
    const std::size_t bytes = RoundToPages(capacity * sizeof(char16_t));
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char16_t*>(memory);
    capacity_ = bytes / sizeof(char16_t);
}

LogFollower::Block::~Block() {
    if (data_) munmap(data_, capacity_ * sizeof(char16_t));
}

LogFollower::Block::Block(Block&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      head_(std::exchange(other.head_, 0)) {}

LogFollower::Block& LogFollower::Block::operator=(Block&& other) noexcept {
    if (this != &other) {
        if (data_) munmap(data_, capacity_ * sizeof(char16_t));
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        used_ = std::exchange(other.used_, 0);
        head_ = std::exchange(other.head_, 0);
    }
    return *this;
}

bool LogFollower::Block::Fits(std::size_t length) const {
    return used_ + kHeader + length <= capacity_;
}

void LogFollower::Block::Append(const char16_t* text, std::size_t length, char16_t flags) {
    char16_t* at = data_ + used_;
    at[0] = char16_t(length & 0xffff);
    at[1] = char16_t((length >> 16) & 0xffff);
    at[2] = flags;
    if (length > 0) std::memcpy(at + kHeader, text, length * sizeof(char16_t));
    used_ += kHeader + length;
}

std::size_t LogFollower::Block::FrontLength() const {
    return std::size_t(data_[head_]) | (std::size_t(data_[head_ + 1]) << 16);
}

char16_t LogFollower::Block::FrontFlags() const {
    return data_[head_ + 2];
}

const char16_t* LogFollower::Block::FrontText() const {
    return data_ + head_ + kHeader;
}

void LogFollower::Block::PopFront() {
    head_ += kHeader + FrontLength();
}

void LogFollower::SetWakeup(std::function<void()> wakeup) {
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
}

void LogFollower::SetLimits(std::size_t maxLines, std::size_t maxCharacters) {
    std::lock_guard lock(mutex_);
    maxLines_ = std::max<std::size_t>(1, maxLines);
    maxCharacters_ = std::max<std::size_t>(1, maxCharacters);
}

void LogFollower::Push(std::u16string_view line, bool timestamped, bool extra, bool marked) {
    // A line longer than the header can say is cut there; no log line comes near.
    const auto length = std::min<std::size_t>(line.size(), 0xffffffffu);
    const char16_t* text = line.data();
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (blocks_.empty() || !blocks_.back().Fits(length)) {
            if (!spare_.empty() && spare_.back().Capacity() >= kHeader + length) {
                blocks_.push_back(std::move(spare_.back()));
                spare_.pop_back();
            } else {
                blocks_.emplace_back(std::max(kBlockCharacters, kHeader + length));
            }
        }
        blocks_.back().Append(text, length,
                              char16_t((extra ? kExtra : 0) | (marked ? kMarked : 0)));
        ++waiting_;
        characters_ += length + 1;
        // The newest line always stays, however long it is.
        while (waiting_ > 1 && (waiting_ > maxLines_ || characters_ > maxCharacters_)) {
            PopOldest();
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

void LogFollower::PopOldest() {
    Block& front = blocks_.front();
    characters_ -= front.FrontLength() + 1;
    --waiting_;
    front.PopFront();
    if (front.Empty()) {
        // Only full blocks are kept: an outsized one goes back at once.
        if (spare_.size() < kMaxSpare &&
            front.Capacity() == RoundToPages(kBlockCharacters * 2) / 2) {
            front.Reset();
            spare_.push_back(std::move(front));
        }
        blocks_.pop_front();
    }
}

LogFollower::Chunk LogFollower::Take(std::size_t maxLines) {
    Chunk chunk;
    // The text is copied out under the lock, the QStrings made after it: the
    // logging threads never wait for a chunk's conversion.
    std::vector<char16_t> text;
    std::vector<TakenLine> taken;
    {
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min(maxLines, waiting_);
        taken.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Block& front = blocks_.front();
            const std::size_t length = front.FrontLength();
            taken.push_back({text.size(), length, front.FrontFlags()});
            text.insert(text.end(), front.FrontText(), front.FrontText() + length);
            PopOldest();
        }
        chunk.skipped = std::exchange(skipped_, 0);
        chunk.refreshPeers = std::exchange(refreshPeers_, false);
        chunk.remaining = waiting_;
        // Emptied: the next line wakes the view again.
        if (waiting_ == 0) wakeupDue_ = false;
    }
    chunk.lines.reserve(taken.size());
    char16_t anyFlags = 0;
    for (const TakenLine& line : taken) {
        anyFlags |= line.flags;
        chunk.lines.push_back(QString(reinterpret_cast<const QChar*>(text.data() + line.offset),
                                      qsizetype(line.length)));
    }
    // Left empty where no line has the flag: the common chunk carries none.
    for (const auto& [flag, lines] :
         {std::pair{kExtra, &chunk.extra}, std::pair{kMarked, &chunk.marked}}) {
        if ((anyFlags & flag) == 0) continue;
        lines->reserve(taken.size());
        for (const TakenLine& line : taken) lines->push_back((line.flags & flag) != 0);
    }
    return chunk;
}

std::size_t LogFollower::Pending() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

void LogFollower::ReleaseSpareBlocks() {
    std::vector<Block> spare;
    {
        std::lock_guard lock(mutex_);
        spare.swap(spare_);
    }
}

long long LogFollower::Waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<long long>(waiting_) + skipped_;
}
