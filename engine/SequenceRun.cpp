// One run of a sequence: sends, the answers each step waits for, and the verdicts.
#include "engine/SequenceRun.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "compose/Escapes.h"
#include "engine/Connections.h"
#include "engine/Engine.h"
#include "engine/LogText.h"
#include "engine/ReplyRule.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace engine {

namespace {

using Clock = std::chrono::steady_clock;

// A step's text with its captures filled in; nullopt names the first capture missing.
struct Filled {
    // Left empty if a capture is missing. For a bytes send it holds the literals as written,
    // escapes unread.
    QString text;
    // Set for a bytes send only; nullopt tells SendOnce to send text.
    std::optional<std::string> bytes;
    // Not empty: filling stopped at this name, so it has to be tested before the other two are
    // used.
    std::u16string missing;
};

Filled Fill(const SequenceSend& send, const std::map<std::u16string, std::u16string>& captures) {
    Filled filled;
    std::u16string text;
    std::string bytes;
    for (const TextPiece& piece : send.text) {
        if (piece.capture.empty()) {
            text += piece.literal;
            // The parser has already decoded each literal once to check it, so a parsed sequence
            // brings no bad escape here.
            if (send.bytes) bytes += compose::UnescapeBytes(piece.literal);
            continue;
        }
        const auto found = captures.find(piece.capture);
        if (found == captures.end()) {
            filled.missing = piece.capture;
            return filled;
        }
        text += found->second;
        // A captured value goes out as its characters, never read as escapes.
        if (send.bytes) bytes += ToQ(found->second).toStdString();
    }
    filled.text = ToQ(text);
    if (send.bytes) filled.bytes = std::move(bytes);
    return filled;
}

// A negative time is shown as 0; cast to unsigned it would become a huge number.
std::u16string Ms(std::chrono::milliseconds ms) {
    return wording::Number(static_cast<std::uint64_t>(std::max<std::int64_t>(0, ms.count())));
}

}  // namespace

// Makes a verdict for each step ahead of the run, at the same index as the step. Steps the run
// doesn't reach thus keep a named verdict with ran unset.
SequenceRun::SequenceRun(Engine& engine, Sequence sequence, QString name)
    : engine_(engine),
      sequence_(std::move(sequence)),
      name_(std::move(name)),
      matchEvent_(net::MakeEvent()) {
    for (const SequenceStep& step : sequence_.steps) {
        StepVerdict verdict;
        verdict.name = step.name;
        verdicts_.push_back(verdict);
    }
}

// Run takes the tap away itself, but an exception other than Cancelled would skip that and leave
// the engine pointing at a dead object.
SequenceRun::~SequenceRun() {
    engine_.SetLogTap(nullptr);
}

int SequenceRun::Passed() const {
    return static_cast<int>(std::count_if(verdicts_.begin(), verdicts_.end(),
                                          [](const StepVerdict& v) { return v.passed; }));
}

