#pragma once

// Splitting a TCP byte stream into lines.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace net {

// Splits a TCP byte stream into lines. LF ends a line; one CR right before the
// LF is dropped but counts against the limit; more than kMaxLine bytes before a
// LF, or kMaxLine + 1 bytes buffered without a LF, is a failure. Never holds
// more than kMaxLine + 1 bytes.
class LineReader {
  public:
    static constexpr std::size_t kMaxLine = 16384;
    static constexpr std::size_t kCapacity = kMaxLine + 1;

    enum class Result { Line, NeedMore, TooLong };

    // Space to receive into directly; empty only when a failure is due. Take
    // every complete line with Next() before asking, or the space may be small.
    std::span<char> WritableSpace();
    // n bytes were written into WritableSpace().
    void Commit(std::size_t n);
    // Convenience for tests and fuzzing: feeds as much as fits, returns how much.
    std::size_t Feed(const char* data, std::size_t n);

    // Takes the next complete line out of the buffer, decoded (0x80-0xFF as '?').
    // Once TooLong has been returned it stays so.
    Result Next(std::u16string& line);
    // As above; raw also gets the line's bytes as received, line end included.
    Result Next(std::u16string& line, std::string* raw);

    std::size_t Buffered() const { return end_ - begin_; }

  private:
    static constexpr std::size_t kInitialSize = 2048;

    std::vector<char> buffer_;  // grows on demand up to kCapacity
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no LF
    bool failed_ = false;
};

}  // namespace net
