// The responder's counts said once a second: what it held back or did not
// send, and the run of the same reply to the same request.
#include "engine/Responder.h"
#include "engine/Wording.h"

namespace engine {

// Turns counts gathered under mutex_ into log notes, so that a flood costs one line per window
// rather than one per message. CountLocked opens or raises a tally, and ReportHeldLocked logs and
// erases those whose window is over, or all of them when Stop asks. SameRunLocked keeps a separate
// record per peer that has no time limit.
void Responder::ReportHeldLocked(Clock::time_point now, bool all) {
    for (auto it = windows_.begin(); it != windows_.end();) {
        PeerWindow& window = it->second;
        if (!all && now - window.start < kRateWindow) {
            ++it;
            continue;
        }
        if (window.held != 0) SayHeldLocked(it->first, window.held);
        it = windows_.erase(it);
    }
    for (auto it = tallies_.begin(); it != tallies_.end();) {
        Tally& tally = it->second;
        if (!all && now - tally.start < kRateWindow) {
            ++it;
            continue;
        }
        // The count goes before the stored arguments: rule 2 giving up three times yields 3, 2 and
        // the step limit.
        std::vector<std::u16string> args{wording::Number(tally.count)};
        for (std::u16string& arg : tally.args) args.push_back(std::move(arg));
        log_.Note(it->first.first, std::move(args));
        it = tallies_.erase(it);
    }
}

void Responder::SayHeldLocked(const std::u16string& peer, std::uint64_t held) {
    log_.Note(NoteKind::RepliesHeld, {wording::Number(held), peer, wording::Number(maxPerSecond_)});
}

void Responder::CountLocked(NoteKind kind, std::u16string key, std::vector<std::u16string> args,
                            Clock::time_point now) {
    Tally& tally = tallies_[{kind, std::move(key)}];
    // The start is set only once, so a steady stream cannot put off its report; the timer is woken
    // because it may be waiting without a deadline.
    if (tally.count == 0) {
        tally.start = now;
        wake_.notify_all();
    }
    ++tally.count;
    tally.args = std::move(args);
}

void Responder::SameRunLocked(const std::u16string& peer, int rule, const std::string& request,
                              const std::string& reply) {
    // At the cap a new peer clears every run, which only restarts their counts.
    if (runs_.size() >= kMaxRuns && runs_.find(peer) == runs_.end()) runs_.clear();
    Run& run = runs_[peer];
    const std::size_t requestHash = std::hash<std::string>{}(request);
    const std::size_t replyHash = std::hash<std::string>{}(reply);
    if (run.length != 0 && run.rule == rule && run.request == requestHash &&
        run.reply == replyHash) {
        // Said once a run; it may well be meant, so it goes on.
        if (++run.length == kSameReplyRun)
            log_.Note(NoteKind::SameReplies, {wording::Number(static_cast<std::uint64_t>(rule)),
                                              peer, wording::Number(kSameReplyRun)});
        return;
    }
    // The present reply counts as the first: A, A, B gives lengths 1, 2, 1.
    run = Run{rule, requestHash, replyHash, 1};
}

}  // namespace engine
