// Automatic reply rules: what a rule matches and what it answers.
#include "engine/ReplyRule.h"

#include "engine/BoundedRegex.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>

#include <chrono>

#include "compose/CheckVerify.h"
#include "compose/Escapes.h"
#include "compose/Numbers.h"
#include "engine/Utf16.h"
#include "net/Encoding.h"

namespace engine {

namespace {

// The escape at text[i] (a backslash): its byte appended, with i left on its last character.
void AppendEscapedByte(const std::u16string& text, qsizetype& i, std::string& bytes) {
    try {
        const std::size_t length = compose::ReadEscape(text, static_cast<std::size_t>(i), bytes);
        // The length counts the backslash too, and one is taken off because the caller's loop
        // steps i once more. A four-character escape at 5 moves i to 8, and the loop goes on at 9.
        i += static_cast<qsizetype>(length) - 1;
    } catch (const compose::EscapeError& error) {
        // Turned into a RuleError, so that a bad escape reaches the caller as the same type as the
        // other faults of a rule.
        throw RuleError(QString::fromUtf8(error.what()));
    }
}

// "^PING" starts with "PING"; "^TMSNG 2 3 (\\d+)" with "TMSNG 2 3 ". Nothing
// for an expression with an alternative anywhere (its prefix may belong to one
// branch only) or options in front; a character a quantifier follows is left out.
QString AnchoredPrefix(const QString& pattern) {
    if (!pattern.startsWith(QLatin1Char('^')) || pattern.contains(QLatin1Char('|'))) return {};
    static const QString kSpecial = QStringLiteral("\\^$.|?*+()[]{}");
    QString prefix;
    qsizetype i = 1;
    // Starts after the '^' and stops at the first character with a meaning of its own in an
    // expression. A backslash stops it too, so an escaped literal is never part of the prefix.
    for (; i < pattern.size() && !kSpecial.contains(pattern[i]); ++i) prefix += pattern[i];
    // These quantifiers allow zero repeats, so the character before them may be absent: "^AB*"
    // gives "A". A '+' needs at least one, so "^AB+" keeps "AB".
    if (i < pattern.size() && QStringLiteral("?*{").contains(pattern[i])) prefix.chop(1);
    return prefix;
}

}  // namespace

// Makes text fit to quote in an error message: control characters become \xHH and long text is
// cut. The limit counts characters of the input, so the result can be longer than kExcerptLength.
QString Excerpt(const QString& text) {
    QString out;
    const qsizetype shown = std::min<qsizetype>(text.size(), kExcerptLength);
    for (qsizetype i = 0; i < shown; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0))
            out += QStringLiteral("\\x") +
                   QStringLiteral("%1").arg(unsigned(c), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += text[i];
    }
    // Compared with the input's length, not the output's, so the dots appear only when something
    // was really left out.
    if (shown < text.size()) out += QStringLiteral("...");
    return out;
}

QString ProtoText(ReplyRule::Proto proto) {
    switch (proto) {
        case ReplyRule::Proto::Udp:
            return QStringLiteral("udp");
        case ReplyRule::Proto::Tcp:
            return QStringLiteral("tcp");
        case ReplyRule::Proto::Both:
            break;
    }
    return QStringLiteral("both");
}

namespace {

struct ActionName {
    ReplyRule::Action action;
    const char* word;
};
// The one table behind ActionText, ActionOf and ActionWords, so that the words read and the words
// shown agree. Its order is the order in which ActionWords lists them; a new action needs its
// entry here and its case in CheckAction.
constexpr ActionName kActionNames[] = {
    {ReplyRule::Action::Reply, "reply"},     {ReplyRule::Action::Close, "close"},
    {ReplyRule::Action::Reset, "reset"},     {ReplyRule::Action::Ignore, "ignore"},
    {ReplyRule::Action::Corrupt, "corrupt"},
};

}  // namespace

QString ActionText(ReplyRule::Action action) {
    for (const ActionName& name : kActionNames)
        if (name.action == action) return QString::fromLatin1(name.word);
    return {};
}

// The word must match exactly, case included: "Reply" gives nothing.
std::optional<ReplyRule::Action> ActionOf(const QString& text) {
    for (const ActionName& name : kActionNames)
        if (text == QLatin1String(name.word)) return name.action;
    return std::nullopt;
}

