#pragma once

// What the log holds: one small record per event, as data. Every face makes
// its own lines of them (engine/LogText, the command line's JSON).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compose/CheckSuffix.h"
#include "compose/CheckVerify.h"
#include "net/Host.h"

namespace engine {

enum class Proto : std::uint8_t { Udp, Tcp };

// A datagram or a TCP line that arrived. bytes are exactly what came, a TCP
// line with its line end; the first textLength of them are the message.
struct Received {
    Proto proto = Proto::Udp;
    net::Address from;
    std::uint16_t localPort = 0;
    std::string bytes;
    std::size_t textLength = 0;
    // The check of the message's check value, when one was asked for.
    std::optional<compose::CheckVerdict> check = std::nullopt;
};

// A send of either face. text is the message as its SEND line shows it, check
// value included; bytes what went on the wire. Unresolved: the target could
// not be looked up, so nothing went out (an error follows).
struct Sent {
    Proto proto = Proto::Udp;
    net::Address to;
    bool resolved = true;
    std::u16string text;
    std::string bytes;
    compose::CheckChoice check = compose::CheckChoice::None;
};

// An automatic reply. bytes go on the wire (a TCP reply with its line end);
// the first textLength of them are what the reply line shows.
struct Replied {
    Proto proto = Proto::Udp;
    net::Address to;
    std::string bytes;
    std::size_t textLength = 0;
    compose::CheckChoice check = compose::CheckChoice::None;
    int rule = 0;  // 1-based
    // What the rule did after the reply: a fault asked for on purpose.
    enum class Then : std::uint8_t { Stayed, Closed, Reset };
    Then then = Then::Stayed;
    // A corrupt rule's reply: the check value's digits it should have had
    // (the wrong ones are in bytes); empty for every other reply.
    std::string rightCheck;
};

// Datagrams the system dropped for a full receive queue since the last report.
struct Lost {
    std::uint16_t localPort = 0;
    std::uint64_t datagrams = 0;
};

// What arrived but did not fit the message rules, said after it (or instead
// of it, for a datagram too large to log).
struct AboutReceived {
    net::Address from;
    std::uint16_t localPort = 0;
    std::uint64_t bytes = 0;
};
struct Cut : AboutReceived {};
struct MissingLineEnd : AboutReceived {};
struct Oversized : AboutReceived {};

// A failure: message exactly as the window shows it after "Error: ", code the
// Windows Sockets number (0 where none), reason in English. peer: whom it
// concerns where one (an address, or the name that could not be looked up)
// with its port; empty for the rest.
struct Failed {
    std::u16string message;
    int code = 0;
    std::u16string reason;
    std::string peer;
    std::uint16_t peerPort = 0;
};

// The sockets just bound: UDP then TCP, IPv4 before IPv6 (where the host has it).
struct ListeningPort {
    Proto proto = Proto::Udp;
    bool ipv6 = false;
    std::uint16_t port = 0;
};
struct Listening {
    std::vector<ListeningPort> ports;
};

// A line of fixed wording about the tool's own doings; args fill its places.
enum class NoteKind : std::uint8_t {
    PeersFull,              // count
    RepliesHeld,            // count, peer, per second
    ClosedByPeer,           // peer
    ClosedOutgoing,         // peer
    ClosedIncoming,         // peer
    SendDropped,            // why, what
    RulesNotRestored,       // line, message
    PickedConnectionEnded,  // peer
    LinesNotWritten,        // count, where, why
    WriterFailing,          // where, why
    WriterWritable,         // where
    UnreadAtStop,           // count, port
    UnreadStillArriving,    // count, port: a flood went on past the stop
    ConnectionsNotTaken,    // count, the last peer, why
    ListenQueueFull,        // count, port, queue length
    MatchGaveUp,            // count, rule, steps
    SourceCannotAsk,        // count, the last source
    RepliesOverBudget,      // count, replies a second, bytes a second
    DelayedFull,            // count, replies, bytes
    ReplyTooLarge,          // count, rule, bytes
    UdpReplyTooLarge,       // count, rule, bytes of the last, bytes allowed
    SameReplies,            // rule, peer, times
    GroupJoined,            // group, interface
    GroupLeft,              // group, interface
    GroupNotJoined,         // group, interface, why
    GroupInterfaceDown,     // group, interface
    GroupRejoined,          // group, interface
    EmptyDatagram,          // peer, local port
    EmptyDatagrams,         // count, peer, local port
    SentAsQuestionMarks,    // how many characters, why
    WrongCheck,             // algorithm, peer, value got, value computed
    NoCheck,                // algorithm, peer
    // A reply rule's fault instead of a reply; after the words' places the
    // peer's address and port apart, for records.
    ClosedByRule,         // peer with port, rule, address, port
    ResetByRule,          // peer with port, rule, address, port
    IgnoredByRule,        // peer with port, rule, address, port
    CorruptWithoutCheck,  // count, rule
    StepPassed,             // step, ms
    StepFailed,             // step, ms, reason
    SequenceEnded,          // file, passed, steps, sent, answered, rtt min, median, max (us)
    SequenceReconnects,     // step, peer
    SequenceListens,        // file, port: the window listens for the run alone
    SequenceListensEnded,   // file, port
    RepliesOnAtStart,       // rules, where they are kept
};
struct Note {
    NoteKind kind = NoteKind::PeersFull;
    std::vector<std::u16string> args;
};

// A line of free text, as AddToLog takes it.
struct Text {
    std::u16string text;
};

using EventBody = std::variant<Received, Sent, Replied, Lost, Cut, MissingLineEnd, Oversized,
                               Failed, Listening, Note, Text>;

struct Event {
    std::uint64_t number = 0;  // running, from 1
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point monotonic;
    EventBody body;
};

}  // namespace engine