// Hears the engine's events and decides whether a received text answers the step that is waiting.
// mutex_ guards watch_, expect_ and sentTo_, which RunStep sets and reads, so no caller may hold
// it while the engine could report an event.
void SequenceRun::Take(const Event& event, const TextOptions&) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto* sent = std::get_if<Sent>(&event.body)) {
        if (!sent->resolved) return;
        // Kept beyond the step: a later step without a send takes its UDP answers from this
        // device.
        sentTo_ = sent->to;
        // The step's own send names the device its answers come from.
        if (watch_.armed && watch_.udp && sent->proto == Proto::Udp) watch_.from = sent->to;
        return;
    }
    const auto* received = std::get_if<Received>(&event.body);
    // After the first match, further texts are ignored until RunStep sets up the next watch.
    if (!received || !watch_.armed || watch_.matched || !expect_) return;
    bool fromDevice = false;
    // For UDP the host alone has to agree, so an answer from another port of the device counts.
    // With no device known, any sender does.
    if (received->proto == Proto::Udp && watch_.udp)
        fromDevice = !watch_.from || net::SameHost(received->from, *watch_.from);
    // For TCP both ends have to agree, so that another connection with the same host isn't taken
    // for the run's own. Nothing counts until RunStep has filled in the ends.
    if (received->proto == Proto::Tcp && watch_.tcp && watch_.connectionRemote)
        fromDevice = net::SameHost(received->from, *watch_.connectionRemote) &&
                     received->from.Port() == watch_.connectionRemote->Port() &&
                     received->localPort == watch_.connectionLocal;
    if (!fromDevice) return;
    if (watch_.verify != compose::CheckChoice::None) {
        // Checked here in the step's own form, whatever the log checks.
        const compose::CheckVerdict check =
            compose::VerifyCheck(std::string_view(received->bytes).substr(0, received->textLength),
                                 watch_.verify, watch_.form);
        if (!check.ok) {
            // Such an answer doesn't end the wait, as a right one may follow; the count goes into
            // the reason if none does.
            ++watch_.wrongChecks;
            return;
        }
    }
    // The text as the log line shows it.
    const std::u16string text = ReceivedText(*received);
    // A view into text, so text has to outlive it. The group positions below count from the start
    // of this trimmed view, not of text.
    const std::u16string_view shown = Trimmed(text);
    int start[10];
    int length[10];
    // Any other result, such as giving up at the step limit, counts as no match, and the wait goes
    // on.
    if (expect_->Search(shown, kMatchStepLimit, start, length) != BoundedRegex::Result::Match)
        return;
    // A group that took no part in the match has a negative start and isn't captured. In "id=42" a
    // group with start 3 and length 2 gives "42".
    for (const auto& [name, group] : expect_->NamedGroups())
        if (group < 10 && start[group] >= 0)
            watch_.captures[name] =
                std::u16string(shown.substr(std::size_t(start[group]), std::size_t(length[group])));
    watch_.matched = true;
    // The event's own time, not the moment the waiting loop wakes, so the round trip isn't
    // lengthened by the wake-up.
    watch_.at = event.monotonic;
    // Wakes the poll in WaitUntil, which would otherwise notice the match only at its next turn.
    net::RaiseEvent(matchEvent_.get());
}

// Runs the steps in order, reporting each before and after, and ends by closing the connection and
// noting the totals. Only a pointer to carryOn is kept, so the function has to live as long as the
// run. The tap is set before the first step so that no event of it is missed.
SequenceRun::End SequenceRun::Run(int stopFd, const std::function<bool()>& carryOn) {
    stopFd_ = stopFd;
    carryOn_ = &carryOn;
    engine_.SetLogTap(this);
    End end = End::Done;
    for (std::size_t i = 0; i < sequence_.steps.size(); ++i) {
        const SequenceStep& step = sequence_.steps[i];
        StepVerdict& verdict = verdicts_[i];
        if (report_) report_(i, verdict, false);
        try {
            RunStep(step, verdict);
        } catch (const net::Cancelled&) {
            // RunStep had set ran already. A step cut short by a stop goes back to not run, so it
            // counts as skipped and not as failed.
            verdict = StepVerdict();
            verdict.name = step.name;
            if (report_) report_(i, verdict, true);
            end = End::Stopped;
            break;
        }
        if (report_) report_(i, verdict, true);
        if (verdict.passed)
            engine_.Note(NoteKind::StepPassed, {ToU16(step.name), Ms(verdict.time)});
        else
            engine_.Note(NoteKind::StepFailed,
                         {ToU16(step.name), Ms(verdict.time), ToU16(verdict.reason)});
        // Leaves end at Done: a run ended by a failed step isn't a stopped one. The steps after it
        // keep ran unset.
        if (!verdict.passed && step.stopOnFail) break;
    }
    // Done while the tap is still set, and also reached after a stop.
    CloseConnection();
    engine_.SetLogTap(nullptr);
    // RunStep set this for each step; without the reset the last step's check would stay on in the
    // engine.
    if (verifyInLog_) engine_.SetVerify(compose::CheckChoice::None, compose::CheckForm::Hex);

    std::vector<std::chrono::microseconds> trips = totals_.roundTrips;
    std::sort(trips.begin(), trips.end());
    const auto us = [](std::chrono::microseconds t) {
        return wording::Number(static_cast<std::uint64_t>(std::max<std::int64_t>(0, t.count())));
    };
    std::vector<std::u16string> args = {ToU16(name_), wording::Number(std::uint64_t(Passed())),
                                        wording::Number(verdicts_.size()),
                                        wording::Number(std::uint64_t(totals_.sent)),
                                        wording::Number(std::uint64_t(totals_.answered))};
    // Shortest, middle and longest. Of 4 sorted times the middle is index 2, the third. Without
    // any answer there is no front to read, and the three are left out.
    if (!trips.empty())
        args.insert(args.end(), {us(trips.front()), us(trips[trips.size() / 2]), us(trips.back())});
    engine_.Note(NoteKind::SequenceEnded, std::move(args));
    return end;
}

