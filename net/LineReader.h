#pragma once

// Splitting a TCP byte stream into lines.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace net {

// What ends a received line.
enum class LineEnd {
    Lf,   // LF; one CR right before it is dropped
    Cr,   // CR
    Any,  // CR, LF or CR LF
};

// Splits a TCP byte stream into lines. With LF line ends, one CR right before
// the LF is dropped but counts against the limit. A line with more than
// kMaxLine bytes before its end is handed on in pieces of kMaxLine bytes, as
// soon as a piece is complete; the rest follows as the next line. Never holds
// more than kMaxLine + 1 bytes.
class LineReader {
  public:
    static constexpr std::size_t kMaxLine = 16384;
    static constexpr std::size_t kCapacity = kMaxLine + 1;

    // Line: a complete line. Piece: the first kMaxLine bytes of a line that
    // goes on past the limit.
    enum class Result { Line, Piece, NeedMore };

    // Applies from the next Next() on; bytes already buffered are looked at
    // again under the new rule.
    void SetLineEnd(LineEnd end);
    LineEnd GetLineEnd() const { return lineEnd_; }

    // Space to receive into directly, never empty once Next() has returned
    // NeedMore. Take every line with Next() before asking, or it may be small.
    std::span<char> WritableSpace();
    // n bytes were written into WritableSpace().
    void Commit(std::size_t n);
    // Convenience for tests and fuzzing: feeds as much as fits, returns how much.
    std::size_t Feed(const char* data, std::size_t n);

    // Takes the next line or piece out of the buffer, decoded (0x80-0xFF as '?').
    Result Next(std::u16string& line);
    // As above; raw also gets the bytes as received, line end included.
    Result Next(std::u16string& line, std::string* raw);
    // The stream has ended: takes what is left without a line end, decoded
    // like a line (nothing dropped); false when nothing is buffered.
    bool TakeRest(std::u16string& line, std::string* raw);
    // The same without decoding: raw gets the bytes, line end included, and
    // textLength how many of them are the line's text.
    Result NextRaw(std::string& raw, std::size_t& textLength);
    bool TakeRestRaw(std::string& raw, std::size_t& textLength);

    std::size_t Buffered() const { return end_ - begin_; }

  private:
    static constexpr std::size_t kInitialSize = 2048;

    // Offset from begin_ of the first byte at or after from that ends a line,
    // or Buffered() when there is none.
    std::size_t FindEnd(std::size_t from) const;
    // Where the next line or piece ends: its length and that of its end;
    // NeedMore when none is complete.
    Result Find(std::size_t& length, std::size_t& endLength);
    Result Take(std::size_t length, std::size_t endLength, Result result, std::u16string& line,
                std::string* raw);

    std::vector<char> buffer_;  // grows on demand up to kCapacity
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no line end
    LineEnd lineEnd_ = LineEnd::Lf;
    // Any: the last line ended with CR, so a LF right after it belongs to it.
    bool skipLf_ = false;
};

}  // namespace net
