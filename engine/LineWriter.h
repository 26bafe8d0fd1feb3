#pragma once

// Log lines to a file descriptor as UTF-8, written by a thread of its own.

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace engine {

// Writes lines to a file descriptor: UTF-8 bytes, each line ending in LF, as
// the log's formatter makes them. Lines gather in memory and a thread of
// its own writes them out, so a flood of lines costs one write per burst and no
// line waits longer than kFlushInterval. Safe to call from any thread.
class LineWriter {
  public:
    static constexpr auto kFlushInterval = std::chrono::milliseconds(50);
    // Bytes that may wait unwritten before Write blocks.
    static constexpr std::size_t kMaxPending = 16u << 20;

    // Takes ownership of fd when owned is set (closed by the destructor).
    LineWriter(int fd, bool owned);
    ~LineWriter();  // writes what is left
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Opens path for appending (created when missing); throws std::runtime_error
    // with a message naming the path and the reason.
    static int OpenForAppend(const QString& path);

    // Whole lines, each ending in LF.
    void Write(std::string_view lines);
    // Hands everything written so far to the system before returning.
    void Flush();
    // False once a write has failed (disk full, closed pipe); later lines are dropped.
    bool Healthy() const;

  private:
    void Run();
    void WriteOut(std::string& bytes);

    const int fd_;
    const bool owned_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable flushed_;
    std::string pending_;
    std::uint64_t written_ = 0;    // lines handed to the system
    std::uint64_t submitted_ = 0;  // lines taken by Write
    bool stopping_ = false;
    bool flushRequested_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace engine
