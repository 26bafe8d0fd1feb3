// Splitting a TCP byte stream into lines.
#include "net/LineReader.h"

#include <algorithm>
#include <cstring>

#include "net/Encoding.h"

namespace net {

// Keeps the bytes not yet taken between begin_ and end_ of one growing buffer and cuts lines from
// its front. The caller loops: Next or NextRaw until NeedMore, then WritableSpace, a receive and
// Commit; once the stream ends, TakeRest or TakeRestRaw yields the remainder. Find decides where a
// line or piece ends, and the taking methods copy it out and advance begin_.
void LineReader::SetLineEnd(LineEnd end) {
    if (end == lineEnd_) return;
    lineEnd_ = end;
    // Bytes searched for LF alone may still hold a CR that ends a line under the new rule.
    scanned_ = 0;
    if (end != LineEnd::Any) skipLf_ = false;
}

std::span<char> LineReader::WritableSpace() {
    if (begin_ == end_) {
        begin_ = end_ = scanned_ = 0;
    } else if (begin_ > 0 && buffer_.size() - end_ < begin_) {
        // More room in front than behind: move the unfinished line down. Its
        // bytes leave the buffer with the line, so each byte moves at most once.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        // scanned_ counts from begin_, so it stays right after the move.
        end_ -= begin_;
        begin_ = 0;
    }
    // Grows only when the tail is full: 2048, 4096, 8192, 16384, then 16385. Growing or moving the
    // bytes invalidates any span handed out earlier.
    if (end_ == buffer_.size() && buffer_.size() < kCapacity) {
        buffer_.resize(std::min(kCapacity, std::max(kInitialSize, buffer_.size() * 2)));
    }
    std::size_t room = std::min(buffer_.size() - end_, kCapacity - Buffered());
    return {buffer_.data() + end_, room};
}

// n must not exceed the size of the span last returned by WritableSpace.
void LineReader::Commit(std::size_t n) {
    end_ += n;
}

std::size_t LineReader::Feed(const char* data, std::size_t n) {
    std::size_t taken = 0;
    while (taken < n) {
        std::span<char> space = WritableSpace();
        // Empty only when kCapacity bytes wait untaken, so the caller must take lines before
        // feeding the rest.
        if (space.empty()) break;
        std::size_t chunk = std::min(space.size(), n - taken);
        std::memcpy(space.data(), data + taken, chunk);
        Commit(chunk);
        taken += chunk;
    }
    return taken;
}

std::size_t LineReader::FindEnd(std::size_t from) const {
    const char* start = buffer_.data() + begin_;
    const std::size_t size = Buffered();
    if (lineEnd_ == LineEnd::Any) {
        const char* found =
            std::find_if(start + from, start + size, [](char c) { return c == '\n' || c == '\r'; });
        return static_cast<std::size_t>(found - start);
    }
    const char wanted = lineEnd_ == LineEnd::Cr ? '\r' : '\n';
    const void* found = std::memchr(start + from, wanted, size - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - start) : size;
}

LineReader::Result LineReader::Next(std::u16string& line) {
    return Next(line, nullptr);
}

LineReader::Result LineReader::Find(std::size_t& length, std::size_t& endLength) {
    // The LF may arrive in a later receive, so the flag waits for the next byte and is cleared
    // whatever that byte is. "a", CR, then LF, "b" gives no empty line between.
    if (skipLf_ && Buffered() > 0) {
        skipLf_ = false;
        if (buffer_[begin_] == '\n') {
            ++begin_;
            scanned_ = 0;
        }
    }
    if (Buffered() == 0) return Result::NeedMore;
    const std::size_t at = FindEnd(scanned_);
    if (at == Buffered()) {
        // The next search starts behind these bytes, so a line arriving in small parts is not
        // searched from its start each time.
        scanned_ = Buffered();
        // The line cannot end within the limit any more: hand on what it holds.
        if (Buffered() >= kCapacity) {
            // One byte stays buffered and begins the next line or piece.
            length = kMaxLine;
            endLength = 0;
            return Result::Piece;
        }
        return Result::NeedMore;
    }
    if (at > kMaxLine) {
        length = kMaxLine;
        endLength = 0;
        return Result::Piece;
    }
    const char* start = buffer_.data() + begin_;
    length = at;
    if (lineEnd_ == LineEnd::Lf) {
        if (length > 0 && start[length - 1] == '\r') --length;
    } else if (lineEnd_ == LineEnd::Any && start[at] == '\r') {
        // The line is handed on without waiting for a possible LF; that LF is dropped later and
        // never appears in raw.
        skipLf_ = true;
    }
    // For "abc" CR LF under Lf, at is 4, length 3 and endLength 2.
    endLength = at + 1 - length;
    return Result::Line;
}

LineReader::Result LineReader::Next(std::u16string& line, std::string* raw) {
    std::size_t length = 0, endLength = 0;
    const Result result = Find(length, endLength);
    if (result == Result::NeedMore) return result;
    return Take(length, endLength, result, line, raw);
}

LineReader::Result LineReader::NextRaw(std::string& raw, std::size_t& textLength) {
    std::size_t endLength = 0;
    // On NeedMore neither raw nor textLength is changed.
    const Result result = Find(textLength, endLength);
    if (result == Result::NeedMore) return result;
    raw.assign(buffer_.data() + begin_, textLength + endLength);
    begin_ += textLength + endLength;
    scanned_ = 0;
    return result;
}

// Does not look for line ends: unless NextRaw has returned NeedMore first, several lines would
// come out as one.
bool LineReader::TakeRestRaw(std::string& raw, std::size_t& textLength) {
    if (skipLf_ && Buffered() > 0 && buffer_[begin_] == '\n') ++begin_;
    skipLf_ = false;
    if (Buffered() == 0) return false;
    textLength = Buffered();
    raw.assign(buffer_.data() + begin_, textLength);
    begin_ += textLength;
    scanned_ = 0;
    return true;
}

LineReader::Result LineReader::Take(std::size_t length, std::size_t endLength, Result result,
                                    std::u16string& line, std::string* raw) {
    const char* start = buffer_.data() + begin_;
    if (raw) raw->assign(start, length + endLength);
    line = DecodeAsciiQ(std::string_view(start, length));
    begin_ += length + endLength;
    scanned_ = 0;
    return result;
}

bool LineReader::TakeRest(std::u16string& line, std::string* raw) {
    if (skipLf_ && Buffered() > 0 && buffer_[begin_] == '\n') ++begin_;
    skipLf_ = false;
    if (Buffered() == 0) return false;
    // An end length of 0 keeps a trailing CR in the text.
    Take(Buffered(), 0, Result::Line, line, raw);
    return true;
}

}  // namespace net
