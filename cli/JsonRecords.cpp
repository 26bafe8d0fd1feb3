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

#include "compose/CheckSuffix.h"
#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"

namespace cli {

namespace {

// "2026-12-14T11:02:03.456+01:00": local time with its offset from UTC.
// Formatting a date and finding its offset cost more than the rest of a
// record, so the text up to the second is kept for the records of that second.
std::string IsoTime(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = when.time_since_epoch();
    const time_t second = static_cast<time_t>(floor<seconds>(since).count());
    const int milli =
        static_cast<int>((floor<milliseconds>(since) - floor<seconds>(since)).count());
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
        std::snprintf(text, sizeof text, "%c%02ld:%02ld", local.tm_gmtoff < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
        offset = text;
    }
    std::string out = head;
    out += static_cast<char>('0' + milli / 100);
    out += static_cast<char>('0' + milli / 10 % 10);
    out += static_cast<char>('0' + milli % 10);
    return out + offset;
}

QString Time(const engine::Event& event) {
    return QString::fromStdString(IsoTime(event.wall));
}

// A JSON string literal, quotes included, as QJsonDocument writes it.
void AppendJsonString(std::string& out, const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out.append(array.constData() + 1,
               static_cast<std::size_t>(array.size() - 2));  // inside "[...]"
}

QString ProtoName(engine::Proto proto) {
    return proto == engine::Proto::Udp ? QStringLiteral("udp") : QStringLiteral("tcp");
}

QString CheckName(compose::CheckChoice check) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(check);
    if (algorithm == nullptr) return QStringLiteral("none");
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
void AppendReceived(std::string& out, const engine::Event& event, const engine::Received& r) {
    out += R"({"type":"received","time":")";
    out += IsoTime(event.wall);
    out +=
        r.proto == engine::Proto::Udp ? R"(","proto":"udp","peer":)" : R"(","proto":"tcp","peer":)";
    AppendJsonString(out, HostText(r.from));
    out += R"(,"peer_port":)";
    out += std::to_string(r.from.Port());
    out += R"(,"local_port":)";
    out += std::to_string(r.localPort);
    out += R"(,"length":)";
    out += std::to_string(r.bytes.size());
    out += R"(,"text":)";
    AppendJsonString(out, ToQ(engine::ReceivedText(r)));
    out += R"(,"hex":")";
    out += engine::HexDigits(r.bytes);
    out += "\"}\n";
}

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

template <class Notice>
void NoticeFields(QJsonObject& object, const Notice& notice, engine::Proto proto) {
    const net::Address& from = notice.from;
    object.insert(QStringLiteral("type"), QStringLiteral("notice"));
    object.insert(QStringLiteral("proto"), ProtoName(proto));
    object.insert(QStringLiteral("peer"), HostText(from));
    object.insert(QStringLiteral("peer_port"), from.Port());
    object.insert(QStringLiteral("local_port"), notice.localPort);
    object.insert(QStringLiteral("length"), static_cast<qint64>(notice.bytes));
    object.insert(QStringLiteral("message"), ToQ(engine::Words(notice)));
}