bool SequenceRun::RunStep(const SequenceStep& step, StepVerdict& verdict) {
    // Set before anything can fail, so that a failed step isn't taken for one not reached.
    verdict.ran = true;
    std::vector<std::pair<std::u16string, int>> groups;
    {
        // Take reads expect_ too, so it is replaced under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        expect_.reset();
        if (!step.expect.empty()) {
            expect_ = std::make_unique<BoundedRegex>(step.expect);
            // Copied, because expect_ is gone by the time the names are needed below.
            groups = expect_->NamedGroups();
        }
    }
    const bool expects = !step.expect.empty();
    if (verifyInLog_) engine_.SetVerify(step.verify, step.checkForm);
    Clock::duration busy{};
    int answered = 0;
    int sent = 0;
    int wrongChecks = 0;
    QString failure;
    // A failed send ends the repeats. A missing answer doesn't set failure, so the remaining
    // repeats still go out and are counted.
    for (int i = 0; i < step.repeat && failure.isEmpty(); ++i) {
        ThrowIfStopped();
        // Waited before each repeat, the first included, and before begin is taken, so the delay
        // counts neither as step time nor toward within.
        if (step.delayMs > 0) WaitUntil(Clock::now() + std::chrono::milliseconds(step.delayMs));
        const Clock::time_point begin = Clock::now();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set up before the send, or a quick answer could arrive with nobody watching. The
            // event is cleared too, since a match in the repeat before leaves it raised and poll
            // would return at once.
            watch_ = {};
            watch_.armed = expects;
            watch_.verify = step.verify;
            watch_.form = step.checkForm;
            const bool tcp = step.send && step.send->kind == SequenceSend::Kind::Tcp;
            // A udp or telegram send waits on UDP, a tcp send on TCP, and a step without a send on
            // both.
            watch_.udp = !tcp;
            watch_.tcp = !step.send || tcp;
            // Without a send of its own: the device the last send went to.
            if (!step.send) watch_.from = sentTo_;
            net::ClearEvent(matchEvent_.get());
        }
        if (step.send) {
            if (!SendOnce(step, failure)) break;
            ++sent;
            ++totals_.sent;
        }
        if (expects) {
            {
                // The connection may be new: its ends are known only now.
                std::lock_guard<std::mutex> lock(mutex_);
                if (connectedTo_) {
                    watch_.connectionRemote = engine_.Sends().TcpRemote();
                    watch_.connectionLocal = engine_.Sends().TcpLocal().Port();
                }
            }
            // The limit runs from begin, so time spent connecting and sending is part of it.
            if (WaitUntil(begin + std::chrono::milliseconds(step.withinMs), true)) {
                std::lock_guard<std::mutex> lock(mutex_);
                ++answered;
                ++totals_.answered;
                totals_.roundTrips.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(watch_.at - begin));
                // Each answered repeat overwrites the values, so later steps send what the last
                // one captured.
                for (auto& [name, value] : watch_.captures) captures_[name] = value;
            }
        }
        busy += Clock::now() - begin;
        // Held to the end of this turn, covering both lines below.
        std::lock_guard<std::mutex> lock(mutex_);
        watch_.armed = false;
        wrongChecks += watch_.wrongChecks;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Also disarms the watch after a failed send, which leaves the loop before the line that
        // does so.
        watch_ = {};
        expect_.reset();
    }
    // Remembers which step failed to bring a name, for the message when a later send needs it. A
    // name that has a value from an earlier step keeps it and isn't missed.
    for (const auto& [name, group] : groups)
        if (!captures_.count(name)) missedBy_[name] = step.name;
    verdict.time = std::chrono::duration_cast<std::chrono::milliseconds>(busy);
    if (!failure.isEmpty()) {
        // With repeat 5 and the third send failing, sent is 2, and the reason gets the numbers 2
        // and 5.
        if (step.repeat > 1 && sent > 0)
            failure += QStringLiteral(" (") +
                       ToQ(wording::Fill(wording::kSentOf,
                                         {wording::Number(std::uint64_t(sent)),
                                          wording::Number(std::uint64_t(step.repeat))})) +
                       QLatin1Char(')');
        verdict.reason = failure;
        return false;
    }
    // Each repeat needs its answer: 4 of 5 fails the step. Without an expect, reaching this point
    // is enough to pass.
    if (expects && answered < step.repeat) {
        const std::u16string within = wording::Number(std::uint64_t(step.withinMs));
        // Null when the step verifies nothing; it chooses between the two wordings of each reason
        // below.
        const compose::CheckAlgorithm* verify = step.verify == compose::CheckChoice::None
                                                    ? nullptr
                                                    : compose::FindCheckAlgorithm(step.verify);
        const std::u16string title =
            verify ? ToU16(QString::fromUtf8(verify->title.data(), qsizetype(verify->title.size())))
                   : std::u16string();
        const std::u16string got = wording::Number(std::uint64_t(answered));
        const std::u16string of = wording::Number(std::uint64_t(step.repeat));
        if (step.repeat == 1)
            verdict.reason = ToQ(
                verify ? wording::Fill(wording::kNoRightAnswerMatched, {title, step.expect, within})
                       : wording::Fill(wording::kNoAnswerMatched, {step.expect, within}));
        else
            verdict.reason =
                ToQ(verify ? wording::Fill(wording::kAnsweredRightOf,
                                           {got, of, title, step.expect, within})
                           : wording::Fill(wording::kAnsweredOf, {got, of, step.expect, within}));
        // That the device did answer, with the wrong value, is the likelier fault.
        if (wrongChecks > 0)
            verdict.reason +=
                QStringLiteral("; ") +
                ToQ(wrongChecks == 1
                        ? std::u16string(wording::kOneWrongCheck)
                        : wording::Fill(wording::kWrongChecks,
                                        {wording::Number(std::uint64_t(wrongChecks))}));
        return false;
    }
    verdict.passed = true;
    return true;
}

