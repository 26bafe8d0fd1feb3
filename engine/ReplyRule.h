#pragma once

// Automatic reply rules: what a rule matches, what it answers, and the rules
// file both faces read and write.

#include <QRegularExpression>
#include <QString>

#include <sys/socket.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/LineError.h"

namespace engine {

class BoundedRegex;

// One rule as the user writes it; Compile checks it.
struct ReplyRule {
    enum class MatchKind { Regex, Bytes };
    enum class Proto { Both, Udp, Tcp };
    // What a match does besides (or instead of) replying: faults on demand,
    // for testing a client's error handling.
    enum class Action {
        Reply,    // the reply, nothing more
        Close,    // TCP: the reply if any, then the connection closed (FIN)
        Reset,    // TCP: the reply if any, then the connection reset (RST)
        Ignore,   // no reply; counted in the rule's hits
        Corrupt,  // the reply with a wrong check value
    };

    bool enabled = true;
    MatchKind kind = MatchKind::Regex;
    // Regex: a regular expression searched in the text as the log shows it.
    // Bytes: the whole message's bytes, plain characters (UTF-8) and \xHH escapes.
    QString match;
    Proto proto = Proto::Both;
    // An address or a prefix such as 192.0.2.0/24; empty for any sender.
    QString sender;
    // Unset: the default delay of the run (none unless asked for).
    std::optional<int> delayMs;
    // Replies at most this many times; unset for no limit.
    std::optional<std::uint64_t> limit;
    // The largest UDP reply in bytes; unset: the run's (kDefaultUdpReplyBytes).
    std::optional<int> maxSize;
    // $0..$9, \xHH \r \n \t \0 \\, {counter}, {time}. Empty only for
    // Close and Reset (the end instead of a reply) and for Ignore.
    QString reply;
    // Close and Reset match TCP lines only: a datagram has no connection to end.
    Action action = Action::Reply;
    // The reply's own check value and its form; unset: the run's.
    std::optional<compose::CheckChoice> check;
    std::optional<compose::CheckForm> checkForm;
    // Set: only a request that ends with a right value of this kind (in
    // verifyForm) matches, and the match and its captures see the request
    // without that value. Never None.
    std::optional<compose::CheckChoice> verify;
    compose::CheckForm verifyForm = compose::CheckForm::Hex;

    bool operator==(const ReplyRule&) const = default;
};

constexpr int kMaxReplyDelayMs = 3600000;
// One Ethernet frame's UDP payload: a larger reply can be turned into an
// amplifier against a forged source, so it needs max-size or --reply-max-size.
constexpr int kDefaultUdpReplyBytes = 1472;
constexpr int kMaxUdpReplyBytes = 65507;
// No reply grows past this, whatever its captures repeat.
constexpr std::size_t kMaxReplyBytes = 65536;
// More rules are refused: each message is matched against all of them in turn.
constexpr std::size_t kMaxRules = 1000;
// Backtracking steps one rule's expression may take on one message; past it
// the rule is skipped for that message. For a second after that, a rule is
// matched with the wary limit: a flood of such messages then costs little
// more than any other, and other peers keep their round trip.
constexpr int kMatchStepLimit = 100000;
constexpr int kWaryStepLimit = 1000;
// How much of a rule's text an error quotes.
constexpr int kExcerptLength = 60;

// A rule that cannot be used; the message says why, in plain words.
class RuleError : public LineError {
  public:
    using LineError::LineError;
};

// A user's text as an error quotes it: at most kExcerptLength characters,
// control characters as \xHH, "..." where it was cut.
QString Excerpt(const QString& text);

// Text of the protocol as the rules file and the table write it.
QString ProtoText(ReplyRule::Proto proto);

// The action's word in the rules file and on the command line, such as "close".
QString ActionText(ReplyRule::Action action);
// By its word; nullopt for none.
std::optional<ReplyRule::Action> ActionOf(const QString& text);
// "reply, close, reset, ignore or corrupt", for messages.
QString ActionWords();

// An address or a prefix of one family.
struct SenderPrefix {
    int family = 0;  // AF_INET or AF_INET6; 0 matches every sender
    unsigned char address[16] = {};
    int bits = 0;
    bool Contains(const sockaddr_storage& from) const;
};
// Throws RuleError.
SenderPrefix ParseSenderPrefix(const QString& text);

// The bytes of a text with \xHH \r \n \t \0 \\ escapes, every other
// character as its UTF-8 (compose/Escapes). Throws RuleError.
std::string ParseEscapedBytes(const QString& text);

// Whether the action fits the rest of the rule: a reply where one is sent,
// none for ignore, no close or reset on a UDP rule, no corrupt reply with the
// rule's check none. Throws RuleError.
void CheckAction(const ReplyRule& rule);

// The algorithm's word in the rules file, such as "crc16"; "none" for None.
QString CheckText(compose::CheckChoice check);
// "verify"'s value, such as "crc-16/modbus le": an algorithm other than none
// and an optional form. Throws RuleError.
std::pair<compose::CheckChoice, compose::CheckForm> ParseVerify(const QString& text);

// A rule made ready to match: its expression compiled, its reply template
// taken apart. Immutable once made, so that threads may share it.
class CompiledRule {
  public:
    // Throws RuleError (bad expression, bad escape, a group the expression
    // does not have, bad sender).
    explicit CompiledRule(const ReplyRule& rule);

