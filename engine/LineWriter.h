#pragma once

// Log lines to a file descriptor as UTF-8, written by a thread of its own
// that never holds up the ones who log.

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace engine {

// Writes lines to a file descriptor: UTF-8 bytes, each line ending in LF, as
// the log's formatter makes them. Lines gather in memory and a thread of
// its own writes them out at once, so a line reaches the reader as soon as it
// is logged and a flood of lines costs one write per burst. Safe to call from
// any thread.
//
// Write never waits for the reader: the receiving threads call it under the
// log's lock. A reader that takes nothing (a pipe nobody reads, a stuck
// terminal) or a write that fails (a full disk) leaves lines waiting, up to
// kMaxPending bytes; what does not fit is dropped whole, counted and reported.
// A failing writer tries again every second, starting with the rest of the
// line it was cut in.
class LineWriter {
  public:
    // How often a writer waiting for room, or failing, looks again.
    static constexpr auto kFlushInterval = std::chrono::milliseconds(50);
    // How often an idle writer looks for losses to report.
    static constexpr auto kIdleLook = std::chrono::milliseconds(250);
    // Bytes that may wait unwritten; lines past them are dropped and counted.
    static constexpr std::size_t kMaxPending = 16u << 20;
    // How long Flush, and the last write at the end, wait for a reader that takes nothing.
    static constexpr auto kStallBound = std::chrono::milliseconds(150);
    // Losses are reported at most this often while they go on; a failing write is tried again as
    // often.
    static constexpr auto kReportInterval = std::chrono::milliseconds(1000);
    // Bytes of a burst held before they are handed on anyway.
    static constexpr std::size_t kHoldMax = 256u << 10;

    // What the writer's thread reports, without any lock of the writer held.
    struct Trouble {
        enum class Kind { Lost, Failing, Writable };
        Kind kind = Kind::Lost;
        std::uint64_t lines = 0;  // Lost: lines dropped since the last report
        // Why: the system's reason for a failing write; empty when the reader did not keep up.
        std::string reason;
    };
    using Report = std::function<void(const Trouble&)>;

    // Takes ownership of fd when owned is set (closed by the destructor).
    LineWriter(int fd, bool owned);
    ~LineWriter();  // writes what is left, within kStallBound
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Opens path for appending (created when missing); throws std::runtime_error
    // with a message naming the path and the reason.
    static int OpenForAppend(const QString& path);

    // Who hears of losses and failures; an empty one stops the reports. Waits
    // for a report under way, so whatever the old one reached may go after.
    void SetReport(Report report);

    // Whole lines, each ending in LF. Never waits. Lines past the bound are
    // dropped and counted, except aboutThisWriter ones (reports: of this
    // writer's losses, or of what else was lost, at most a few a second): a
    // stalled reader would be told of them for ever, and a reader that comes
    // back is to meet them where its lines are missing.
    //
    // batched: more lines of the same burst follow at once. They are held on
    // the caller's side and handed to the writer's thread together at Release
    // (or once kHoldMax bytes are held), so that a burst costs one hand-over
    // and one wake rather than one a line.
    void Write(std::string_view lines, bool aboutThisWriter = false, bool batched = false);
    // Hands the held lines on to be written.
    void Release();
    // Hands everything written so far to the system before returning, or
    // gives up after kStallBound while the reader takes nothing. True when all went out.
    bool Flush();
    // Writes what is left within kStallBound, reports what could not be
    // written and ends the thread; later lines are not written. Not while
    // another thread calls Close.
    void Close();
    // Lines dropped before they reached this writer, counted and reported
    // with its own.
    void CountNotWritten(std::string_view lines);
    // Reports the lines dropped and not yet reported, on the caller's thread.
    void ReportLoss();
    // False while writes fail (disk full, closed pipe).
    bool Healthy() const;
    // The reader of the pipe or socket has gone for good: a write failed with
    // EPIPE, or the pipe has no reader left (asked of the system, so that it is
    // known before the next write).
    bool ReaderGone() const;
    // Lines dropped so far, reported or not.
    std::uint64_t LinesLost() const;

  private:
    enum class Outcome { Done, NoRoom, Failed };
    void Run();
    // Writes bytes from done on, without waiting; err is set on failure.
    Outcome Push(const std::string& bytes, std::size_t& done, int& err);
    // Waits up to the time for room to write (or for the stop).
    void WaitForRoom(std::chrono::milliseconds most) const;
    void Tell(const Trouble& trouble);
    void GiveUp(const std::string& bytes, std::size_t done);
    // Under mutex_: takes lines for the thread, or counts them as lost past the bound.
    void AppendLocked(std::string_view lines, bool aboutThisWriter);
    // Under heldMutex_.
    void ReleaseHeld();

    const int fd_;
    const bool owned_;
    // Where the writes go: fd_, or a description of the same pipe or
    // terminal of our own that does not block (-1: fd_ in chunks a pipe takes whole).
    int out_ = -1;
    bool ownOut_ = false;
    bool socket_ = false;
    bool pipe_ = false;
    bool mayBlock_ = false;  // a regular file: writes always take what they are given
    // Guards held_; taken before mutex_, never inside it.
    std::mutex heldMutex_;
    std::string held_;  // a burst's lines not yet handed on
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::string pending_;
    std::size_t inFlight_ = 0;     // bytes the thread holds and has not written
    std::uint64_t written_ = 0;    // Write calls handed to the system
    std::uint64_t submitted_ = 0;  // Write calls taken
    std::uint64_t lostUnsaid_ = 0;
    std::uint64_t lost_ = 0;
    bool stopping_ = false;
    bool flushRequested_ = false;
    bool idle_ = false;  // the thread waits for lines
    bool failed_ = false;
    mutable std::atomic<bool> readerGone_{false};
    std::string failReason_;
    std::mutex reportMutex_;  // held while a report runs
    Report report_;
    std::thread thread_;
};

}  // namespace engine
