#pragma once

// The log's events formatted on a thread of their own, then written by a LineWriter.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Event.h"
#include "engine/LineWriter.h"
#include "engine/LogText.h"

namespace engine {

// Between the log and a writer: the log hands each event over under its lock
// (a copy, in log order) and this writer's thread makes its lines and hands
// them to the LineWriter, so that formatting holds up neither the receiving
// threads nor the log's lock. Never waits: past its bound an event's lines
// are counted as not written, as the LineWriter counts its own.
class EventWriter {
  public:
    // Appends the event's lines (UTF-8, each ending in LF) to out.
    using Format = std::function<void(const Event& event, const TextOptions& text,
                                      std::optional<std::int64_t> roundTrip, std::string& out)>;

    // Events that may wait to be formatted.
    static constexpr std::size_t kMaxEvents = 1u << 14;
    // A burst this long wakes the thread before it ends.
    static constexpr std::size_t kWakeAt = 1024;

    EventWriter(LineWriter& out, Format format);
    ~EventWriter();  // formats and hands on what waits
    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // Under the log's lock. roundTrip: an answer's, for its record;
    // aboutThisWriter as for LineWriter::Write; text.batched: the thread is
    // woken at EndBurst, not now. Only messages (received, sent, replied)
    // are ever dropped past a bound: every other event, a loss report above
    // all, passes it, or what was lost would go unsaid.
    static bool Droppable(const Event& event);
    void Take(const Event& event, const TextOptions& text,
              std::optional<std::int64_t> roundTrip = std::nullopt, bool aboutThisWriter = false);
    void EndBurst();
    // Bytes of no event, after every event taken before.
    void WriteBytes(std::string bytes);
    // Everything taken so far is formatted and handed to the LineWriter.
    void Drain();
    // Drains and ends the thread; later events go straight to the LineWriter.
    void Close();

  private:
    struct Item {
        bool isEvent = true;  // false: bytes
        Event event;
        TextOptions text;
        std::optional<std::int64_t> roundTrip;
        bool passesBound = false;  // a report: never dropped
        std::string bytes;
    };
    // Items are filled by assignment into the slots of the batch the thread
    // handed back: a flood's events reuse the memory of the ones before
    // instead of allocating on one thread and freeing on the other.
    struct Batch {
        std::vector<Item> items;
        std::size_t used = 0;
    };
    void Run();
    // Under mutex_: the next slot to fill.
    Item& NextSlotLocked();
    void Pushed(bool wake);
    void Write(Batch& batch, std::string& lines);

    LineWriter& out_;
    const Format format_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    Batch filling_;
    std::uint64_t taken_ = 0;   // items pushed
    std::uint64_t handed_ = 0;  // items handed to out_
    bool idle_ = false;
    bool stopping_ = false;
    std::atomic<bool> alone_{false};  // no thread (or closed): formatted at once
    std::string scratch_;             // alone, or an event past the bound
    std::thread thread_;
};

}  // namespace engine
