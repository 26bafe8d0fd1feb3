#pragma once

// Standard output of the command line: lines, hex dumps or JSON records.

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Answers.h"
#include "engine/EventWriter.h"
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
        // --bytes: --expect matches a message's raw bytes, one character per
        // byte (the expression's own characters as their UTF-8 bytes).
        bool expectBytes = false;
        std::optional<std::uint64_t> count;
        // A send's wait: this many answered requests (by answers matching
        // --expect where given) pass it; with --expect they end it too.
        // Unset for listen, where every message counts.
        std::optional<std::uint64_t> answersNeeded;
        // Which request each answer from the target answers, for the round
        // trips and the summary at the end of a wait.
        bool countRequests = false;
    };

    explicit Output(Options options);

    void Take(const engine::Event& event, const engine::TextOptions& text) override;
    void EndBurst() override { events_.EndBurst(); }

    // Turns readable once the wait is over: the match for --expect, or the
    // --count messages, or a send's answered requests for --expect.
    int EndDescriptor() const { return end_.get(); }
    // The match, or without --expect the --count messages, has come; for a
    // send, every request has been answered.
    bool Satisfied() const { return satisfied_; }
    std::uint64_t ReceivedCount() const { return received_; }
    // A send's wait: requests answered by the target (matching --expect where given).
    std::uint64_t Answers() const { return answers_; }
    // The latest request has its answer.
    bool LatestAnswered() const { return latestAnswered_; }
    WaitSummary Summary() const;
    // The summary record ends the JSON of a wait (nothing in text).
    void WriteSummary(const WaitSummary& summary);
    // Answers (or, without a send, messages) that --expect would take but
    // whose check value was wrong: they do not count.
    std::uint64_t WrongChecks() const { return wrongChecks_; }

    // True when everything went out; gives up on a reader that takes nothing.
    bool Flush() {
        events_.Drain();
        return out_.Flush();
    }
    bool Healthy() const { return out_.Healthy(); }
    // The reader has gone ("| head -1"): nothing written from now on is read.
    bool ReaderGone() const { return out_.ReaderGone(); }
    // Who hears that lines could not be written (from the writer's thread).
    void SetReport(engine::LineWriter::Report report) { out_.SetReport(std::move(report)); }
    void ReportLoss() { out_.ReportLoss(); }
    // The last lines out (within a bound); nothing is written after.
    void Close() {
        events_.Close();
        out_.Close();
    }
    std::uint64_t LinesLost() const { return out_.LinesLost(); }

  private:
    // The answer's round trip, when it answers a request.
    std::optional<std::int64_t> Watch(const engine::Event& event, const engine::Received& received);
    bool Matches(const engine::Received& received) const;
    // Under the log's lock: a message that answers the send.
    bool FromTarget(const engine::Received& received) const;
    void TargetSent(const engine::Event& event, const engine::Sent& sent);

    const Options options_;
    engine::LineWriter out_;
    engine::EventWriter events_;  // after out_: hands on what waits before out_ goes
    net::Socket end_;             // an eventfd
    std::atomic<bool> satisfied_{false};
    bool ended_ = false;
    bool endNow_ = false;  // raised once the event's lines are written
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> answers_{0};
    std::atomic<bool> latestAnswered_{false};
    mutable std::mutex requestsMutex_;  // the main thread reads them at the end
    RequestAnswers requests_;
    std::atomic<std::uint64_t> wrongChecks_{0};
    // What the send went to: answers come from it, or from anyone after a
    // broadcast or multicast. Written and read under the log's lock.
    std::optional<net::Address> target_;
    bool anyoneAnswers_ = false;
};

}  // namespace cli