// Gives "reply, close, reset, ignore or corrupt". The last word is taken off first to get its
// "or", which needs a table that is not empty.
QString ActionWords() {
    QStringList words;
    for (const ActionName& name : kActionNames) words << QString::fromLatin1(name.word);
    const QString last = words.takeLast();
    return words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Refuses combinations of action, reply, check and protocol that make no sense together, by
// throwing RuleError. The CompiledRule constructor calls it, so Match and Expand can take such
// combinations as excluded.
void CheckAction(const ReplyRule& rule) {
    using Action = ReplyRule::Action;
    switch (rule.action) {
        case Action::Reply:
        case Action::Corrupt:
            if (rule.reply.isEmpty()) throw RuleError(QStringLiteral("the rule has no reply"));
            // Corrupting changes the check value at the end of the reply, so there has to be one.
            if (rule.action == Action::Corrupt && rule.check == compose::CheckChoice::None)
                throw RuleError(
                    QStringLiteral("corrupt needs a check value: the rule's check is none"));
            break;
        case Action::Ignore:
            if (!rule.reply.isEmpty())
                throw RuleError(
                    QStringLiteral("ignore sends no reply: leave the rule's reply out"));
            break;
        case Action::Close:
        case Action::Reset:
            // Only a rule for UDP alone is refused. One for both protocols is accepted, and Match
            // then passes over it for datagrams.
            if (rule.proto == ReplyRule::Proto::Udp)
                throw RuleError(QStringLiteral("%1 ends a TCP connection: a UDP rule cannot %1")
                                    .arg(ActionText(rule.action)));
            break;
    }
}

QString CheckText(compose::CheckChoice check) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(check);
    return algorithm ? QString::fromLatin1(algorithm->name.data(),
                                           static_cast<qsizetype>(algorithm->name.size()))
                     : QString();
}

// Reads an algorithm name and an optional form, separated by blanks or tabs. Every fault throws
// RuleError, so a returned pair always names a known algorithm with at least one digit.
std::pair<compose::CheckChoice, compose::CheckForm> ParseVerify(const QString& text) {
    const QStringList words =
        text.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
    // Builds the error without throwing it, so that the three places that refuse the text share
    // one message.
    const auto bad = [&] {
        return RuleError(
            QStringLiteral("verify takes an algorithm (%1) and then hex, le or be if "
                           "you like, not \"%2\"")
                .arg(QString::fromStdString(compose::CheckNames(", ", " or ")), Excerpt(text)));
    };
    if (words.isEmpty() || words.size() > 2) throw bad();
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(words[0].toStdString());
    if (algorithm == nullptr) throw bad();
    if (algorithm->digits == 0)
        throw RuleError(QStringLiteral("verify none checks nothing: leave the line out"));
    // The form when only the algorithm is given.
    compose::CheckForm form = compose::CheckForm::Hex;
    if (words.size() == 2) {
        const std::optional<compose::CheckForm> named =
            compose::FindCheckForm(words[1].toStdString());
        if (!named) throw bad();
        form = *named;
    }
    return {algorithm->choice, form};
}

// Reads an address with an optional "/bits", IPv4 or IPv6. Blank text returns the prefix as
// default-constructed, before any parsing.
SenderPrefix ParseSenderPrefix(const QString& text) {
    SenderPrefix prefix;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return prefix;
    const auto bad = [&] {
        return RuleError(QStringLiteral("\"%1\" is not an address or a prefix such as 192.0.2.0/24")
                             .arg(Excerpt(text)));
    };
    QString address = trimmed;
    // Stays -1 when there is no slash; the length then becomes the full width of the family, 32 or
    // 128, so only that one address matches.
    int bits = -1;
    if (const qsizetype slash = trimmed.indexOf(QLatin1Char('/')); slash >= 0) {
        address = trimmed.left(slash);
        const std::optional<std::uint64_t> number =
            compose::ParseWholeNumber(ToU16(trimmed.mid(slash + 1)), 0, 128);
        if (!number) throw bad();
        bits = static_cast<int>(*number);
    }
    // The slash part is already gone, so both "[::1]" and "[::1]/64" lose their brackets here;
    // inet_pton does not take them.
    if (address.startsWith(QLatin1Char('[')) && address.endsWith(QLatin1Char(']')))
        address = address.mid(1, address.size() - 2);
    const QByteArray latin = address.toLatin1();
    if (::inet_pton(AF_INET, latin.constData(), prefix.address) == 1) {
        prefix.family = AF_INET;
        if (bits < 0) bits = 32;
        if (bits > 32) throw bad();
    } else if (::inet_pton(AF_INET6, latin.constData(), prefix.address) == 1) {
        prefix.family = AF_INET6;
        if (bits < 0) bits = 128;
        if (bits > 128) throw bad();
    } else {
        throw bad();
    }
    prefix.bits = bits;
    return prefix;
}

