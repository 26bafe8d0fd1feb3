#pragma once

// Every fixed text of the log, in one place; %1, %2 ... mark where an event's
// values go. Every face words its lines from here.

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "engine/Event.h"

namespace engine::wording {

inline constexpr std::string_view kUdp = "[UDP] ";
inline constexpr std::string_view kTcp = "[TCP] ";
inline constexpr std::string_view kArrow = " -> ";
inline constexpr std::string_view kFromPortToPort = " port %1 to port %2";
inline constexpr std::string_view kSendUdp = "SEND [UDP]";
inline constexpr std::string_view kSendTcp = "SEND [TCP]";
inline constexpr std::string_view kSendTo = " to %1 port %2";
inline constexpr std::string_view kSendBroadcastTo = " broadcast to %1 port %2";
inline constexpr std::string_view kSendColon = ": ";
inline constexpr std::string_view kReplyUdp = "REPLY [UDP] ";
inline constexpr std::string_view kReplyTcp = "REPLY [TCP] ";
inline constexpr std::string_view kReplyArrow = " <- ";
// After a reply line, what its rule did besides.
inline constexpr std::string_view kThenClosed = " (then closed)";
inline constexpr std::string_view kThenReset = " (then reset)";
inline constexpr std::string_view kWrongCheck = " (wrong check value on purpose; right: %1)";
inline constexpr std::string_view kError = "Error: ";
inline constexpr std::string_view kTimeDash = " - ";
// After every received message.
inline constexpr char kSeparatorCharacter = '-';
inline constexpr std::size_t kSeparatorLength = 93;

inline constexpr std::string_view kLost = "Lost: %1 UDP datagrams (receive queue full)";
inline constexpr std::string_view kOversized =
    "Lost: UDP datagram of %1 bytes from %2 (larger than %3 bytes)";
inline constexpr std::string_view kCut =
    "Cut: TCP line from %1 longer than %2 bytes, continued in the next message";
inline constexpr std::string_view kMissingLineEnd =
    "Missing line end: %1 bytes from %2 (TCP connection ended)";

// Failures with a wording of their own (the error line's message).
inline constexpr std::string_view kLineNotSent = "TCP line to %1 not sent: %2";
inline constexpr std::string_view kReplyNotSent = "Reply to %1 not sent: %2";
inline constexpr std::string_view kReplyNotPrepared = "Reply to %1 not prepared: %2";
inline constexpr std::string_view kConnectionEnded = "the connection has ended";

// The note after a send whose characters above 0x7F went out as "?".
inline constexpr std::u16string_view kOneCharacter = u"1 character";
inline constexpr std::string_view kCharacters = "%1 characters";
inline constexpr std::u16string_view kBroadcastOneByte =
    u"a broadcast carries one byte per character";
inline constexpr std::u16string_view kTcpOneByte = u"a TCP line carries one byte per character";
// Why a sequence's step failed (the reason of its FAIL line).
inline constexpr std::string_view kNoAnswerMatched = "no answer matched %1 within %2 ms";
inline constexpr std::string_view kAnsweredOf = "answered %1 of %2 (%3 within %4 ms each)";
// With verify: only answers with a right check value count (%1: its name).
inline constexpr std::string_view kNoRightAnswerMatched =
    "no answer with a right %1 matched %2 within %3 ms";
inline constexpr std::string_view kAnsweredRightOf =
    "answered %1 of %2 with a right %3 (%4 within %5 ms each)";
inline constexpr std::u16string_view kOneWrongCheck = u"1 answer had a wrong check value";
inline constexpr std::string_view kWrongChecks = "%1 answers had a wrong check value";
inline constexpr std::string_view kSentOf = "sent %1 of %2";
inline constexpr std::string_view kStepSendFailed = "the send failed: %1";
inline constexpr std::string_view kNotCaptured = "{%1} was not captured (step %2 did not match)";

// The notes, by kind.
std::string_view NoteText(NoteKind kind);
// A note about the log's own writers (standard output, the log file), which
// they take even when full.
bool AboutAWriter(NoteKind kind);
inline bool AboutAWriter(const Event& event) {
    const auto* note = std::get_if<Note>(&event.body);
    return note && AboutAWriter(note->kind);
}

// The places of the notes.
inline constexpr std::u16string_view kStandardOutput = u"standard output";
inline constexpr std::u16string_view kDidNotKeepUp = u"it did not keep up";
inline constexpr std::string_view kAtConnectionCap = "%1 connections open, the most taken";
inline constexpr std::u16string_view kOutOfDescriptors = u"out of file descriptors or threads";
// The places of the multicast group notes.
inline constexpr std::u16string_view kRoutedInterface = u"the interface its route names";
inline constexpr std::u16string_view kNotAGroup =
    u"not a multicast address (224.0.0.0 to 239.255.255.255, ff00::/8)";
inline constexpr std::u16string_view kNoSuchInterface = u"no network interface of that name";
inline constexpr std::u16string_view kNotListening = u"not listening (Connect first)";
inline constexpr std::u16string_view kNoSocketOfFamily = u"no listening socket of its family";
inline constexpr std::u16string_view kAlreadyJoined = u"already joined there";
inline constexpr std::u16string_view kNoRouteToGroup = u"no route to the group (name an interface)";

// The pattern with %1.. replaced by args in order (a place without an arg stays empty).
std::u16string Fill(std::string_view pattern, std::initializer_list<std::u16string_view> args);
std::u16string Fill(std::string_view pattern, const std::vector<std::u16string>& args);

// Decimal digits of a number, as UTF-16.
std::u16string Number(std::uint64_t value);

}  // namespace engine::wording
