// Feeds arbitrary bytes in arbitrary chunks to the line reader and checks it
// against a plain reference that sees the whole stream at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/LineReader.h"

namespace {

struct Outcome {
    std::vector<std::u16string> lines;
    bool tooLong = false;
};

std::u16string Decode(const std::string& bytes) {
    std::u16string out;
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? char16_t(c) : u'?');
    return out;
}

Outcome Reference(const std::string& stream) {
    Outcome out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t lf = stream.find('\n', pos);
        std::size_t limit = pos + net::LineReader::kMaxLine;
        if (lf == std::string::npos) {
            // Without a LF the line fails once it holds more than the limit.
            out.tooLong = stream.size() > limit;
            return out;
        }
        if (lf > limit) {
            out.tooLong = true;
            return out;
        }
        std::string line = stream.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.lines.push_back(Decode(line));
        pos = lf + 1;
    }
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the chunk sizes; the rest is the stream, stretched so
    // that the length limit is reachable from small inputs.
    unsigned seed = data[0];
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!stream.empty() && (seed & 1)) {
        std::string longer;
        while (longer.size() < net::LineReader::kMaxLine + 8) longer += stream;
        if (seed & 2) longer.resize(net::LineReader::kMaxLine + (seed >> 4) % 4);
        stream = longer;
    }

    Outcome expected = Reference(stream);
    Outcome got;
    net::LineReader reader;
    std::size_t pos = 0;
    unsigned state = seed * 2654435761u + 1;
    std::u16string line;
    for (;;) {
        net::LineReader::Result r;
        while ((r = reader.Next(line)) == net::LineReader::Result::Line) got.lines.push_back(line);
        Check(reader.Buffered() <= net::LineReader::kCapacity);
        if (r == net::LineReader::Result::NeedMore) {
            // Every complete line is out: what stays is exactly the bytes fed
            // after the last LF.
            const std::size_t lf = pos == 0 ? std::string::npos : stream.rfind('\n', pos - 1);
            Check(reader.Buffered() == (lf == std::string::npos ? pos : pos - lf - 1));
        }
        if (r == net::LineReader::Result::TooLong) {
            got.tooLong = true;
            break;
        }
        if (pos == stream.size()) break;
        state = state * 1103515245u + 12345u;
        std::size_t chunk = 1 + (state >> 8) % 9000;
        if (chunk > stream.size() - pos) chunk = stream.size() - pos;
        std::size_t taken = reader.Feed(stream.data() + pos, chunk);
        Check(taken > 0 || reader.WritableSpace().empty());
        pos += taken;
        if (taken == 0) {
            // No room and no line: only a failure may follow.
            Check(reader.Next(line) == net::LineReader::Result::TooLong);
            got.tooLong = true;
            break;
        }
    }
    Check(got.lines == expected.lines);
    Check(got.tooLong == expected.tooLong);
    return 0;
}