bool SequenceRun::SendOnce(const SequenceStep& step, QString& reason) {
    const SequenceSend& send = *step.send;
    Sender& sender = engine_.Sends();
    const SendTarget target{step.port, step.host, false};
    SendOptions options{};
    options.anyFamily = true;
    options.receivedLineEnd = engine_.ReceivedLineEnd();
    options.checkForm = step.checkForm;
    // Returns false, so that "send || failed()" gives true on success and otherwise fills in the
    // reason on the way.
    const auto failed = [&] {
        // A send cancelled by a stop is the end of the run, not the step's fault.
        ThrowIfStopped();
        const auto& failure = sender.LastFailure();
        reason = ToQ(wording::Fill(wording::kStepSendFailed,
                                   {ToU16(failure ? failure->reason : QStringLiteral("failed"))}));
        return false;
    };
    if (send.kind == SequenceSend::Kind::Telegram)
        return engine_.SendOrderTelegram(send.telegram, target, step.check, options) || failed();
    const Filled filled = Fill(send, captures_);
    // The parser made sure an earlier step names this capture, but that step may have had no
    // matching answer.
    if (!filled.missing.empty()) {
        const auto by = missedBy_.find(filled.missing);
        reason = ToQ(wording::Fill(
            wording::kNotCaptured,
            {filled.missing, by != missedBy_.end() ? ToU16(by->second) : std::u16string(u"?")}));
        return false;
    }
    options.bytes = filled.bytes;
    if (send.kind == SequenceSend::Kind::Udp)
        return engine_.SendUdpMessage(filled.text, target, step.check, options) || failed();
    if (!EnsureConnection(step, reason)) return false;
    if (sender.SendOnTcp(filled.text, step.check, options)) return true;
    // Comes before the close, so the failure is read from the sender first. If it throws for a
    // stop, connectedTo_ is still set and Run closes the connection.
    failed();
    // The next TCP step connects anew.
    sender.CloseTcp();
    connectedTo_.reset();
    return false;
}

bool SequenceRun::EnsureConnection(const SequenceStep& step, QString& reason) {
    Sender& sender = engine_.Sends();
    const std::pair<QString, QString> to{step.host, step.port};
    // One connection serves all following TCP steps with the same host and port; another target
    // closes it first.
    if (connectedTo_ && *connectedTo_ != to) CloseConnection();
    // Whatever came since, and whether the device has closed meanwhile.
    if (connectedTo_ && sender.TcpHasUnread()) ReadConnection();
    // Asked again, since ReadConnection resets connectedTo_ when the device has closed.
    if (connectedTo_) {
        pollfd fd{sender.TcpDescriptor(), POLLIN, 0};
        // The timeout of 0 asks without waiting. A connection closed by the device also shows as
        // readable, so this finds it before a send is lost on it.
        if (::poll(&fd, 1, 0) > 0) ReadConnection();
    }
    if (connectedTo_) return true;
    // Noted once, when a step really needs the connection again, and not when the device closes
    // it.
    if (closedByDevice_) {
        engine_.Note(NoteKind::SequenceReconnects, {ToU16(step.name), ToU16(closedPeer_)});
        closedByDevice_ = false;
    }
    SendOptions options;
    options.anyFamily = true;
    options.keepOpen = true;
    options.receivedLineEnd = engine_.ReceivedLineEnd();
    if (!sender.OpenTcp({step.port, step.host, false}, options)) {
        ThrowIfStopped();
        const auto& failure = sender.LastFailure();
        reason = ToQ(wording::Fill(wording::kStepSendFailed,
                                   {ToU16(failure ? failure->reason : QStringLiteral("failed"))}));
        return false;
    }
    // Set only after a successful open, so connectedTo_ stands for a connection that can be used.
    connectedTo_ = to;
    return true;
}