// The notes that count what was lost, and a sequence's verdicts, are records
// with their numbers; the other notes are words for the eye only.
bool CountRecord(QJsonObject& object, const engine::Note& note) {
    using engine::NoteKind;
    const auto arg = [&](std::size_t i) {
        return i < note.args.size() ? ToQ(note.args[i]) : QString();
    };
    const auto number = [&](std::size_t i) { return arg(i).toLongLong(); };
    switch (note.kind) {
        case NoteKind::LinesNotWritten:
            object.insert(QStringLiteral("type"), QStringLiteral("not-written"));
            object.insert(QStringLiteral("count"), number(0));
            object.insert(QStringLiteral("to"), arg(1));
            object.insert(QStringLiteral("reason"), arg(2));
            break;
        case NoteKind::UnreadAtStop:
        case NoteKind::UnreadStillArriving:
            object.insert(QStringLiteral("type"), QStringLiteral("unread"));
            object.insert(QStringLiteral("count"), number(0));
            object.insert(QStringLiteral("local_port"), number(1));
            if (note.kind == NoteKind::UnreadStillArriving)
                object.insert(QStringLiteral("more"), true);
            break;
        case NoteKind::ConnectionsNotTaken:
            object.insert(QStringLiteral("type"), QStringLiteral("not-taken"));
            object.insert(QStringLiteral("count"), number(0));
            object.insert(QStringLiteral("peer"), arg(1));
            object.insert(QStringLiteral("reason"), arg(2));
            break;
        case NoteKind::ListenQueueFull:
            object.insert(QStringLiteral("type"), QStringLiteral("listen-drops"));
            object.insert(QStringLiteral("count"), number(0));
            object.insert(QStringLiteral("local_port"), number(1));
            object.insert(QStringLiteral("queue"), number(2));
            break;
        case NoteKind::StepPassed:
        case NoteKind::StepFailed:
            object.insert(QStringLiteral("type"), QStringLiteral("step"));
            object.insert(QStringLiteral("name"), arg(0));
            object.insert(QStringLiteral("ok"), note.kind == NoteKind::StepPassed);
            object.insert(QStringLiteral("ms"), number(1));
            if (note.kind == NoteKind::StepFailed) object.insert(QStringLiteral("reason"), arg(2));
            break;
        case NoteKind::SequenceEnded: {
            // The shape of every waiting command's summary, with the steps.
            object.insert(QStringLiteral("type"), QStringLiteral("summary"));
            object.insert(QStringLiteral("sequence"), arg(0));
            object.insert(QStringLiteral("steps"), number(2));
            object.insert(QStringLiteral("passed"), number(1));
            object.insert(QStringLiteral("sent"), number(3));
            object.insert(QStringLiteral("answered"), number(4));
            if (note.args.size() >= 8)
                object.insert(QStringLiteral("rtt_us"),
                              QJsonObject{{QStringLiteral("min"), number(5)},
                                          {QStringLiteral("median"), number(6)},
                                          {QStringLiteral("max"), number(7)}});
            break;
        }
        default:
            return false;
    }
    object.insert(QStringLiteral("message"), ToQ(engine::Words(note)));
    return true;
}

}  // namespace

bool AppendJsonRecord(std::string& out, const engine::Event& event) {
    if (const auto* received = std::get_if<engine::Received>(&event.body)) {
        AppendReceived(out, event, *received);
        return true;
    }
    QJsonObject object;
    const bool any = std::visit(
        [&](const auto& body) {
            using Body = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<Body, engine::Sent>) {
                if (!body.resolved) return false;
                SentFields(object, body.proto, body.to, ToQ(body.text), body.bytes, body.check);
            } else if constexpr (std::is_same_v<Body, engine::Replied>) {
                SentFields(object, body.proto, body.to, ToQ(engine::RepliedText(body)), body.bytes,
                           body.check);
                object.insert(QStringLiteral("rule"), body.rule);
            } else if constexpr (std::is_same_v<Body, engine::Failed>) {
                object.insert(QStringLiteral("type"), QStringLiteral("error"));
                // The window's text without the line break that ends a socket error.
                QString message = ToQ(body.message);
                while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
                    message.chop(1);
                object.insert(QStringLiteral("message"), message);
                object.insert(QStringLiteral("reason"),
                              body.reason.empty() ? message : ToQ(body.reason));
                if (body.code != 0) object.insert(QStringLiteral("code"), body.code);
            } else if constexpr (std::is_same_v<Body, engine::Lost>) {
                object.insert(QStringLiteral("type"), QStringLiteral("lost"));
                object.insert(QStringLiteral("count"), static_cast<qint64>(body.datagrams));
            } else if constexpr (std::is_same_v<Body, engine::Cut> ||
                                 std::is_same_v<Body, engine::MissingLineEnd>) {
                NoticeFields(object, body, engine::Proto::Tcp);
            } else if constexpr (std::is_same_v<Body, engine::Oversized>) {
                NoticeFields(object, body, engine::Proto::Udp);
            } else if constexpr (std::is_same_v<Body, engine::Listening>) {
                object.insert(QStringLiteral("type"), QStringLiteral("listening"));
                QJsonArray ports;
                for (const std::uint16_t port : body.ports) ports.append(port);
                object.insert(QStringLiteral("ports"), ports);
            } else if constexpr (std::is_same_v<Body, engine::Note>) {
                return CountRecord(object, body);
            } else {
                // Free text is words for the eye only.
                return false;
            }
            return true;
        },
        event.body);
    if (!any) return false;
    object.insert(QStringLiteral("time"), Time(event));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    out.append(json.constData(), static_cast<std::size_t>(json.size()));
    out += '\n';
    return true;
}

}  // namespace cli
