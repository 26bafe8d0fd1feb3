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
    std::vector<std::size_t> pieces;
    std::u16string rest;
    bool operator==(const Outcome&) const = default;
};

std::u16string Decode(const std::string& bytes) {
    std::u16string out;
    for (unsigned char c : bytes) out.push_back(c < 0x80 ? char16_t(c) : u'?');
    return out;
}

bool Ends(char c, net::LineEnd end) {
    switch (end) {
        case net::LineEnd::Lf:
            return c == '\n';
        case net::LineEnd::Cr:
            return c == '\r';
        case net::LineEnd::Any:
            return c == '\n' || c == '\r';
    }
    return false;
}

Outcome Reference(const std::string& stream, net::LineEnd end) {
    constexpr std::size_t kMax = net::LineReader::kMaxLine;
    Outcome out;
    std::size_t pos = 0;
    bool afterCr = false;
    for (;;) {
        if (afterCr && pos < stream.size() && stream[pos] == '\n') ++pos;
        afterCr = false;
        std::size_t at = pos;
        while (at < stream.size() && !Ends(stream[at], end)) ++at;
        if (at - pos > kMax) {
            // No line end within the limit: a piece of the limit.
            out.pieces.push_back(out.lines.size());
            out.lines.push_back(Decode(stream.substr(pos, kMax)));
            pos += kMax;
            continue;
        }
        if (at == stream.size()) {
            out.rest = Decode(stream.substr(pos));
            return out;
        }
        std::string line = stream.substr(pos, at - pos);
        if (end == net::LineEnd::Lf && !line.empty() && line.back() == '\r') line.pop_back();
        out.lines.push_back(Decode(line));
        afterCr = end == net::LineEnd::Any && stream[at] == '\r';
        pos = at + 1;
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

    const net::LineEnd end = static_cast<net::LineEnd>((seed >> 2) % 3);
    Outcome expected = Reference(stream, end);
    Outcome got;
    net::LineReader reader;
    reader.SetLineEnd(end);
    std::size_t pos = 0;
    unsigned state = seed * 2654435761u + 1;
    std::u16string line;
    for (;;) {
        net::LineReader::Result r;
        while ((r = reader.Next(line)) != net::LineReader::Result::NeedMore) {
            if (r == net::LineReader::Result::Piece) got.pieces.push_back(got.lines.size());
            got.lines.push_back(line);
        }
        Check(reader.Buffered() < net::LineReader::kCapacity);
        if (pos == stream.size()) break;
        state = state * 1103515245u + 12345u;
        std::size_t chunk = 1 + (state >> 8) % 9000;
        if (chunk > stream.size() - pos) chunk = stream.size() - pos;
        std::size_t taken = reader.Feed(stream.data() + pos, chunk);
        // Once every line is out there is always room.
        Check(taken > 0);
        pos += taken;
    }
    reader.TakeRest(got.rest, nullptr);
    Check(reader.Buffered() == 0);
    Check(got == expected);
    return 0;
}
