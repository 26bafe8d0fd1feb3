// Splitting a TCP byte stream into lines.
#include "net/LineReader.h"

#include <algorithm>
#include <cstring>

#include "net/Encoding.h"

namespace net {

std::span<char> LineReader::WritableSpace() {
    if (failed_) return {};
    if (begin_ == end_) {
        begin_ = end_ = scanned_ = 0;
    } else if (begin_ > 0 && buffer_.size() - end_ < begin_) {
        // More room in front than behind: move the unfinished line down. Its
        // bytes leave the buffer with the line, so each byte moves at most once.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size() && buffer_.size() < kCapacity) {
        buffer_.resize(std::min(kCapacity, std::max(kInitialSize, buffer_.size() * 2)));
    }
    std::size_t room = std::min(buffer_.size() - end_, kCapacity - Buffered());
    return {buffer_.data() + end_, room};
}

void LineReader::Commit(std::size_t n) {
    end_ += n;
}

std::size_t LineReader::Feed(const char* data, std::size_t n) {
    std::size_t taken = 0;
    while (taken < n) {
        std::span<char> space = WritableSpace();
        if (space.empty()) break;
        std::size_t chunk = std::min(space.size(), n - taken);
        std::memcpy(space.data(), data + taken, chunk);
        Commit(chunk);
        taken += chunk;
    }
    return taken;
}

LineReader::Result LineReader::Next(std::u16string& line) {
    return Next(line, nullptr);
}

LineReader::Result LineReader::Next(std::u16string& line, std::string* raw) {
    if (failed_) return Result::TooLong;
    if (Buffered() == 0) return Result::NeedMore;
    const char* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start + scanned_, '\n', Buffered() - scanned_);
    if (!lf) {
        scanned_ = Buffered();
        if (Buffered() >= kCapacity) {
            failed_ = true;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    std::size_t length = static_cast<const char*>(lf) - start;
    if (length > kMaxLine) {
        failed_ = true;
        return Result::TooLong;
    }
    begin_ += length + 1;
    scanned_ = 0;
    if (raw) raw->assign(start, length + 1);
    if (length > 0 && start[length - 1] == '\r') --length;
    line = DecodeAsciiQ(std::string_view(start, length));
    return Result::Line;
}

}  // namespace net
