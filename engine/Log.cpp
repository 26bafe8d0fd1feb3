// The log that every thread writes into: its lines, their records, the log
#include "engine/Log.h"

#include <utility>

#include "engine/LogFormat.h"
#include "engine/Utf16.h"
#include "net/Encoding.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/Listeners.h"

namespace engine {

namespace {

QString LostText(std::uint64_t count) {
    return QStringLiteral("Lost: %1 UDP datagrams (receive queue full)").arg(count);
}

// The notices for what arrived but could not be logged as it came.
QString OversizedText(const QString& peer, std::size_t size) {
    return QStringLiteral("Lost: UDP datagram of %1 bytes from %2 (larger than %3 bytes)")
        .arg(size)
        .arg(peer)
        .arg(net::UdpListener::kBufferSize);
}

QString CutText(const QString& peer) {
    return QStringLiteral(
               "Cut: TCP line from %1 longer than %2 bytes, continued in the next "
               "message")
        .arg(peer)
        .arg(net::LineReader::kMaxLine);
}

QString MissingLineEndText(const QString& peer, std::size_t size) {
    return QStringLiteral("Missing line end: %1 bytes from %2 (TCP connection ended)")
        .arg(size)
        .arg(peer);
}

}  // namespace

Log::Log(LogSink& sink, const std::function<QDateTime()>& now)
    : sink_(sink), now_(now), timeSeparator_(SystemTimeSeparator()) {
    peersShown_ = peers_.Snapshot();
}

QDateTime Log::CurrentDateTime() const {
    return now_ ? now_() : QDateTime::currentDateTime();
}

void Log::Line(const QString& text) {
    std::lock_guard lock(mutex_);
    LineLocked(text, false);
}

// Stamped under the lock: the log's times never go backwards.
QDateTime Log::LineLocked(const QString& text, bool wantTime) {
    QDateTime stamp;
    TimeOfDay time;
    if (now_ || wantTime) {
        stamp = CurrentDateTime();
        const QTime now = stamp.time();
        time = {now.hour(), now.minute(), now.second(), now.msec()};
    } else {
        time = LocalTimeNow();
    }
    const QString line = FormatLogLine(time, timeSeparator_, text);
    sink_.LogLine(line);
    if (file_) file_->Write(line);
    return stamp;
}

QDateTime Log::LineLockedAt(const QString& text, const QDateTime& at) {
    const QTime clock = at.time();
    const QString line = FormatLogLine({clock.hour(), clock.minute(), clock.second(), clock.msec()},
                                       timeSeparator_, text);
    sink_.LogLine(line);
    if (file_) file_->Write(line);
    return at;
}

void Log::Error(const QString& message, int code, const QString& reason) {
    std::lock_guard lock(mutex_);
    ErrorLocked(message, code, reason);
}

void Log::ErrorLocked(const QString& message, int code, const QString& reason) {
    const QString line = FormatErrorLine(message);
    sink_.ErrorLine(line);
    if (file_) file_->Write(line);
    if (sink_.WantsRecords()) {
        LogRecord record;
        record.type = LogRecord::Type::Error;
        record.time = CurrentDateTime();
        record.message = message;
        record.code = code;
        record.reason = reason;
        sink_.Record(record);
    }
}

void Log::Sent(const QString& line, LogRecord record) {
    QString shown = line;
    const QString udp = QStringLiteral("SEND [UDP]: ");
    const QString tcp = QStringLiteral("SEND [TCP]: ");
    if (showAddresses_ && (line.startsWith(udp) || line.startsWith(tcp))) {
        const bool broadcast = record.peer == QLatin1String("255.255.255.255");
        shown = line.left(10) +
                (broadcast ? QStringLiteral(" broadcast to ") : QStringLiteral(" to ")) +
                record.peer + QStringLiteral(" port ") + QString::number(record.peerPort) +
                line.mid(10);
    }
    std::lock_guard lock(mutex_);
    const bool records = sink_.WantsRecords();
    record.time = LineLocked(shown, records);
    if (records) sink_.Record(record);
}

void Log::Listening(const std::vector<std::uint16_t>& ports) {
    std::lock_guard lock(mutex_);
    if (!sink_.WantsRecords()) return;
    LogRecord record;
    record.type = LogRecord::Type::Listening;
    record.time = CurrentDateTime();
    record.ports = ports;
    sink_.Record(record);
}

// Runs on the thread that read the message: a listener's, or the sender's
// for the answers on its own connection.
void Log::Received(const net::ReceivedMessage& message, const LoggedReply* reply) {
    if (message.kind == net::ReceivedMessage::Kind::Lost) {
        std::lock_guard lock(mutex_);
        const bool records = sink_.WantsRecords();
        const QDateTime stamp = LineLocked(LostText(message.lost), records);
        if (records) {
            LogRecord record;
            record.type = LogRecord::Type::Lost;
            record.time = stamp;
            record.proto = LogRecord::Proto::Udp;
            record.localPort = message.localPort;
            record.count = message.lost;
            sink_.Record(record);
        }
        return;
    }
    // A report for the face that asked for it, never a line of its own.
    if (message.kind == net::ReceivedMessage::Kind::Unreachable) return;
    if (message.kind == net::ReceivedMessage::Kind::Oversized) {
        std::lock_guard lock(mutex_);
        NoticeLocked(OversizedText(ToQ(message.peer), message.size), message, message.size);
        return;
    }
    const bool udp = message.kind == net::ReceivedMessage::Kind::Udp;
    const QString peer = ToQ(message.peer);
    const QString text = udp ? ToQ(net::DecodeWindows1252(message.datagram)) : ToQ(message.line);
    QString where = peer;
    if (showAddresses_) {
        const net::Address from{message.from, sizeof message.from};
        where += QStringLiteral(" port %1 to port %2").arg(from.Port()).arg(message.localPort);
    }
    const QString line = (udp ? QStringLiteral("[UDP] ") : QStringLiteral("[TCP] ")) + where +
                         QStringLiteral(" -> ") + text;
    std::lock_guard lock(mutex_);
    const bool records = sink_.WantsRecords();
    const QDateTime stamp =
        message.arrived == std::chrono::system_clock::time_point{}
            ? LineLocked(line, records)
            : LineLockedAt(line, QDateTime::fromMSecsSinceEpoch(
                                     std::chrono::duration_cast<std::chrono::milliseconds>(
                                         message.arrived.time_since_epoch())
                                         .count()));
    const bool full = AddPeerLocked(peer);
    LineLocked(SeparatorText(), false);
    if (records) {
        LogRecord record;
        record.type = LogRecord::Type::Received;
        record.time = stamp;
        record.proto = udp ? LogRecord::Proto::Udp : LogRecord::Proto::Tcp;
        const net::Address from{message.from, sizeof message.from};
        record.peer = QString::fromStdString(from.Text());
        record.peerPort = from.Port();
        record.localPort = message.localPort;
        record.bytes = QByteArray(message.datagram.data(), qsizetype(message.datagram.size()));
        record.text = text;
        sink_.Record(record);
    }
    if (message.ending == net::ReceivedMessage::Ending::Cut)
        NoticeLocked(CutText(peer), message, message.datagram.size());
    else if (message.ending == net::ReceivedMessage::Ending::StreamEnd)
        NoticeLocked(MissingLineEndText(peer, message.datagram.size()), message,
                     message.datagram.size());
    if (full) SayPeersFullLocked();
    if (reply) {
        LogRecord replyRecord = reply->record;
        replyRecord.time = LineLocked(reply->line, records);
        if (records) sink_.Record(replyRecord);
    }
}

void Log::NoticeLocked(const QString& text, const net::ReceivedMessage& message, std::size_t size) {
    const bool records = sink_.WantsRecords();
    const QDateTime stamp = LineLocked(text, records);
    if (!records) return;
    LogRecord record;
    record.type = LogRecord::Type::Notice;
    record.time = stamp;
    record.proto = message.kind == net::ReceivedMessage::Kind::Tcp ? LogRecord::Proto::Tcp
                                                                   : LogRecord::Proto::Udp;
    const net::Address from{message.from, sizeof message.from};
    record.peer = QString::fromStdString(from.Text());
    record.peerPort = from.Port();
    record.localPort = message.localPort;
    record.message = text;
    record.count = size;
    sink_.Record(record);
}

void Log::OpenFile(const QString& path) {
    auto writer = std::make_unique<LineWriter>(LineWriter::OpenForAppend(path), true);
    std::lock_guard lock(mutex_);
    file_ = std::move(writer);
}

void Log::CloseFile() {
    std::unique_ptr<LineWriter> closing;
    {
        std::lock_guard lock(mutex_);
        closing = std::move(file_);
    }
    // Its thread writes what is left, outside the lock that logging takes.
}

bool Log::FileOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

void Log::FlushFile() {
    std::unique_lock lock(mutex_);
    LineWriter* file = file_.get();
    lock.unlock();
    if (file) file->Flush();
}

bool Log::FileHealthy() const {
    std::lock_guard lock(mutex_);
    return !file_ || file_->Healthy();
}

std::shared_ptr<const std::vector<QString>> Log::PeerSnapshot() const {
    std::lock_guard shown(peersShownMutex_);
    if (peersChanged_.exchange(false)) {
        std::lock_guard lock(mutex_);
        peersShown_ = peers_.Snapshot();
    }
    return peersShown_;
}

void Log::AddPeer(const QString& address) {
    std::lock_guard lock(mutex_);
    if (AddPeerLocked(address)) SayPeersFullLocked();
}

void Log::SetMaxPeers(std::size_t limit) {
    std::lock_guard lock(mutex_);
    peers_.SetMaxAddresses(limit);
}

// Past the list's bound a sender is still logged, only not listed; the log
// says so once, after the message that met the bound.
bool Log::AddPeerLocked(const QString& address) {
    const PeerList::Added added = peers_.Insert(address);
    if (added == PeerList::Added::Inserted) peersChanged_ = true;
    if (added != PeerList::Added::Full || peersFullSaid_) return false;
    peersFullSaid_ = true;
    return true;
}

void Log::SayPeersFullLocked() {
    LineLocked(QStringLiteral("Peer list full at %1 addresses: further senders are logged but not "
                              "listed")
                   .arg(peers_.Items().size()),
               false);
}

}  // namespace engine
