// Standard output of the command line: lines, hex dumps or JSON records.
#include "cli/Output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "compose/CheckSuffix.h"
#include "engine/HexDump.h"
#include "engine/LogFormat.h"
#include "engine/Utf16.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace cli {

namespace {

// "2026-12-14T11:02:03.456+01:00": local time with its offset from UTC.
// Formatting a date and finding its offset cost more than the rest of a
// record, so the text up to the second is kept for the records of that second.
QString IsoTime(const QDateTime& time) {
    const QDateTime local = time.isValid() ? time : QDateTime::currentDateTime();
    // The local date and time are at hand; the offset means a time-zone lookup.
    const QDate date = local.date();
    const QTime clock = local.time();
    const QTime second(clock.hour(), clock.minute(), clock.second());
    thread_local QDate cachedDate;
    thread_local QTime cachedSecond;
    thread_local QString head, offsetText;
    if (date != cachedDate || second != cachedSecond) {
        cachedDate = date;
        cachedSecond = second;
        head = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss."));
        // Qt writes "Z" for a zero offset; a reader of local times expects "+00:00".
        const int offset = local.offsetFromUtc();
        const int minutes = std::abs(offset) / 60;
        offsetText = QStringLiteral("%1%2:%3")
                         .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                         .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                         .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    const int milli = clock.msec();
    QString text = head;
    text += QLatin1Char(char('0' + milli / 100));
    text += QLatin1Char(char('0' + milli / 10 % 10));
    text += QLatin1Char(char('0' + milli % 10));
    return text + offsetText;
}

// A JSON string literal, quotes included, as QJsonDocument writes it.
QString JsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.constData() + 1, array.size() - 2);  // inside "[...]"
}

QString ProtoName(engine::LogRecord::Proto proto) {
    return proto == engine::LogRecord::Proto::Udp ? QStringLiteral("udp") : QStringLiteral("tcp");
}

QString CheckName(compose::CheckChoice check) {
    const compose::CheckAlgorithm* algorithm = compose::FindCheckAlgorithm(check);
    if (algorithm == nullptr) return QStringLiteral("none");
    return QString::fromUtf8(algorithm->name.data(), qsizetype(algorithm->name.size()));
}

// A device must not reach the user's terminal with escape sequences.
QString EscapeControls(const QString& line) {
    QString out;
    out.reserve(line.size());
    for (const QChar c : line) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

}  // namespace

Output::Output(Options options)
    : options_(std::move(options)), out_(STDOUT_FILENO, false), end_(net::MakeEvent()) {}

void Output::LogLine(const QString& line) {
    if (options_.json) return;
    out_.Write(options_.escapeControls ? EscapeControls(line) : line);
}

void Output::ErrorLine(const QString& line) {
    if (!options_.json) out_.Write(line);
}

bool Output::WantsRecords() const {
    return options_.json || options_.hex || options_.watchReceived;
}

void Output::Record(const engine::LogRecord& record) {
    if (record.type == engine::LogRecord::Type::Received) {
        Received(record);
        return;
    }
    if (record.type == engine::LogRecord::Type::Sent) TargetSent(record);
    WriteRecord(record);
}

