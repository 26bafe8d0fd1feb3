// Micro benchmarks of the pure functions on the send and receive paths: the
// check values and the TCP line reader.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchReport.h"
#include "compose/CheckSuffix.h"
#include "net/LineReader.h"

namespace {

std::u16string PrintableText(std::size_t length) {
    std::u16string text(length, u' ');
    // Cycles through the 94 printable ASCII characters after the blank: index 93 gives '~' and
    // index 94 starts again at '!'.
    for (std::size_t i = 0; i < length; ++i) text[i] = char16_t(u'!' + i % 94);
    return text;
}

void BM_Crc16Hex(benchmark::State& state) {
    const std::u16string text = PrintableText(std::size_t(state.range(0)));
    // DoNotOptimize keeps the otherwise unused result, so the call cannot be dropped from the
    // loop.
    for (auto _ : state) benchmark::DoNotOptimize(compose::Crc16Hex(text));
    // Each character counts as one byte here, so an iteration of the short case adds 64.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16Hex)->Arg(64)->Arg(64 * 1024);

void BM_Sum8Hex(benchmark::State& state) {
    const std::u16string text = PrintableText(std::size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(compose::Sum8Hex(text));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Sum8Hex)->Arg(64)->Arg(64 * 1024);

// 1 MiB of 64-byte lines (63 bytes and LF), cut into chunks of random sizes as
// recv() would return them, received straight into the reader's buffer.
void BM_LineReader(benchmark::State& state) {
    constexpr std::size_t kLine = 64;
    constexpr std::size_t kTotal = 1 << 20;
    std::string stream;
    stream.reserve(kTotal);
    // 64 divides 1 MiB evenly, so this stops at exactly 16,384 whole lines; the count checked at
    // the end relies on that.
    while (stream.size() < kTotal) {
        std::string line(kLine - 1, 'x');
        // The letters follow the position in the stream, so neighbouring lines differ: the first
        // starts with 'a', the second, at offset 64, with 'm'. None of them is an LF, which leaves
        // one line end per line.
        for (std::size_t i = 0; i < line.size(); ++i)
            line[i] = char('a' + (stream.size() + i) % 26);
        stream += line;
        stream += '\n';
    }
    // The fixed seed repeats the same chunk sizes from run to run, which keeps the timings
    // comparable.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<std::size_t> chunkSize(1, 4096);
    std::vector<std::size_t> chunks;
    for (std::size_t done = 0; done < stream.size();) {
        // The last chunk is cut to what is left, so the chunks add up to the stream and the copy
        // below never reads past its end.
        std::size_t n = std::min(chunkSize(random), stream.size() - done);
        chunks.push_back(n);
        done += n;
    }

    std::size_t lines = 0;
    for (auto _ : state) {
        net::LineReader reader;
        std::u16string line;
        std::size_t offset = 0;
        for (std::size_t chunk : chunks) {
            // The space offered can be smaller than the chunk, which then goes in over several
            // rounds.
            while (chunk > 0) {
                auto space = reader.WritableSpace();
                // Without this check an empty space would make n zero and the loop would never
                // end.
                if (space.empty()) {
                    state.SkipWithError("the reader refused 64-byte lines");
                    return;
                }
                std::size_t n = std::min(chunk, space.size());
                std::copy_n(stream.data() + offset, n, space.data());
                reader.Commit(n);
                offset += n;
                chunk -= n;
                // One commit can complete several lines or none, so lines are taken until the
                // reader has no further one; an unfinished line waits for the next bytes.
                while (reader.Next(line) == net::LineReader::Result::Line) {
                    benchmark::DoNotOptimize(line.data());
                    ++lines;
                }
            }
        }
    }
    // The total runs over all iterations, each of which must yield 16,384 lines.
    if (lines != state.iterations() * (kTotal / kLine))
        state.SkipWithError("the reader lost or invented lines");
    state.SetBytesProcessed(state.iterations() * std::int64_t(kTotal));
    state.counters["lines_per_second"] =
        benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineReader)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv, [](const auto& reporter, bench::FigureFile& out) {
        // Only what ran goes into the figures; a missing row shows as missing.
        auto put = [&](const char* name, double scale, const char* key, const char* unit,
                       const char* label) {
            // Names carry the argument, as in "BM_Crc16Hex/64", and must match the registrations
            // above exactly, or the row is left out.
            auto it = reporter.results.find(name);
            if (it != reporter.results.end())
                out.Add(key, it->second.nsPerIteration / scale, unit, label);
        };
        put("BM_Crc16Hex/64", 1, "crc16_64", "ns", "Crc16Hex, 64-character text");
        put("BM_Crc16Hex/65536", 1e3, "crc16_64k", "us", "Crc16Hex, 64 Ki-character text");
        put("BM_Sum8Hex/64", 1, "sum8_64", "ns", "Sum8Hex, 64-character text");
        put("BM_Sum8Hex/65536", 1e3, "sum8_64k", "us", "Sum8Hex, 64 Ki-character text");
        put("BM_LineReader", 1e6, "linereader_1mib", "ms",
            "LineReader, 1 MiB of 64-byte lines in random chunks");
        auto it = reporter.results.find("BM_LineReader");
        // Lines per iteration over seconds, in millions: at 2 ms per iteration, 16,384 / 0.002 /
        // 1e6 gives about 8.19. The check for a positive time avoids dividing by zero.
        if (it != reporter.results.end() && it->second.nsPerIteration > 0)
            out.Add("linereader_rate", (1 << 20) / 64 / (it->second.nsPerIteration / 1e9) / 1e6,
                    "M lines/s", "LineReader throughput");
    });
}
