// The command line's --format json: one JSON object per event.
#include "cli/JsonRecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <variant>

#include "cli/JsonNotices.h"
#include "cli/JsonText.h"
#include "compose/CheckSuffix.h"
#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"

namespace cli {

namespace {

// "2026-12-14T11:02:03.456+01:00": local time with its offset from UTC.
// Formatting a date and finding its offset cost more than the rest of a
// record, so the text up to the second is kept for the records of that second.
void AppendIsoTime(std::string& out, std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    // Rounds down, not toward zero, so that the milliseconds stay between 0 and 999 even before
    // 1970: 250 ms before the epoch gives second -1 and milli 750.
    const time_t second = static_cast<time_t>(floor<seconds>(since).count());
    const int milli =
        static_cast<int>((floor<milliseconds>(since) - floor<seconds>(since)).count());
    // Each thread keeps its own copies, so no lock is needed. The three belong together: head and
    // offset hold for cachedSecond alone and are refilled with it.
    thread_local time_t cachedSecond = -1;
    thread_local std::string head;
    thread_local std::string offset;
    if (second != cachedSecond) {
        cachedSecond = second;
        std::tm local{};
        localtime_r(&second, &local);
        char text[40];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.", &local);
        head = text;
        // A zero offset reads "+00:00", as a reader of local times expects.
        const long minutes = std::labs(local.tm_gmtoff) / 60;
        // The sign comes from tm_gmtoff itself, since minutes has lost it: -12600 seconds is 210
        // minutes, written "-03:30".
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", local.tm_gmtoff < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
        offset = text;
    }
    out += head;
    // Digit by digit, so that leading zeros stay: 56 ms is written "056".
    out += static_cast<char>('0' + milli / 100);
    out += static_cast<char>('0' + milli / 10 % 10);
    out += static_cast<char>('0' + milli % 10);
    out += offset;
}

std::string IsoTime(std::chrono::system_clock::time_point when) {
    std::string out;
    AppendIsoTime(out, when);
    return out;
}

QString Time(const engine::Event& event) {
    return QString::fromStdString(IsoTime(event.wall));
}

void AppendJsonString(std::string& out, const QString& text) {
    // The cli:: is needed: a bare name would find only this function of the unnamed namespace,
    // which hides the one outside. The view borrows text's buffer and is used only during the
    // call.
    cli::AppendJsonString(out, std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                   static_cast<std::size_t>(text.size())));
}

void AppendDecimal(std::string& out, std::uint64_t value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615. They are filled from the
    // end: 405 puts '5', '0', '4' at places 19, 18 and 17, and the three characters from 17 on are
    // appended.
    char digits[20];
    std::size_t at = sizeof digits;
    // The test comes after the first digit, so that zero is written as "0" and not as nothing.
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(digits + at, sizeof digits - at);
}

QString ProtoName(engine::Proto proto) {
    return proto == engine::Proto::Udp ? QStringLiteral("udp") : QStringLiteral("tcp");
}

QString CheckName(compose::CheckChoice check) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(check);
    // A choice without a table entry still gets a word, so a record's check kind is never an empty
    // string.
    if (algorithm == nullptr) return QStringLiteral("none");
    // The name goes with its length, so it need not end in a zero byte.
    return QString::fromUtf8(algorithm->name.data(), qsizetype(algorithm->name.size()));
}

QString HostText(const net::Address& address) {
    return QString::fromStdString(address.Text());
}

QString Hex(std::string_view bytes) {
    return QString::fromStdString(engine::HexDigits(bytes));
}