// Compares the whole bytes of the prefix first, then the leading bits of the next one. Family 0
// stands for no restriction and admits every sender.
bool SenderPrefix::Contains(const sockaddr_storage& from) const {
    if (family == 0) return true;
    if (from.ss_family != family) return false;
    // Both address fields are in network byte order, as inet_pton stored the prefix, so the bytes
    // compare from the front without conversion.
    const unsigned char* bytes = family == AF_INET
                                     ? reinterpret_cast<const unsigned char*>(
                                           &reinterpret_cast<const sockaddr_in&>(from).sin_addr)
                                     : reinterpret_cast<const unsigned char*>(
                                           &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr);
    const int whole = bits / 8;
    if (std::memcmp(bytes, address, static_cast<std::size_t>(whole)) != 0) return false;
    const int rest = bits % 8;
    // Besides saving work, this keeps a /32 or /128 from reading one byte past the end of the
    // address below.
    if (rest == 0) return true;
    // For a /20, whole is 2 and rest is 4: the mask is 0xF0, and only the upper half of the third
    // byte has to agree.
    const unsigned mask = (0xFFu << (8 - rest)) & 0xFFu;
    return (bytes[whole] & mask) == (address[whole] & mask);
}

std::string ParseEscapedBytes(const QString& text) {
    try {
        return compose::UnescapeBytes(ToU16(text));
    } catch (const compose::EscapeError& error) {
        throw RuleError(QString::fromUtf8(error.what()));
    }
}

