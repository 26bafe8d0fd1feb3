// Every fixed text of the log, in one place.
#include "engine/Wording.h"

#include <string>

namespace engine::wording {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new NoteKind left without a text. The views refer to string literals and stay valid for the
// whole run. The numbers in a pattern are a contract with whoever fills it: %1 is the first
// argument, wherever it stands in the sentence, so rewording may move the places but not renumber
// them.
std::string_view NoteText(NoteKind kind) {
    switch (kind) {
        case NoteKind::PeersFull:
            return "Peer list full at %1 addresses: further senders are logged but not listed";
        case NoteKind::RepliesHeld:
            return "Replies not sent: %1 to %2 (more than %3 a second)";
        case NoteKind::ClosedByPeer:
            return "TCP connection closed by %1";
        case NoteKind::ClosedOutgoing:
            return "TCP connection to %1 closed";
        case NoteKind::ClosedIncoming:
            return "TCP connection from %1 closed";
        case NoteKind::SendDropped:
            return "Send dropped (%1): %2";
        case NoteKind::RulesNotRestored:
            return "Reply rules not restored: line %1: %2";
        case NoteKind::PickedConnectionEnded:
            return "TCP connection with %1 has ended: TCP sends go to the address field's "
                   "target again";
        case NoteKind::LinesNotWritten:
            return "Lost: %1 lines not written to %2 (%3)";
        case NoteKind::WriterFailing:
            return "Cannot write to %1 (%2): lines wait and it is tried again every second";
        case NoteKind::WriterWritable:
            return "Writing to %1 again";
        case NoteKind::UnreadAtStop:
            return "Lost: %1 UDP datagrams on port %2 not logged (still queued when the run "
                   "stopped)";
        case NoteKind::UnreadStillArriving:
            return "Lost: at least %1 UDP datagrams on port %2 not logged (still arriving when "
                   "the run stopped)";
        case NoteKind::ConnectionsNotTaken:
            return "Lost: %1 TCP connections not taken, the last from %2 (%3)";
        case NoteKind::ListenQueueFull:
            return "Lost: %1 TCP connection attempts on port %2 (listen queue of %3 full)";
        case NoteKind::MatchGaveUp:
            // The places stand out of order here: the count is the first argument and the rule the
            // second. Arguments 12, 3 and 1000 give "Reply rule 3 skipped for 12 messages: its
            // expression gave up within 1000 steps".
            return "Reply rule %2 skipped for %1 messages: its expression gave up within %3 "
                   "steps";
        case NoteKind::SourceCannotAsk:
            return "Replies not sent: %1 to sources that cannot have asked (broadcast, "
                   "multicast, unspecified address or port 0), the last %2";
        case NoteKind::RepliesOverBudget:
            return "Replies not sent: %1 (all peers together more than %2 replies or %3 bytes "
                   "a second)";
        case NoteKind::DelayedFull:
            return "Delayed replies not sent: %1 (more than %2 replies or %3 bytes waiting)";
        case NoteKind::ReplyTooLarge:
            return "Replies not sent: %1 of reply rule %2 (larger than %3 bytes)";
        case NoteKind::UdpReplyTooLarge:
            return "Replies not sent: %1 of reply rule %2, %3 bytes by UDP (more than %4; "
                   "max-size or --reply-max-size allows more)";
        case NoteKind::SameReplies:
            return "Reply rule %1 gave %2 the same reply to the same request %3 times in a "
                   "row: is another responder answering?";
        case NoteKind::GroupJoined:
            return "Joined multicast group %1 on %2";
        case NoteKind::GroupLeft:
            return "Left multicast group %1 on %2";
        case NoteKind::GroupNotJoined:
            return "Multicast group %1 not joined on %2: %3";
        case NoteKind::GroupInterfaceDown:
            return "Multicast group %1: %2 is down or gone; joined again when it is back";
        case NoteKind::GroupRejoined:
            return "Joined multicast group %1 on %2 again (the interface is back)";
        case NoteKind::EmptyDatagram:
            return "Empty UDP datagram from %1";
        case NoteKind::EmptyDatagrams:
            return "Empty UDP datagrams: %1 more from %2 within a second of the first (counted, "
                   "not one line each)";
        case NoteKind::SentAsQuestionMarks:
            return "%1 sent as ?: %2";
        case NoteKind::WrongCheck:
            return "Check: wrong %1 from %2: got %3, computed %4";
        case NoteKind::NoCheck:
            return "Check: no %1 from %2: the message is too short to hold one";
        case NoteKind::ClosedByRule:
            return "TCP connection from %1 closed by reply rule %2";
        case NoteKind::ResetByRule:
            return "TCP connection from %1 reset by reply rule %2";
        case NoteKind::IgnoredByRule:
            return "Not answered: %1, ignored by reply rule %2";
        case NoteKind::CorruptWithoutCheck:
            return "Replies not sent: %1 of reply rule %2 (corrupt needs a check value, and "
                   "none is chosen)";
        case NoteKind::StepPassed:
            return "PASS %1 (%2 ms)";
        case NoteKind::StepFailed:
            // There is no %2 here, so the reason has to be the third argument. A second argument
            // is still needed to hold the position, and Fill drops it without a trace.
            return "FAIL %1: %3";
        case NoteKind::SequenceEnded:
            return "Sequence %1: %2 of %3 steps passed";
        case NoteKind::SequenceReconnects:
            return "Step %1: the TCP connection to %2 was closed by the device; connecting again";
        case NoteKind::SequenceListens:
            return "Sequence %1: listening on port %2 (UDP and TCP) for its run";
        case NoteKind::SequenceListensEnded:
            return "Sequence %1: no longer listening on port %2, the run is over";
        case NoteKind::RepliesOnAtStart:
            return "Replying automatically, as when last closed, by %1 of the rules kept in %2 "
                   "(Tools > Replies... turns it off)";
    }
    // Reached only by a value that has no case above. Fill turns the empty pattern into an empty
    // text.
    return {};
}

// The overload for a whole Event in the header decides through this list, so a new kind of note
// about a writer has to be added here as well as to NoteText, or it counts as an ordinary note.
bool AboutAWriter(NoteKind kind) {
    return kind == NoteKind::LinesNotWritten || kind == NoteKind::WriterFailing ||
           kind == NoteKind::WriterWritable;
}

namespace {

// A template because one caller has an initializer_list of views and the other a vector of
// strings; it needs only size() and begin() of them. The pattern is read once from left to right
// and inserted values are not scanned again, so a device text that contains "%2" appears in the
// log as it is.
template <class Args>
std::u16string FillFrom(std::string_view pattern, const Args& args) {
    std::u16string out;
    // The 32 extra units are only room for the values; a longer result makes the string grow.
    out.reserve(pattern.size() + 32);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Only % with a digit from 1 to 9 behind it is a place. A % at the end, "%%" or "%0" is
        // copied as text, and "%10" is place 1 followed by a 0. The length is tested first, so the
        // look ahead stays inside the pattern.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
            // Counts from begin() because initializer_list has no operator[]. A place without an
            // argument still vanishes from the text: "sent %1 of %2" with only "3" becomes "sent 3
            // of ".
            if (index < args.size()) out += *(args.begin() + static_cast<std::ptrdiff_t>(index));
            // Steps onto the digit, and the loop's own increment then goes past it; otherwise the
            // digit would be copied after the value.
            ++i;
            continue;
        }
        // Each byte becomes one UTF-16 unit, so patterns have to be ASCII: a UTF-8 sequence would
        // come out as several characters. The cast keeps a byte above 0x7F from being
        // sign-extended where char is signed.
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

}  // namespace

// For values listed in braces at the call. The views need to live only until it returns, since the
// result holds its own copy.
std::u16string Fill(std::string_view pattern, std::initializer_list<std::u16string_view> args) {
    return FillFrom(pattern, args);
}

// For arguments gathered at run time, when their number is not fixed in the source.
std::u16string Fill(std::string_view pattern, const std::vector<std::u16string>& args) {
    return FillFrom(pattern, args);
}

// The digits are ASCII, so widening each char is enough; there is no grouping, and 0 gives "0". A
// negative number passed in converts to unsigned first: -1 would read 18446744073709551615.
std::u16string Number(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace engine::wording