// Thousands a second under a flood: put together field by field, in the
// order a reader expects; the one free text is escaped by Qt's JSON writer,
// the rest are numbers and fixed ASCII.
void AppendReceived(std::string& out, const engine::Event& event, const engine::Received& r,
                    std::optional<std::int64_t> rttUs) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const bool udp = r.proto == engine::Proto::Udp;
    // The fixed pieces carry the punctuation between the values. This one opens the quotes of the
    // time and the next one closes them, while the peer brings its own quotes; a piece moved or
    // changed alone would break the JSON.
    out += R"({"type":"received","time":")";
    AppendIsoTime(out, event.wall);
    out += udp ? R"(","proto":"udp","peer":)" : R"(","proto":"tcp","peer":)";
    // IPv6 in its short form; IPv4 as the log shows it, made once for a sender's run.
    if (r.from.Family() == AF_INET)
        cli::AppendJsonString(out, engine::PeerText(r.from));
    else
        AppendJsonString(out, HostText(r.from));
    out += R"(,"peer_port":)";
    AppendDecimal(out, r.from.Port());
    out += R"(,"local_port":)";
    AppendDecimal(out, r.localPort);
    out += R"(,"length":)";
    // The length, like the hex below, counts all the message's bytes; the text takes only the
    // first textLength of them.
    AppendDecimal(out, r.bytes.size());
    out += R"(,"text":)";
    AppendJsonBytesText(out, std::string_view(r.bytes).substr(0, r.textLength), udp);
    out += R"(,"hex":")";
    const std::size_t at = out.size();
    // The room for two digits a byte is made first and then filled through a pointer. Nothing may
    // be appended to out inside the loop, since that could move the buffer hex points into.
    out.resize(at + 2 * r.bytes.size());
    char* hex = out.data() + at;
    for (const char c : r.bytes) {
        // A plain char may be signed: without the cast a byte such as 0xA5 would be negative and
        // index outside kDigits. As unsigned it gives 'a' and then '5'.
        const auto byte = static_cast<unsigned char>(c);
        *hex++ = kDigits[byte >> 4];
        *hex++ = kDigits[byte & 15];
    }
    out += '"';
    if (r.check) {
        out += R"(,"check":{"kind":)";
        AppendJsonString(out, CheckName(r.check->choice));
        // What was got goes through the escaping writer; the computed value is put between bare
        // quotes, so it must hold nothing that needs escaping.
        out += r.check->ok ? R"(,"ok":true,"got":)" : R"(,"ok":false,"got":)";
        AppendJsonString(out, QString::fromStdString(r.check->got));
        out += R"(,"computed":")";
        out += r.check->computed;  // hex digits only
        out += "\"}";
    }
    // Tests whether there is a value, not the value itself: a round trip of 0 is still written.
    if (rttUs) {
        out += R"(,"rtt_us":)";
        out += std::to_string(*rttUs);
    }
    out += "}\n";
}

// Common to messages sent and replies; a reply adds its own fields afterwards. QJsonObject sorts
// its keys, so unlike in a received record the order of the inserts does not show in the output.
void SentFields(QJsonObject& object, engine::Proto proto, const net::Address& to,
                const QString& text, std::string_view bytes, compose::CheckChoice check) {
    object.insert(QStringLiteral("type"), QStringLiteral("sent"));
    object.insert(QStringLiteral("proto"), ProtoName(proto));
    object.insert(QStringLiteral("peer"), HostText(to));
    object.insert(QStringLiteral("peer_port"), to.Port());
    object.insert(QStringLiteral("text"), text);
    object.insert(QStringLiteral("hex"), Hex(bytes));
    object.insert(QStringLiteral("check"), CheckName(check));
}

// Serves each notice type that has from, localPort and bytes and an engine::Words of its own. The
// protocol is handed in because the callers know it from the type.
template <class Notice>
void NoticeFields(QJsonObject& object, const Notice& notice, engine::Proto proto,
                  const QString& kind) {
    const net::Address& from = notice.from;
    object.insert(QStringLiteral("type"), QStringLiteral("notice"));
    object.insert(QStringLiteral("kind"), kind);
    object.insert(QStringLiteral("proto"), ProtoName(proto));
    object.insert(QStringLiteral("peer"), HostText(from));
    object.insert(QStringLiteral("peer_port"), from.Port());
    object.insert(QStringLiteral("local_port"), notice.localPort);
    // QJsonValue has no constructor for unsigned numbers, so the count is turned into the signed
    // 64-bit type it takes.
    object.insert(QStringLiteral("length"), static_cast<qint64>(notice.bytes));
    object.insert(QStringLiteral("message"), ToQ(engine::Words(notice)));
}

}  // namespace

// Made by the same code as the records' own "time", so the two texts agree in form.
std::string JsonTime(std::chrono::system_clock::time_point when) {
    return IsoTime(when);
}