void Output::TargetSent(const engine::LogRecord& record) {
    // Repeated sends go to the same target: its kind is looked up once.
    if (record.peer == target_) return;
    target_ = record.peer;
    net::Address address;
    const QByteArray text = record.peer.toLatin1();
    auto& in4 = reinterpret_cast<sockaddr_in&>(address.storage);
    auto& in6 = reinterpret_cast<sockaddr_in6&>(address.storage);
    if (::inet_pton(AF_INET, text.constData(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        address.length = sizeof in4;
    } else if (::inet_pton(AF_INET6, text.constData(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        address.length = sizeof in6;
    }
    anyoneAnswers_ = net::IsBroadcastOrMulticast(address);
}

bool Output::FromTarget(const engine::LogRecord& record) const {
    if (target_.isEmpty()) return false;  // nothing sent yet: not an answer
    return anyoneAnswers_ || record.peer == target_;
}

void Output::Received(const engine::LogRecord& record) {
    const std::uint64_t received = ++received_;
    WriteRecord(record);
    // The text as the log line shows it, trimmed at both ends.
    const QString shown = engine::LogLineText(record.text);
    if (options_.answersNeeded) {
        if (!FromTarget(record) || (options_.expect && !options_.expect->match(shown).hasMatch()))
            return;
        if (++answers_ >= *options_.answersNeeded && !ended_) {
            satisfied_ = true;
            ended_ = true;
            net::RaiseEvent(end_.get());
        }
        return;
    }
    const bool matched = options_.expect && options_.expect->match(shown).hasMatch();
    const bool counted = options_.count && received >= *options_.count;
    if (matched || (counted && !options_.expect)) satisfied_ = true;
    if ((matched || counted) && !ended_) {
        ended_ = true;
        net::RaiseEvent(end_.get());
    }
}

void Output::WriteRecord(const engine::LogRecord& record) {
    using Type = engine::LogRecord::Type;
    if (!options_.json) {
        if (options_.hex && (record.type == Type::Received || record.type == Type::Sent) &&
            !record.bytes.isEmpty())
            out_.Write(engine::HexDump(record.bytes));
        return;
    }
    if (record.type == Type::Received) {
        // Thousands a second under a flood: put together field by field, in
        // the order a reader expects; the one free text is escaped by Qt's
        // JSON writer, the rest are numbers and fixed ASCII.
        QString line;
        line.reserve(160 + record.text.size() + 2 * record.bytes.size());
        line += QLatin1String(R"({"type":"received","time":")");
        line += IsoTime(record.time);
        line += QLatin1String(R"(","proto":")");
        line += ProtoName(record.proto);
        line += QLatin1String(R"(","peer":)");
        line += JsonString(record.peer);
        line += QLatin1String(R"(,"peer_port":)");
        line += QString::number(record.peerPort);
        line += QLatin1String(R"(,"local_port":)");
        line += QString::number(record.localPort);
        line += QLatin1String(R"(,"length":)");
        line += QString::number(record.bytes.size());
        line += QLatin1String(R"(,"text":)");
        line += JsonString(record.text);
        line += QLatin1String(R"(,"hex":")");
        line += engine::HexDigits(record.bytes);
        line += QLatin1String(R"("})");
        out_.Write(line);
        return;
    }
    QJsonObject object;
    object.insert(QStringLiteral("time"), IsoTime(record.time));
    switch (record.type) {
        case Type::Received:
            break;
        case Type::Sent:
            object.insert(QStringLiteral("type"), QStringLiteral("sent"));
            object.insert(QStringLiteral("proto"), ProtoName(record.proto));
            object.insert(QStringLiteral("peer"), record.peer);
            object.insert(QStringLiteral("peer_port"), record.peerPort);
            object.insert(QStringLiteral("text"), record.text);
            object.insert(QStringLiteral("hex"), engine::HexDigits(record.bytes));
            object.insert(QStringLiteral("check"), CheckName(record.check));
            if (record.rule > 0) object.insert(QStringLiteral("rule"), record.rule);
            break;
        case Type::Error:
            object.insert(QStringLiteral("type"), QStringLiteral("error"));
            {
                // The window's text without the line break that ends a socket error.
                QString message = record.message;
                while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
                    message.chop(1);
                object.insert(QStringLiteral("message"), message);
                object.insert(QStringLiteral("reason"),
                              record.reason.isEmpty() ? message : record.reason);
                if (record.code != 0) object.insert(QStringLiteral("code"), record.code);
            }
            break;
        case Type::Lost:
            object.insert(QStringLiteral("type"), QStringLiteral("lost"));
            object.insert(QStringLiteral("count"), static_cast<qint64>(record.count));
            break;
        case Type::Notice:
            object.insert(QStringLiteral("type"), QStringLiteral("notice"));
            object.insert(QStringLiteral("proto"), ProtoName(record.proto));
            object.insert(QStringLiteral("peer"), record.peer);
            object.insert(QStringLiteral("peer_port"), record.peerPort);
            object.insert(QStringLiteral("local_port"), record.localPort);
            object.insert(QStringLiteral("length"), static_cast<qint64>(record.count));
            object.insert(QStringLiteral("message"), record.message);
            break;
        case Type::Listening: {
            object.insert(QStringLiteral("type"), QStringLiteral("listening"));
            QJsonArray ports;
            for (const std::uint16_t port : record.ports) ports.append(port);
            object.insert(QStringLiteral("ports"), ports);
            break;
        }
    }
    // LineWriter takes text; the compact document holds no line break.
    out_.Write(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

}  // namespace cli
