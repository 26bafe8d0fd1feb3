// The JSON records of the log's notes: every note a record, its values as fields.
#include "cli/JsonNotices.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>

#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"

namespace cli {

// Fills a JSON object from one of the log's notes. NoteRecord is the way in: group and sequence
// notes go to GroupRecord and SequenceRecord, the rest are laid out by ShapeOf, which gives the
// record's type, its kind and which of the note's arguments becomes which field. Fields marked
// Peer pass through InsertPeerAndPort, which splits off a port and has JsonHost bring IPv6
// addresses to one spelling, so that a script can compare them as text. Whichever way is taken,
// the note's wording is added as "message".
QString JsonHost(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    in6_addr address{};
    // Anything that does not parse as IPv6 comes back as it was: IPv4 addresses and host names
    // have no colon, and inet_pton answers 1 only for a valid address. "0:0:0:0:0:0:0:1" parses
    // and is written back as "::1".
    if (!text.contains(QLatin1Char(':')) || ::inet_pton(AF_INET6, bytes.constData(), &address) != 1)
        return text;
    char shortest[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET6, &address, shortest, sizeof shortest);
    return QString::fromLatin1(shortest);
}

// Splits at the last colon, so that the colons within a bracketed IPv6 address stay with the host:
// "[::1]:5000" becomes peer "::1" and peer_port 5000. Text without a port is inserted whole as the
// peer, and peer_port is then not set.
void InsertPeerAndPort(QJsonObject& object, const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Stays false when there is no colon, when nothing stands before it, or when what follows is
    // no whole number; each of these means there is no port.
    bool number = false;
    const int port = colon > 0 ? text.mid(colon + 1).toInt(&number) : 0;
    QString host = colon > 0 ? text.left(colon) : QString();
    // The brackets are what tells a port from an address's last group. For a bare "::1" the split
    // gives host ":" and port 1, and the colon left in the unbracketed host shows that the split
    // was wrong.
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    // A bare IPv6 address has colons of its own and no port.
    if (!number || (!bracketed && host.contains(QLatin1Char(':')))) {
        object.insert(QStringLiteral("peer"), JsonHost(text));
        return;
    }
    if (bracketed) host = host.mid(1, host.size() - 2);
    object.insert(QStringLiteral("peer"), JsonHost(host));
    object.insert(QStringLiteral("peer_port"), port);
}

namespace {

// A field of a note: its name and which of the note's values it is; Number
// fields are whole numbers, Peer an address (with its port where it has one).
enum class As { Text, Number, Peer };
struct Field {
    std::string_view name;  // empty: no more fields
    std::size_t arg = 0;
    As as = As::Text;
};

// Fields not given keep an empty name, which ends NoteRecord's loop early; a shape that uses all
// four ends with the array instead. A note that needs a fifth field needs a larger array.
struct Shape {
    std::string_view type;
    std::string_view kind;  // empty: the type says it all
    Field fields[4];
};

// The numbers in the fields are positions in the note's args, so they depend on the order in which
// the engine fills them: for LinesNotWritten, 0 is the count, 1 the output and 2 the reason. If
// that order changes, the record changes its meaning without any error here. The switch has no
// default, which lets a compiler warn about a kind that has no case.
Shape ShapeOf(engine::NoteKind kind) {
    using engine::NoteKind;
    constexpr As N = As::Number;
    constexpr As P = As::Peer;
    switch (kind) {
        // The counts of what was lost, each a record type of its own.
        case NoteKind::LinesNotWritten:
            return {"not-written", {}, {{"count", 0, N}, {"to", 1}, {"reason", 2}}};
        case NoteKind::UnreadAtStop:
        case NoteKind::UnreadStillArriving:
            // Both kinds give the same fields; NoteRecord adds "more" for the second to tell them
            // apart.
            return {"unread", {}, {{"count", 0, N}, {"local_port", 1, N}}};
        case NoteKind::ConnectionsNotTaken:
            return {"not-taken", {}, {{"count", 0, N}, {"peer", 1, P}, {"reason", 2}}};
        case NoteKind::ListenQueueFull:
            return {"listen-drops", {}, {{"count", 0, N}, {"local_port", 1, N}, {"queue", 2, N}}};
        // The rest are notices, told apart by kind.
        case NoteKind::PeersFull:
            return {"notice", "peers-full", {{"count", 0, N}}};
        case NoteKind::RepliesHeld:
            return {"notice", "reply-rate", {{"count", 0, N}, {"peer", 1, P}, {"rate", 2, N}}};
        case NoteKind::ClosedByPeer:
            return {"notice", "closed-by-peer", {{"peer", 0, P}}};
        case NoteKind::ClosedOutgoing:
            return {"notice", "closed-outgoing", {{"peer", 0, P}}};
        case NoteKind::ClosedIncoming:
            return {"notice", "closed-incoming", {{"peer", 0, P}}};
        case NoteKind::SendDropped:
            return {"notice", "send-dropped", {{"reason", 0}, {"text", 1}}};
        case NoteKind::RulesNotRestored:
            return {"notice", "rules-not-restored", {{"line", 0, N}, {"reason", 1}}};
        case NoteKind::PickedConnectionEnded:
            return {"notice", "picked-connection-ended", {{"peer", 0, P}}};
        case NoteKind::WriterFailing:
            return {"notice", "writer-failing", {{"to", 0}, {"reason", 1}}};
        case NoteKind::WriterWritable:
            return {"notice", "writer-writable", {{"to", 0}}};
        case NoteKind::MatchGaveUp:
            return {"notice", "match-gave-up", {{"count", 0, N}, {"rule", 1, N}, {"steps", 2, N}}};
        case NoteKind::SourceCannotAsk:
            return {"notice", "source-cannot-ask", {{"count", 0, N}, {"peer", 1, P}}};
        case NoteKind::RepliesOverBudget:
            return {
                "notice", "reply-budget", {{"count", 0, N}, {"replies", 1, N}, {"bytes", 2, N}}};
        case NoteKind::DelayedFull:
            return {
                "notice", "delayed-full", {{"count", 0, N}, {"replies", 1, N}, {"bytes", 2, N}}};
        case NoteKind::ReplyTooLarge:
            return {
                "notice", "reply-too-large", {{"count", 0, N}, {"rule", 1, N}, {"limit", 2, N}}};
        case NoteKind::UdpReplyTooLarge:
            return {"notice",
                    "udp-reply-too-large",
                    {{"count", 0, N}, {"rule", 1, N}, {"length", 2, N}, {"limit", 3, N}}};
        case NoteKind::SameReplies:
            return {"notice", "same-replies", {{"rule", 0, N}, {"peer", 1, P}, {"count", 2, N}}};
        case NoteKind::EmptyDatagram:
            return {"notice", "empty-datagram", {{"peer", 0, P}, {"local_port", 1, N}}};
        case NoteKind::EmptyDatagrams:
            // Shares its kind with EmptyDatagram. The count comes first here, so peer and port sit
            // one argument later than there; NoteRecord gives the single datagram a count of 1, so
            // that both records carry the same fields.
            return {"notice",
                    "empty-datagram",
                    {{"count", 0, N}, {"peer", 1, P}, {"local_port", 2, N}}};
        case NoteKind::SentAsQuestionMarks:
            // Starts at argument 1, because argument 0 is a phrase and not a plain number;
            // NoteRecord takes the count out of it.
            return {"notice", "sent-as-question-marks", {{"reason", 1}}};
        case NoteKind::WrongCheck:
            return {"notice",
                    "wrong-check",
                    {{"check", 0}, {"peer", 1, P}, {"got", 2}, {"computed", 3}}};
        case NoteKind::NoCheck:
            return {"notice", "no-check", {{"check", 0}, {"peer", 1, P}}};
        // What a reply rule did instead of a reply, each a record type of its own.
        case NoteKind::ClosedByRule:
            // Argument 0 becomes no field in the three records made by a rule. Address and port
            // come as separate arguments here, so the port is a Number field of its own.
            return {"closed", {}, {{"rule", 1, N}, {"peer", 2, P}, {"peer_port", 3, N}}};
        case NoteKind::ResetByRule:
            return {"reset", {}, {{"rule", 1, N}, {"peer", 2, P}, {"peer_port", 3, N}}};
        case NoteKind::IgnoredByRule:
            return {"ignored", {}, {{"rule", 1, N}, {"peer", 2, P}, {"peer_port", 3, N}}};
        case NoteKind::CorruptWithoutCheck:
            return {"notice", "corrupt-without-check", {{"count", 0, N}, {"rule", 1, N}}};
        case NoteKind::RepliesOnAtStart:
            return {"notice", "replies-on-at-start", {{"rules", 0, N}, {"where", 1}}};
        // A sequence's verdicts (see SequenceRecord).
        case NoteKind::StepPassed:
        case NoteKind::StepFailed:
        case NoteKind::SequenceEnded:
            // NoteRecord handles these kinds before it asks for a shape; the case keeps the switch
            // complete. The same goes for the groups below.
            return {"step", {}, {}};
        case NoteKind::SequenceReconnects:
            return {"notice", "reconnect", {{"step", 0}, {"peer", 1, P}}};
        case NoteKind::SequenceListens:
            return {"notice", "sequence-listening", {{"sequence", 0}, {"port", 1, N}}};
        case NoteKind::SequenceListensEnded:
            return {"notice", "sequence-listening-ended", {{"sequence", 0}, {"port", 1, N}}};
        // Groups have a record type of their own (see GroupRecord).
        case NoteKind::GroupJoined:
        case NoteKind::GroupLeft:
        case NoteKind::GroupNotJoined:
        case NoteKind::GroupInterfaceDown:
        case NoteKind::GroupRejoined:
            return {"group", {}, {}};
    }
    // Reached only by a value that none of the cases covers; the record then has just its type,
    // this kind and the message.
    return {"notice", "note", {}};
}

// A multicast group's record: what became of it, where, and why.
void GroupRecord(QJsonObject& object, engine::NoteKind kind, const QString& group,
                 const QString& where, const QString& why) {
    using engine::NoteKind;
    // The last branch takes whatever is left, so call this with the five group kinds only.
    const char* event = kind == NoteKind::GroupJoined          ? "joined"
                        : kind == NoteKind::GroupLeft          ? "left"
                        : kind == NoteKind::GroupNotJoined     ? "not-joined"
                        : kind == NoteKind::GroupInterfaceDown ? "interface-down"
                                                               : "rejoined";
    object.insert(QStringLiteral("type"), QStringLiteral("group"));
    object.insert(QStringLiteral("event"), QLatin1String(event));
    object.insert(QStringLiteral("group"), group);
    // Empty where the route to the group chose it.
    object.insert(
        QStringLiteral("interface"),
        where == ToQ(std::u16string(engine::wording::kRoutedInterface)) ? QString() : where);
    // Only a join that did not work carries a reason; for the other events the caller's third
    // value is dropped.
    if (kind == NoteKind::GroupNotJoined) object.insert(QStringLiteral("reason"), why);
}

// A step's verdict, and the run's summary in the shape of every waiting
// command's, with the steps.
void SequenceRecord(QJsonObject& object, const engine::Note& note) {
    using engine::NoteKind;
    const auto arg = [&](std::size_t i) {
        // A missing argument reads as empty text, and number below makes 0 of that, as it does of
        // text that is no number.
        return i < note.args.size() ? ToQ(note.args[i]) : QString();
    };
    const auto number = [&](std::size_t i) { return arg(i).toLongLong(); };
    if (note.kind == NoteKind::SequenceEnded) {
        object.insert(QStringLiteral("type"), QStringLiteral("summary"));
        object.insert(QStringLiteral("sequence"), arg(0));
        // The note has passed before steps, at 1 and 2, the other way round from the record.
        object.insert(QStringLiteral("steps"), number(2));
        object.insert(QStringLiteral("passed"), number(1));
        object.insert(QStringLiteral("sent"), number(3));
        object.insert(QStringLiteral("answered"), number(4));
        // Ten sends with eight answers give 2 lost. More answers than sends, such as 3 to 2, would
        // give -1, so the count is held at 0.
        object.insert(QStringLiteral("lost"), std::max<qint64>(0, number(3) - number(4)));
        // The round trips are the last three of eight arguments. With fewer the field is left out,
        // since zeros would read as measured times.
        if (note.args.size() >= 8)
            object.insert(QStringLiteral("rtt_us"),
                          QJsonObject{{QStringLiteral("min"), number(5)},
                                      {QStringLiteral("median"), number(6)},
                                      {QStringLiteral("max"), number(7)}});
        return;
    }
    object.insert(QStringLiteral("type"), QStringLiteral("step"));
    object.insert(QStringLiteral("name"), arg(0));
    // A failed step is the other kind that gets here, as the summary has returned above.
    object.insert(QStringLiteral("ok"), note.kind == NoteKind::StepPassed);
    object.insert(QStringLiteral("ms"), number(1));
    if (note.kind == NoteKind::StepFailed) object.insert(QStringLiteral("reason"), arg(2));
}

// A string_view need not end in a null character, so its length is passed along.
QString Name(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Adds to the object without clearing it: fields the caller has set stay, unless a name is used
// again, in which case insert replaces the value.
void NoteRecord(QJsonObject& object, const engine::Note& note) {
    using engine::NoteKind;
    const auto arg = [&](std::size_t i) {
        return i < note.args.size() ? ToQ(note.args[i]) : QString();
    };
    // Groups and sequences must leave before the shape is asked for, because ShapeOf has no fields
    // for them and gives a summary the type "step".
    switch (note.kind) {
        case NoteKind::GroupJoined:
        case NoteKind::GroupLeft:
        case NoteKind::GroupNotJoined:
        case NoteKind::GroupInterfaceDown:
        case NoteKind::GroupRejoined:
            GroupRecord(object, note.kind, arg(0), arg(1), arg(2));
            object.insert(QStringLiteral("message"), ToQ(engine::Words(note)));
            return;
        case NoteKind::StepPassed:
        case NoteKind::StepFailed:
        case NoteKind::SequenceEnded:
            SequenceRecord(object, note);
            object.insert(QStringLiteral("message"), ToQ(engine::Words(note)));
            return;
        default:
            break;
    }
    const Shape shape = ShapeOf(note.kind);
    object.insert(QStringLiteral("type"), Name(shape.type));
    if (!shape.kind.empty()) object.insert(QStringLiteral("kind"), Name(shape.kind));
    for (const Field& field : shape.fields) {
        if (field.name.empty()) break;
        // An argument the note does not have becomes an empty text, or 0 in a Number field, so a
        // short note still yields all the fields of its shape.
        const QString value = field.arg < note.args.size() ? ToQ(note.args[field.arg]) : QString();
        switch (field.as) {
            case As::Text:
                object.insert(Name(field.name), value);
                break;
            case As::Number:
                object.insert(Name(field.name), value.toLongLong());
                break;
            case As::Peer:
                // The field's own name is not used here: InsertPeerAndPort picks "peer", and
                // "peer_port" where the value has a port.
                InsertPeerAndPort(object, value);
                break;
        }
    }
    // One empty datagram is said alone, the rest of its second as a count.
    if (note.kind == NoteKind::EmptyDatagram) object.insert(QStringLiteral("count"), 1);
    // "1 character", "2 characters": the count is its first word.
    if (note.kind == NoteKind::SentAsQuestionMarks)
        object.insert(QStringLiteral("count"), arg(0).section(QLatin1Char(' '), 0, 0).toLongLong());
    // A flood went on past the stop: the count is the least that was lost.
    if (note.kind == NoteKind::UnreadStillArriving) object.insert(QStringLiteral("more"), true);
    // Inserted last, so it would replace a field of the same name; no shape may call a field
    // "message".
    object.insert(QStringLiteral("message"), ToQ(engine::Words(note)));
}

}  // namespace cli
