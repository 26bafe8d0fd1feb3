// The log's events formatted on a thread of their own, then written by a LineWriter.
#include "engine/EventWriter.h"

#include <system_error>
#include <utility>

namespace engine {

// Collects log events and raw bytes in a batch and lets one thread turn them into lines for the
// LineWriter. Take and WriteBytes fill slots under mutex_; Run swaps the filled batch for its
// emptied one and formats with the lock released, so callers are not held up by formatting. Counts
// of items taken and handed on let Drain wait for a fixed point. Where no thread could start, or
// after Close, alone_ makes the caller's own thread do the work.
EventWriter::EventWriter(LineWriter& out, Format format) : out_(out), format_(std::move(format)) {
    try {
        // thread_ is declared last in the class, so every member Run touches is constructed before
        // the thread starts.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        alone_ = true;
    }
}

EventWriter::~EventWriter() {
    Close();
}

bool EventWriter::Droppable(const Event& event) {
    return std::holds_alternative<Received>(event.body) ||
           std::holds_alternative<Sent>(event.body) || std::holds_alternative<Replied>(event.body);
}

void EventWriter::Take(const Event& event, const TextOptions& text,
                       std::optional<std::int64_t> roundTrip, bool aboutThisWriter) {
    const bool passesBound = aboutThisWriter || !Droppable(event);
    if (alone_) {
        scratch_.clear();
        format_(event, text, roundTrip, scratch_);
        if (!scratch_.empty()) out_.Write(scratch_, passesBound, text.batched && !passesBound);
        return;
    }
    std::unique_lock lock(mutex_);
    if (filling_.used >= kMaxEvents && !passesBound) {
        // The thread does not keep up: this event's lines are lost, and counted.
        lock.unlock();
        // Formatted only so that CountNotWritten sees the lines lost. scratch_ is not covered by
        // mutex_; it relies on the log's lock the caller holds.
        scratch_.clear();
        format_(event, text, roundTrip, scratch_);
        out_.CountNotWritten(scratch_);
        return;
    }
    Item& item = NextSlotLocked();
    item.isEvent = true;
    item.event = event;
    item.text = text;
    item.roundTrip = roundTrip;
    item.passesBound = passesBound;
    Pushed(!text.batched);
}

void EventWriter::EndBurst() {
    if (alone_) {
        out_.Release();
        return;
    }
    std::lock_guard lock(mutex_);
    if (idle_ && filling_.used != 0) wake_.notify_one();
}

void EventWriter::WriteBytes(std::string bytes) {
    if (alone_) {
        out_.Write(bytes);
        return;
    }
    std::lock_guard lock(mutex_);
    Item& item = NextSlotLocked();
    item.isEvent = false;
    item.bytes = std::move(bytes);
    Pushed(true);
}

// A reused slot still holds its old values, so the caller must set each field that Write reads for
// that kind of item.
EventWriter::Item& EventWriter::NextSlotLocked() {
    if (filling_.used == filling_.items.size()) filling_.items.emplace_back();
    return filling_.items[filling_.used++];
}

void EventWriter::Pushed(bool wake) {
    ++taken_;
    // A busy thread needs no wake: Run checks filling_.used again before it sleeps.
    if ((wake || filling_.used >= kWakeAt) && idle_) wake_.notify_one();
}

void EventWriter::Write(Batch& batch, std::string& lines) {
    lines.clear();
    for (std::size_t i = 0; i < batch.used; ++i) {
        Item& item = batch.items[i];
        if (!item.isEvent) {
            lines += item.bytes;
            item.bytes.clear();
            continue;
        }
        if (item.passesBound) {
            // Reports pass the writer's bound: handed on alone.
            if (!lines.empty()) out_.Write(lines, false, true);
            lines.clear();
            format_(item.event, item.text, item.roundTrip, lines);
            out_.Write(lines, true);
            lines.clear();
            continue;
        }
        format_(item.event, item.text, item.roundTrip, lines);
        // Past a bound the lines go on, so that a long batch never waits whole.
        if (lines.size() >= LineWriter::kHoldMax) {
            out_.Write(lines, false, true);
            lines.clear();
        }
    }
    if (!lines.empty()) out_.Write(lines, false, true);
    out_.Release();
    batch.used = 0;
}

void EventWriter::Run() {
    Batch batch;
    std::string lines;
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        wake_.wait(lock, [this] { return stopping_ || filling_.used != 0; });
        idle_ = false;
        if (filling_.used == 0) return;  // stopping, and all handed on
        std::swap(batch, filling_);
        // Read under the same lock as the swap, so it covers exactly the items up to the end of
        // this batch.
        const std::uint64_t taken = taken_;
        lock.unlock();
        Write(batch, lines);
        // A flood's batch may have grown far past what the next one needs.
        if (batch.items.size() > 2 * kWakeAt) {
            // After a batch of 5000 items, 2048 slots stay for reuse.
            batch.items.resize(2 * kWakeAt);
            batch.items.shrink_to_fit();
        }
        lock.lock();
        handed_ = taken;
        drained_.notify_all();
    }
}

void EventWriter::Drain() {
    if (alone_) return;
    std::unique_lock lock(mutex_);
    // Items taken later do not move the target: with 10 taken and 7 handed on, the wait ends once
    // handed_ reaches 10.
    const std::uint64_t target = taken_;
    if (idle_ && filling_.used != 0) wake_.notify_one();
    drained_.wait(lock, [&] { return handed_ >= target; });
}

void EventWriter::Close() {
    if (alone_ || !thread_.joinable()) return;
    {
        // Without the lock, the stop could fall between Run's check and its sleep, and the notify
        // would be lost.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    alone_ = true;  // later events are formatted at once
}

}  // namespace engine
