#pragma once

// Standard output of the command line: lines, hex dumps or JSON records.

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/LineWriter.h"
#include "engine/LogObserver.h"
#include "net/Host.h"
#include "net/Socket.h"
#include "net/Wait.h"

namespace cli {

// Standard output of the command line: the window's lines (control
// characters escaped on a terminal) with an optional hex dump, or one JSON
// object per event. It also watches what arrives for the waits (--expect,
// --count). The engine calls it under its log's lock, from listener threads
// and the main thread alike; the main thread reads the wait's state at any time.
class Output : public engine::LogObserver {
  public:
    struct Options {
        bool json = false;
        bool hex = false;
        bool escapeControls = false;  // standard output is a terminal
        std::optional<QRegularExpression> expect;
        std::optional<std::uint64_t> count;
        // A send's wait: this many answers from the target (matching --expect
        // where given) satisfy it. Unset for listen, where every message counts.
        std::optional<std::uint64_t> answersNeeded;
    };

    explicit Output(Options options);

    void Take(const engine::Event& event, const engine::TextOptions& text) override;

    // Turns readable once the wait is over: the match for --expect, or the
    // --count messages.
    int EndDescriptor() const { return end_.get(); }
    // The match, or without --expect the --count messages, has come.
    bool Satisfied() const { return satisfied_; }
    std::uint64_t ReceivedCount() const { return received_; }
    // A send's wait: answers from the target (matching --expect where given).
    std::uint64_t Answers() const { return answers_; }
    // Answers (or, without a send, messages) that --expect would take but
    // whose check value was wrong: they do not count.
    std::uint64_t WrongChecks() const { return wrongChecks_; }

    // True when everything went out; gives up on a reader that takes nothing.
    bool Flush() { return out_.Flush(); }
    bool Healthy() const { return out_.Healthy(); }
    // Who hears that lines could not be written (from the writer's thread).
    void SetReport(engine::LineWriter::Report report) { out_.SetReport(std::move(report)); }
    void ReportLoss() { out_.ReportLoss(); }
    // The last lines out (within a bound); nothing is written after.
    void Close() { out_.Close(); }
    std::uint64_t LinesLost() const { return out_.LinesLost(); }

  private:
    void Watch(const engine::Received& received);
    // Under the log's lock: a message that answers the send.
    bool FromTarget(const engine::Received& received) const;
    void TargetSent(const engine::Sent& sent);

    const Options options_;
    engine::LineWriter out_;
    net::Socket end_;  // an eventfd
    std::atomic<bool> satisfied_{false};
    bool ended_ = false;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> answers_{0};
    std::atomic<std::uint64_t> wrongChecks_{0};
    // What the send went to: answers come from it, or from anyone after a
    // broadcast or multicast. Written and read under the log's lock.
    std::optional<net::Address> target_;
    bool anyoneAnswers_ = false;
    std::string bytes_;  // the event's lines, made anew for each
};

}  // namespace cli