// Checks the rule and turns its reply into parts_, which Expand later joins for each message. The
// first fault throws RuleError, so a CompiledRule that exists has passed every check here.
CompiledRule::CompiledRule(const ReplyRule& rule) : rule_(rule) {
    // Stays 0 for a bytes match, which leaves $0 as the only group its reply may use.
    int groups = 0;
    if (rule.kind == ReplyRule::MatchKind::Regex) {
        if (rule.match.isEmpty()) throw RuleError(QStringLiteral("the match is empty"));
        try {
            // Shared and const, so copies of this rule use one compiled expression.
            regex_ = std::make_shared<const BoundedRegex>(ToU16(rule.match));
        } catch (const std::invalid_argument& error) {
            throw RuleError(QStringLiteral("\"%1\" is not a valid regular expression: %2")
                                .arg(Excerpt(rule.match), QString::fromUtf8(error.what())));
        }
        // Lets Match turn away most unsuitable texts with a plain comparison before the costlier
        // search.
        prefix_ = AnchoredPrefix(rule.match);
        groups = regex_->CaptureCount();
    } else {
        exactBytes_ = ParseEscapedBytes(rule.match);
        if (exactBytes_.empty()) throw RuleError(QStringLiteral("the bytes are empty"));
    }
    sender_ = ParseSenderPrefix(rule.sender);
    if (rule.delayMs && (*rule.delayMs < 0 || *rule.delayMs > kMaxReplyDelayMs))
        throw RuleError(QStringLiteral("the delay is %1 ms at most").arg(kMaxReplyDelayMs));
    if (rule.limit && *rule.limit == 0) throw RuleError(QStringLiteral("the limit is 1 at least"));
    if (rule.maxSize && (*rule.maxSize < 1 || *rule.maxSize > kMaxUdpReplyBytes))
        throw RuleError(QStringLiteral("max-size takes 1 to %1 bytes").arg(kMaxUdpReplyBytes));
    CheckAction(rule);
    if (rule.verify) {
        const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(*rule.verify);
        if (algorithm == nullptr || algorithm->digits == 0)
            throw RuleError(QStringLiteral("verify needs an algorithm other than none"));
        // How much of a message's end the check value takes: one character per hex digit, or one
        // byte per two digits, rounded up. Four digits take 4 characters as hex and 2 bytes in the
        // other forms.
        verifiedLength_ = rule.verifyForm == compose::CheckForm::Hex
                              ? static_cast<std::size_t>(algorithm->digits)
                              : static_cast<std::size_t>((algorithm->digits + 1) / 2);
    }

    const QString& text = rule.reply;
    // The same text as UTF-16 units for AppendEscapedByte; i indexes both, so they must stay unit
    // for unit alike.
    const std::u16string units = ToU16(text);
    // Neighbouring literal bytes gather in one part. The reference holds only until the next
    // push_back to parts_, so it is fetched anew for each use.
    const auto bytesPart = [this]() -> std::string& {
        if (parts_.empty() || parts_.back().kind != Part::Kind::Bytes)
            parts_.push_back(Part{Part::Kind::Bytes, {}, {}, 0});
        return parts_.back().bytes;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\')) {
            AppendEscapedByte(units, i, bytesPart());
        } else if (c == QLatin1Char('$') && i + 1 < text.size() && text[i + 1].isDigit() &&
                   text[i + 1].unicode() < 0x80) {
            // One digit only: "$12" is group 1 followed by a literal "2". A '$' without an ASCII
            // digit after it falls through to the literal characters, and an escaped one never
            // gets here because backslashes are handled first.
            const int group = text[i + 1].unicode() - u'0';
            // Refused while compiling, so that Expand can index the captures without checking the
            // number again.
            if (group > groups)
                throw RuleError(rule.kind == ReplyRule::MatchKind::Bytes
                                    ? QStringLiteral("$%1: a bytes match has only $0").arg(group)
                                    : QStringLiteral("$%1: the expression has %2 group(s)")
                                          .arg(group)
                                          .arg(groups));
            parts_.push_back(Part{Part::Kind::Group, {}, {}, group});
            ++i;
        } else if (text.mid(i, 9) == QLatin1String("{counter}")) {
            parts_.push_back(Part{Part::Kind::Counter, {}, {}, 0});
            // The word has nine characters; the loop's own step covers the ninth. {time} below
            // works the same way with six.
            i += 8;
        } else if (text.mid(i, 6) == QLatin1String("{time}")) {
            parts_.push_back(Part{Part::Kind::Time, {}, {}, 0});
            i += 5;
        } else if (c.unicode() < 0x80) {
            // ASCII has the same bytes over both protocols, so it can be settled now.
            bytesPart() += static_cast<char>(c.unicode());
        } else {
            // Other characters wait as UTF-16, because their encoding depends on the protocol,
            // which Expand learns per message. Both halves of a surrogate pair land in the same
            // part and are encoded together.
            if (parts_.empty() || parts_.back().kind != Part::Kind::Text)
                parts_.push_back(Part{Part::Kind::Text, {}, {}, 0});
            parts_.back().text += c.unicode();
        }
    }
}

// Applies the cheap tests first and the expression last. On a match, captures holds offsets into
// text for Expand; on any other outcome its contents mean nothing.
CompiledRule::Outcome CompiledRule::Match(bool udp, const sockaddr_storage& from,
                                          const QString& text, const std::string& bytes,
                                          Captures& captures, bool wary) const {
    if (!rule_.enabled) return Outcome::NoMatch;
    if (rule_.proto == ReplyRule::Proto::Udp && !udp) return Outcome::NoMatch;
    if (rule_.proto == ReplyRule::Proto::Tcp && udp) return Outcome::NoMatch;
    // A datagram has no connection to end: it goes on to the next rule.
    if (udp &&
        (rule_.action == ReplyRule::Action::Close || rule_.action == ReplyRule::Action::Reset))
        return Outcome::NoMatch;
    if (!sender_.Contains(from)) return Outcome::NoMatch;
    // -1 marks a group that took no part, which Expand skips. It also clears what an earlier rule
    // left in the same captures.
    for (int i = 0; i < 10; ++i) captures.start[i] = captures.length[i] = -1;
    if (rule_.kind == ReplyRule::MatchKind::Bytes) {
        // The whole message has to equal the bytes; finding them somewhere inside is not enough.
        if (bytes != exactBytes_) return Outcome::NoMatch;
        captures.start[0] = 0;
        // $0 is the whole message, counted in characters of text and not in bytes.
        captures.length[0] = static_cast<int>(text.size());
        return Outcome::Match;
    }
    // An empty prefix, from an expression that yields none, lets every text through to the search.
    if (!text.startsWith(prefix_)) return Outcome::NoMatch;
    const std::u16string_view subject(reinterpret_cast<const char16_t*>(text.utf16()),
                                      static_cast<std::size_t>(text.size()));
    // The step limit bounds the time a single message can cost; wary selects the other limit.
    switch (regex_->Search(subject, wary ? kWaryStepLimit : kMatchStepLimit, captures.start,
                           captures.length)) {
        case BoundedRegex::Result::Match:
            return Outcome::Match;
        case BoundedRegex::Result::GaveUp:
            // Kept apart from NoMatch, because a search that ran out of steps has not shown that
            // the text does not match.
            return Outcome::OverBudget;
        case BoundedRegex::Result::NoMatch:
            break;
    }
    return Outcome::NoMatch;
}