    const ReplyRule& Rule() const { return rule_; }
    // The check value's length at the end of a request the rule verifies,
    // in bytes (hex: characters); 0 for a rule that verifies none.
    std::size_t VerifiedLength() const { return verifiedLength_; }
    // Whether the reply names {time}: the clock is read only then.
    bool UsesTime() const {
        return std::any_of(parts_.begin(), parts_.end(),
                           [](const Part& part) { return part.kind == Part::Kind::Time; });
    }

    // Whether the message matches; on a match the capture ranges of $0..$9
    // (offsets into the text; -1 for a group that took no part).
    struct Captures {
        int start[10];
        int length[10];
    };
    enum class Outcome { NoMatch, Match, OverBudget };
    // OverBudget: the expression gave up at its step limit (kWaryStepLimit
    // when wary) without a match, so whether it matches is not known.
    Outcome Match(bool udp, const sockaddr_storage& from, const QString& text,
                  const std::string& bytes, Captures& captures, bool wary = false) const;
    bool Matches(bool udp, const sockaddr_storage& from, const QString& text,
                 const std::string& bytes, Captures& captures) const {
        return Match(udp, from, text, bytes, captures) == Outcome::Match;
    }

    // The reply's bytes (without check value or line end). For UDP a capture
    // is the received bytes it covers (one character per byte); literal text
    // goes out as the tool's sends put it (UTF-8 by UDP, ASCII by TCP).
    // Empty optional when it would grow past maxBytes (nothing that large is made).
    std::optional<std::string> Expand(bool udp, const QString& text, const std::string& bytes,
                                      const Captures& captures, std::uint64_t counter,
                                      const QString& timeText,
                                      std::size_t maxBytes = kMaxReplyBytes) const;

  private:
    struct Part {
        enum class Kind { Bytes, Text, Group, Counter, Time };
        Kind kind;
        std::string bytes;    // Bytes
        std::u16string text;  // Text: literal characters above 0x7F
        int group = 0;        // Group
    };

    ReplyRule rule_;
    std::shared_ptr<const BoundedRegex> regex_;
    // The literal text an anchored expression without alternatives starts
    // with: a message without it is passed over without a search.
    QString prefix_;
    std::string exactBytes_;
    SenderPrefix sender_;
    std::vector<Part> parts_;
    std::size_t verifiedLength_ = 0;
};

// A request as one rule sees it: without its check value for a rule that
// verifies one. The last verdict is kept, as such rules tend to verify alike.
class RuleSubject {
  public:
    RuleSubject(const QString& text, const std::string& bytes) : text_(text), bytes_(bytes) {}
    // Whether the rule may match the request (false: a wrong or missing check
    // value); Text and Bytes are then what it matches.
    bool For(const CompiledRule& rule);
    const QString& Text() const { return cut_ ? bodyText_ : text_; }
    const std::string& Bytes() const { return cut_ ? bodyBytes_ : bytes_; }

  private:
    const QString& text_;
    const std::string& bytes_;
    bool cut_ = false;
    QString bodyText_;
    std::string bodyBytes_;
    std::optional<std::pair<compose::CheckChoice, compose::CheckForm>> verified_;
    bool verifiedOk_ = false;
};

// The rules file: a rule starts at a "match REGEX" or "bytes PATTERN" line,
// the lines after it set its fields ("reply TEXT", "proto udp|tcp|both",
// "from ADDRESS[/BITS]", "delay MS", "limit N", "max-size BYTES", "enabled no",
// "action close|reset|ignore|corrupt", "check ALGORITHM", "check-as hex|le|be",
// "verify ALGORITHM [hex|le|be]");
// a field's value is the rest of its line. Blank lines and lines starting with
// # are skipped. At most kMaxRules rules. Throws RuleError with the line of the fault.
std::vector<ReplyRule> ParseRules(const QString& text);
QString WriteRules(const std::vector<ReplyRule>& rules);

// Reads and parses a rules file of at most 16 MiB, counted by the bytes read
// (a device or a pipe has no size to ask); the error names the file and line.
// Throws RuleError.
std::vector<ReplyRule> ReadRulesFile(const QString& path);

}  // namespace engine
