// Standard output of the command line: lines, hex dumps or JSON records.
#include "cli/Output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <variant>

#include "cli/JsonRecords.h"
#include "engine/LogText.h"
#include "engine/Wording.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace cli {

namespace {

// One event's lines as this output writes them; runs on the output's own thread.
engine::EventWriter::Format FormatFor(const Output::Options& options) {
    const bool json = options.json, hex = options.hex, escape = options.escapeControls;
    return [json, hex, escape](const engine::Event& event, const engine::TextOptions& text,
                               std::optional<std::int64_t> roundTrip, std::string& out) {
        if (json) {
            AppendJsonRecord(out, event, roundTrip);
            return;
        }
        // Standard output is read line by line: a CR or LF inside a log
        // line's text goes as \r or \n; error lines keep the line break
        // that ends a socket error's text.
        engine::Utf8Lines lines(out, escape, true);
        engine::FormatEvent(event, text, lines);
        if (!hex) return;
        // The bytes that came or went, after their lines.
        std::string_view bytes;
        if (const auto* received = std::get_if<engine::Received>(&event.body))
            bytes = received->bytes;
        else if (const auto* sent = std::get_if<engine::Sent>(&event.body))
            bytes = sent->resolved ? std::string_view(sent->bytes) : std::string_view();
        else if (const auto* replied = std::get_if<engine::Replied>(&event.body))
            bytes = replied->bytes;
        if (!bytes.empty()) {
            out += engine::HexDump(bytes);
            out += '\n';
        }
    };
}

}  // namespace

Output::Output(Options options)
    : options_(std::move(options)),
      out_(STDOUT_FILENO, false),
      events_(out_, FormatFor(options_)),
      end_(net::MakeEvent()) {}

void Output::Take(const engine::Event& event, const engine::TextOptions& text) {
    // Watched before it is written: an answer's record carries its round trip.
    std::optional<std::int64_t> roundTrip;
    if (const auto* received = std::get_if<engine::Received>(&event.body))
        roundTrip = Watch(event, *received);
    else if (const auto* sent = std::get_if<engine::Sent>(&event.body); sent && sent->resolved)
        TargetSent(event, *sent);
    // The line that ends a wait goes out at once.
    engine::TextOptions now = text;
    now.batched = text.batched && !endNow_;
    events_.Take(event, now, roundTrip, engine::wording::AboutAWriter(event));
    // The wait ends after the line that ends it has been handed on; the
    // end's Flush writes it.
    if (endNow_) {
        endNow_ = false;
        net::RaiseEvent(end_.get());
    }
}

void Output::TargetSent(const engine::Event& event, const engine::Sent& sent) {
    if (options_.countRequests) {
        const std::lock_guard lock(requestsMutex_);
        requests_.Sent(event.monotonic);
        latestAnswered_ = false;
    }
    // Repeated sends go to the same target: its kind is looked up once.
    if (target_ && net::SameHost(*target_, sent.to)) return;
    target_ = sent.to;
    anyoneAnswers_ = net::IsBroadcastOrMulticast(sent.to);
}

WaitSummary Output::Summary() const {
    const std::lock_guard lock(requestsMutex_);
    return requests_.Summary();
}

void Output::WriteSummary(const WaitSummary& summary) {
    if (!options_.json) return;
    std::string record;
    AppendSummaryRecord(record, summary, std::chrono::system_clock::now());
    events_.WriteBytes(std::move(record));
}

bool Output::FromTarget(const engine::Received& received) const {
    if (!target_) return false;  // nothing sent yet: not an answer
    return anyoneAnswers_ || net::SameHost(received.from, *target_);
}

bool Output::Matches(const engine::Received& received) const {
    if (!options_.expect) return false;
    if (options_.expectBytes) {
        // The message's bytes as they came, without a TCP line's end.
        const std::size_t length = std::min(received.textLength, received.bytes.size());
        return options_.expect
            ->match(QString::fromLatin1(received.bytes.data(), static_cast<qsizetype>(length)))
            .hasMatch();
    }
    // The text as the log line shows it, trimmed at both ends.
    const std::u16string text = engine::ReceivedText(received);
    const std::u16string_view trimmed = engine::Trimmed(text);
    return options_.expect
        ->match(QString(reinterpret_cast<const QChar*>(trimmed.data()),
                        static_cast<qsizetype>(trimmed.size())))
        .hasMatch();
}

std::optional<std::int64_t> Output::Watch(const engine::Event& event,
                                          const engine::Received& received) {
    const std::uint64_t count = ++received_;
    if (!options_.expect && !options_.count && !options_.answersNeeded && !options_.countRequests)
        return std::nullopt;
    std::optional<bool> matched;  // searched once, when first asked
    const auto matches = [&] {
        if (!matched) matched = Matches(received);
        return *matched;
    };
    std::optional<std::int64_t> roundTrip;
    // An answer whose check value is wrong is shown, never counted.
    const bool wrongCheck = received.check && !received.check->ok;
    bool wrongCounted = false;
    if ((options_.countRequests || options_.answersNeeded) && FromTarget(received)) {
        bool counts = !options_.expect || matches();
        if (counts && wrongCheck) {
            ++wrongChecks_;
            wrongCounted = true;
            counts = false;
        }
        const std::lock_guard lock(requestsMutex_);
        roundTrip = requests_.Answer(event.monotonic, counts);
        answers_ = requests_.Summary().answered;
        latestAnswered_ = requests_.LatestAnswered();
    }
    if (options_.answersNeeded) {
        if (answers_ >= *options_.answersNeeded) satisfied_ = true;
        // Without --expect the wait runs its whole time: every device that answers is heard.
        if (satisfied_ && options_.expect && !ended_) {
            ended_ = true;
            endNow_ = true;
        }
        return roundTrip;
    }
    if (!options_.expect && !options_.count) return roundTrip;
    bool found = matches();
    if (found && wrongCheck) {
        if (!wrongCounted) ++wrongChecks_;
        found = false;
    }
    const bool counted = options_.count && count >= *options_.count;
    if (found || (counted && !options_.expect)) satisfied_ = true;
    if ((found || counted) && !ended_) {
        ended_ = true;
        endNow_ = true;
    }
    return roundTrip;
}

}  // namespace cli
