#pragma once

// Standard output of the command line: lines, hex dumps or JSON records.

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/LineWriter.h"
#include "engine/LogSink.h"
#include "net/Socket.h"

namespace cli {

// Standard output of the command line: the window's lines (control
// characters escaped on a terminal) with an optional hex dump, or one JSON
// object per event. It also watches what arrives for the waits (--expect,
// --count). The engine calls it under its log's lock, from listener threads
// and the main thread alike; the main thread reads the wait's state at any time.
class Output : public engine::LogSink {
  public:
    struct Options {
        bool json = false;
        bool hex = false;
        bool escapeControls = false;  // standard output is a terminal
        std::optional<QRegularExpression> expect;
        std::optional<std::uint64_t> count;
        bool watchReceived = false;  // a wait needs to see what arrives
    };

    explicit Output(Options options);

    void LogLine(const QString& line) override;
    void ErrorLine(const QString& line) override;
    bool WantsRecords() const override;
    void Record(const engine::LogRecord& record) override;

    // Turns readable once the wait is over: the match for --expect, or the
    // --count messages.
    int EndDescriptor() const { return end_.get(); }
    // The match, or without --expect the --count messages, has come.
    bool Satisfied() const { return satisfied_; }
    std::uint64_t ReceivedCount() const { return received_; }

    void Flush() { out_.Flush(); }
    bool Healthy() const { return out_.Healthy(); }

  private:
    void Received(const engine::LogRecord& record);
    void WriteRecord(const engine::LogRecord& record);

    const Options options_;
    engine::LineWriter out_;
    net::Socket end_;  // an eventfd
    std::atomic<bool> satisfied_{false};
    bool ended_ = false;
    std::atomic<std::uint64_t> received_{0};
};

}  // namespace cli
