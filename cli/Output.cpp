// Standard output of the command line: lines, hex dumps or JSON records.
#include "cli/Output.h"

#include <unistd.h>

#include <cstdint>
#include <variant>

#include "cli/JsonRecords.h"
#include "engine/LogText.h"
#include "engine/Wording.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace cli {

Output::Output(Options options)
    : options_(std::move(options)), out_(STDOUT_FILENO, false), end_(net::MakeEvent()) {}

void Output::Take(const engine::Event& event, const engine::TextOptions& text) {
    bytes_.clear();
    if (options_.json) {
        AppendJsonRecord(bytes_, event);
    } else {
        engine::Utf8Lines out(bytes_, options_.escapeControls);
        engine::FormatEvent(event, text, out);
        if (options_.hex) {
            // The bytes that came or went, after their lines.
            std::string_view bytes;
            if (const auto* received = std::get_if<engine::Received>(&event.body))
                bytes = received->bytes;
            else if (const auto* sent = std::get_if<engine::Sent>(&event.body))
                bytes = sent->resolved ? std::string_view(sent->bytes) : std::string_view();
            else if (const auto* replied = std::get_if<engine::Replied>(&event.body))
                bytes = replied->bytes;
            if (!bytes.empty()) {
                bytes_ += engine::HexDump(bytes);
                bytes_ += '\n';
            }
        }
    }
    if (!bytes_.empty()) out_.Write(bytes_, engine::wording::AboutAWriter(event));
    if (const auto* received = std::get_if<engine::Received>(&event.body))
        Watch(*received);
    else if (const auto* sent = std::get_if<engine::Sent>(&event.body); sent && sent->resolved)
        TargetSent(*sent);
}

void Output::TargetSent(const engine::Sent& sent) {
    // Repeated sends go to the same target: its kind is looked up once.
    if (target_ && net::SameHost(*target_, sent.to)) return;
    target_ = sent.to;
    anyoneAnswers_ = net::IsBroadcastOrMulticast(sent.to);
}

bool Output::FromTarget(const engine::Received& received) const {
    if (!target_) return false;  // nothing sent yet: not an answer
    return anyoneAnswers_ || net::SameHost(received.from, *target_);
}

void Output::Watch(const engine::Received& received) {
    const std::uint64_t count = ++received_;
    if (!options_.expect && !options_.count && !options_.answersNeeded) return;
    // The text as the log line shows it, trimmed at both ends.
    const std::u16string text = engine::ReceivedText(received);
    const std::u16string_view trimmed = engine::Trimmed(text);
    const auto matches = [&] {
        return options_.expect &&
               options_.expect
                   ->match(QString(reinterpret_cast<const QChar*>(trimmed.data()),
                                   static_cast<qsizetype>(trimmed.size())))
                   .hasMatch();
    };
    const bool wrongCheck = received.check && !received.check->ok;
    if (options_.answersNeeded) {
        if (!FromTarget(received) || (options_.expect && !matches())) return;
        if (wrongCheck) {
            ++wrongChecks_;
            return;
        }
        if (++answers_ >= *options_.answersNeeded && !ended_) {
            satisfied_ = true;
            ended_ = true;
            net::RaiseEvent(end_.get());
        }
        return;
    }
    bool matched = matches();
    if (matched && wrongCheck) {
        ++wrongChecks_;
        matched = false;
    }
    const bool counted = options_.count && count >= *options_.count;
    if (matched || (counted && !options_.expect)) satisfied_ = true;
    if ((matched || counted) && !ended_) {
        ended_ = true;
        net::RaiseEvent(end_.get());
    }
}

}  // namespace cli