void SequenceRun::ReadConnection() {
    Sender& sender = engine_.Sends();
    if (!connectedTo_ || sender.TcpDescriptor() < 0) return;
    if (sender.ReadTcpRepliesSoFar() != Sender::ReplyEnd::Closed) return;
    // Taken before CloseTcp, while the sender still knows the other end.
    closedPeer_ = AddressAndPort(sender.TcpRemote());
    engine_.Note(NoteKind::ClosedByPeer, {ToU16(closedPeer_)});
    sender.CloseTcp();
    connectedTo_.reset();
    closedByDevice_ = true;
}

void SequenceRun::CloseConnection() {
    if (!connectedTo_) return;
    Sender& sender = engine_.Sends();
    const QString peer = AddressAndPort(sender.TcpRemote());
    // An error in this last reading is dropped, so that the connection is closed and noted in any
    // case, also when the run was stopped.
    try {
        // The lines already there are the device's last word; none is waited for.
        pollfd fd{sender.TcpDescriptor(), POLLIN, 0};
        if (sender.TcpHasUnread() || ::poll(&fd, 1, 0) > 0) sender.ReadTcpRepliesSoFar();
    } catch (...) {
    }
    sender.CloseTcp();
    connectedTo_.reset();
    engine_.Note(NoteKind::ClosedOutgoing, {ToU16(peer)});
}

void SequenceRun::ThrowIfStopped() const {
    // Two ways to stop: the caller's descriptor and the cancelling of the engine's sender.
    if (net::CancelSet{stopFd_, engine_.Sends().CancelDescriptor()}.Raised())
        throw net::Cancelled();
}

// Returns true only for a match, false once the deadline has passed, and throws Cancelled on a
// stop. With forMatch unset it is a plain delay that still reads the TCP connection.
bool SequenceRun::WaitUntil(Clock::time_point deadline, bool forMatch) {
    Sender& sender = engine_.Sends();
    for (;;) {
        if (forMatch) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Looked at before the deadline, so a match found just as time runs out still counts.
            if (watch_.matched) return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        // Asked at every turn. The wait below is cut to 100 ms, so a refusal is noticed soon even
        // when nothing arrives.
        if (carryOn_ && *carryOn_ && !(*carryOn_)()) throw net::Cancelled();
        // Answers read while a line waited for room are taken at once.
        const Clock::time_point until =
            sender.TcpHasUnread() ? now : std::min(deadline, now + std::chrono::milliseconds(100));
        // Rounded up: 0.4 ms left gives 1. Rounded down it would give 0, and the loop would spin
        // until the deadline.
        const int timeoutMs =
            static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        // The order matters, as the results are read by index below. A descriptor of -1 is skipped
        // by poll, which covers the time without a connection.
        pollfd fds[4] = {{stopFd_, POLLIN, 0},
                         {matchEvent_.get(), POLLIN, 0},
                         {connectedTo_ ? sender.TcpDescriptor() : -1, POLLIN, 0},
                         {sender.CancelDescriptor(), POLLIN, 0}};
        // A signal sends the loop round again; any other error ends the wait as if time had run
        // out.
        if (::poll(fds, 4, timeoutMs) < 0 && errno != EINTR) return false;
        // A stop goes before reading, so no more answers are taken once it is raised.
        if (fds[0].revents != 0 || fds[3].revents != 0) throw net::Cancelled();
        // The matchEvent_ entry needs no handling, as the top of the loop sees the match. mutex_
        // isn't held here, because texts read from the connection can come back through Take,
        // which locks it.
        if (fds[2].revents != 0 || sender.TcpHasUnread()) ReadConnection();
    }
}

}  // namespace engine