// Joins the parts in order into the reply's bytes. Gives nothing at all, rather than a shortened
// reply, when the result would exceed maxBytes; exactly maxBytes is still allowed.
std::optional<std::string> CompiledRule::Expand(bool udp, const QString& text,
                                                const std::string& bytes, const Captures& captures,
                                                std::uint64_t counter, const QString& timeText,
                                                std::size_t maxBytes) const {
    // A UDP text has one character per received byte, so a capture can take
    // the bytes themselves; a TCP line shows bytes above 0x7F as '?'.
    const bool bytesAligned = udp && bytes.size() == static_cast<std::size_t>(text.size());
    std::string out;
    for (const Part& part : parts_) {
        switch (part.kind) {
            case Part::Kind::Bytes:
                out += part.bytes;
                break;
            case Part::Kind::Text:
                // The encoding left open by the constructor: UTF-8 for a datagram, the ASCII form
                // for a TCP line.
                out += udp ? net::EncodeUtf8(part.text) : net::EncodeAsciiQ(part.text);
                break;
            case Part::Kind::Group: {
                const int start = captures.start[part.group];
                const int length = captures.length[part.group];
                // An optional group that did not match, or matched nothing, adds nothing to the
                // reply and is no error.
                if (start < 0 || length <= 0) break;
                // Checked before it is added: a capture repeated can ask for far more.
                if (out.size() + static_cast<std::size_t>(length) > maxBytes) return std::nullopt;
                // The capture's offsets count characters of text, so they may index the received
                // bytes only when the two run in step. Otherwise the captured text is encoded
                // again.
                if (bytesAligned) {
                    out.append(bytes, static_cast<std::size_t>(start),
                               static_cast<std::size_t>(length));
                } else {
                    const QString captured = text.mid(start, length);
                    out += net::EncodeAsciiQ(ToU16(captured));
                }
                break;
            }
            case Part::Kind::Counter:
                out += std::to_string(counter);
                break;
            case Part::Kind::Time:
                out += timeText.toStdString();
                break;
        }
        // Covers the parts that were added without a check of their own, after each one, so out
        // never grows by more than one such part beyond the bound.
        if (out.size() > maxBytes) return std::nullopt;
    }
    return out;
}

// Prepares the message for one rule: where the rule verifies, checks the value at the end and
// makes body copies without it. False means that the check failed and the rule must not be tried
// on this message.
bool RuleSubject::For(const CompiledRule& rule) {
    // The same subject serves one rule after another, so the mark from the previous rule has to go
    // first.
    cut_ = false;
    if (!rule.Rule().verify) return true;
    const std::pair kind{*rule.Rule().verify, rule.Rule().verifyForm};
    // Remembers the last algorithm and form only: successive rules with the same pair share one
    // computation, and a different pair replaces it.
    if (verified_ != kind) {
        verified_ = kind;
        verifiedOk_ = compose::VerifyCheck(bytes_, kind.first, kind.second).ok;
    }
    if (!verifiedOk_) return false;
    // Made once for every rule that verifies: a value of another width cuts elsewhere.
    const std::size_t cut = std::min(rule.VerifiedLength(), bytes_.size());
    // The cut is limited to the message's size, so the subtraction cannot wrap. Ten bytes with a
    // value of four leave the first six.
    bodyBytes_.assign(bytes_, 0, bytes_.size() - cut);
    // The same count comes off the text, one character per byte of the value; a text shorter than
    // that becomes empty.
    bodyText_ = text_.left(std::max<qsizetype>(0, text_.size() - static_cast<qsizetype>(cut)));
    cut_ = true;
    return true;
}

}  // namespace engine