bool AppendJsonRecord(std::string& out, const engine::Event& event,
                      std::optional<std::int64_t> rttUs) {
    // Received messages leave here, before a QJsonObject is made, so the visitor below needs no
    // branch for them. They are also the only events whose record uses rttUs.
    if (const auto* received = std::get_if<engine::Received>(&event.body)) {
        AppendReceived(out, event, *received, rttUs);
        return true;
    }
    QJsonObject object;
    // The visitor fills object alone and leaves out untouched, so a false from it means that
    // nothing was appended.
    const bool any = std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            // Chosen at compile time: each body type compiles only its own branch, which may
            // therefore use members the other types lack. Every branch must end in a bool, and a
            // new event type gives no record until it has a branch here.
            if constexpr (std::is_same_v<Body, engine::Sent>) {
                if (!body.resolved) return false;
                SentFields(object, body.proto, body.to, ToQ(body.text), body.bytes, body.check);
            } else if constexpr (std::is_same_v<Body, engine::Replied>) {
                SentFields(object, body.proto, body.to, ToQ(engine::RepliedText(body)), body.bytes,
                           body.check);
                object.insert(QStringLiteral("rule"), body.rule);
                // A connection that stayed as it was gets no "then" at all; of the other outcomes,
                // Closed has its own word and the rest read "reset".
                if (body.then != engine::Replied::Then::Stayed)
                    object.insert(QStringLiteral("then"), body.then == engine::Replied::Then::Closed
                                                              ? QStringLiteral("closed")
                                                              : QStringLiteral("reset"));
                if (!body.rightCheck.empty())
                    object.insert(QStringLiteral("right_check"),
                                  QString::fromStdString(body.rightCheck));
            } else if constexpr (std::is_same_v<Body, engine::Failed>) {
                object.insert(QStringLiteral("type"), QStringLiteral("error"));
                // The window's text without the line break that ends a socket error.
                QString message = ToQ(body.message);
                // Takes off one character a turn, so both halves of a line break go: "refused\r\n"
                // becomes "refused\r" and then "refused".
                while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
                    message.chop(1);
                object.insert(QStringLiteral("message"), message);
                // Present in every error record: without a reason of its own it repeats the
                // trimmed message.
                object.insert(QStringLiteral("reason"),
                              body.reason.empty() ? message : ToQ(body.reason));
                if (body.code != 0) object.insert(QStringLiteral("code"), body.code);
                // An error without a peer has neither of the two fields. The peer is text here,
                // not a net::Address, so JsonHost brings it to the short form that HostText gives
                // elsewhere.
                if (!body.peer.empty()) {
                    object.insert(QStringLiteral("peer"),
                                  JsonHost(QString::fromStdString(body.peer)));
                    object.insert(QStringLiteral("port"), body.peerPort);
                }
            } else if constexpr (std::is_same_v<Body, engine::Lost>) {
                object.insert(QStringLiteral("type"), QStringLiteral("lost"));
                object.insert(QStringLiteral("count"), static_cast<qint64>(body.datagrams));
            } else if constexpr (std::is_same_v<Body, engine::Cut>) {
                NoticeFields(object, body, engine::Proto::Tcp, QStringLiteral("cut"));
            } else if constexpr (std::is_same_v<Body, engine::MissingLineEnd>) {
                NoticeFields(object, body, engine::Proto::Tcp, QStringLiteral("missing-line-end"));
            } else if constexpr (std::is_same_v<Body, engine::Oversized>) {
                NoticeFields(object, body, engine::Proto::Udp, QStringLiteral("oversized"));
            } else if constexpr (std::is_same_v<Body, engine::Listening>) {
                object.insert(QStringLiteral("type"), QStringLiteral("listening"));
                QJsonArray ports;
                // Each socket by its protocol and family: a host without IPv6 has fewer.
                for (const engine::ListeningPort& port : body.ports)
                    ports.append(
                        QJsonObject{{QStringLiteral("proto"), ProtoName(port.proto)},
                                    {QStringLiteral("family"),
                                     port.ipv6 ? QStringLiteral("ipv6") : QStringLiteral("ipv4")},
                                    {QStringLiteral("port"), port.port}});
                // Inserted even when the list is empty, so a reader finds the array in each
                // listening record.
                object.insert(QStringLiteral("ports"), ports);
            } else if constexpr (std::is_same_v<Body, engine::Note>) {
                NoteRecord(object, body);
            } else {
                // Free text is words for the eye only.
                return false;
            }
            return true;
        },
        event.body);
    if (!any) return false;
    // Added here once for all the records built as objects; NoteRecord leaves it out for this
    // reason.
    object.insert(QStringLiteral("time"), Time(event));
    // Compact output has no line breaks, and those inside strings are escaped, so each record
    // takes exactly one line.
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    out.append(json.constData(), static_cast<std::size_t>(json.size()));
    out += '\n';
    return true;
}

}  // namespace cli
