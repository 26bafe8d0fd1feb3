// Events formatted on the writer's own thread: the log's order, bytes between them, losses counted.
#include "engine/EventWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/LineWriter.h"

namespace {

engine::Event TextEvent(const std::string& text) {
    engine::Event event;
    event.body = engine::Text{std::u16string(text.begin(), text.end())};
    return event;
}

engine::Event ReceivedEvent(const std::string& bytes) {
    engine::Event event;
    engine::Received received;
    received.bytes = bytes;
    event.body = received;
    return event;
}

// One line per event: its text as given, a message's bytes, "lost N".
void Format(const engine::Event& event, const engine::TextOptions&, std::optional<std::int64_t>,
            std::string& out) {
    if (const auto* text = std::get_if<engine::Text>(&event.body))
        out.append(text->text.begin(), text->text.end());
    else if (const auto* received = std::get_if<engine::Received>(&event.body))
        out += received->bytes;
    else if (const auto* lost = std::get_if<engine::Lost>(&event.body))
        out += "lost " + std::to_string(lost->datagrams);
    out += '\n';
}

std::string FileText(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

// Bursts, single events and bytes of no event reach the file in the order
// taken, whatever the thread makes of them meanwhile; Drain hands all on.
TEST(EventWriter, KeepsTheLogsOrder) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string expected;
    {
        engine::LineWriter lines(::dup(fileno(file)), true);
        engine::EventWriter events(lines, Format);
        engine::TextOptions burst;
        burst.batched = true;
        for (int i = 0; i < 5000; ++i) {
            const std::string text = "line " + std::to_string(i);
            if (i % 7 == 0) {
                events.WriteBytes("bytes\n");
                expected += "bytes\n";
            }
            expected += text + '\n';
            events.Take(TextEvent(text), i % 3 == 0 ? engine::TextOptions{} : burst);
            if (i % 64 == 63) events.EndBurst();
        }
        events.Drain();
        EXPECT_TRUE(lines.Flush());
        EXPECT_TRUE(FileText(file) == expected) << "the lines differ from the order taken";
        events.Take(TextEvent("after"), {});
        expected += "after\n";
    }  // the end hands on what waits
    EXPECT_TRUE(FileText(file) == expected) << "the last line is missing or out of place";
    std::fclose(file);
}

// Messages past the bound while the output takes nothing are counted as
// lines not written, with the writer's own losses: once a reader comes back,
// each line is read or counted, and a loss report among them is never dropped.
TEST(EventWriter, EveryLineIsWrittenOrCountedAndReportsAreNeverDropped) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::uint64_t counted = 0;
    constexpr std::size_t kGiven = 2 * engine::EventWriter::kMaxEvents + 8000;
    std::string text;
    std::thread reader;
    {
        engine::LineWriter lines(ends[1], true);  // nobody reads yet: it fills and stalls
        lines.SetReport([&](const engine::LineWriter::Trouble& trouble) {
            if (trouble.kind == engine::LineWriter::Trouble::Kind::Lost) counted += trouble.lines;
        });
        engine::EventWriter events(lines, Format);
        const engine::Event event = ReceivedEvent(std::string(4000, 'x'));
        engine::Event report;
        report.body = engine::Lost{0, 1234};
        for (std::size_t i = 0; i < kGiven; ++i) {
            events.Take(event, {});
            if (i == kGiven / 2) events.Take(report, {});
        }
        events.Drain();
        // The reader comes back: what waited goes out, then the writer ends.
        reader = std::thread([&] {
            char buffer[65536];
            for (;;) {
                pollfd ready{ends[0], POLLIN, 0};
                if (::poll(&ready, 1, 5000) <= 0) break;
                const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
                if (n <= 0) break;
                text.append(buffer, static_cast<std::size_t>(n));
            }
        });
        // Each Flush gives up after a short bound; a loaded machine may need many.
        bool flushed = false;
        for (int tries = 0; tries < 200 && !flushed; ++tries) flushed = lines.Flush();
        EXPECT_TRUE(flushed);
        lines.ReportLoss();
    }
    reader.join();
    ::close(ends[0]);
    const auto read = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    EXPECT_GT(counted, 0u);
    EXPECT_NE(text.find("lost 1234\n"), std::string::npos) << "the loss report was dropped";
    EXPECT_EQ(read + counted, kGiven + 1);
}

}  // namespace
