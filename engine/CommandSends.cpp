/*
 * Sends single messages by UDP or TCP for a caller that waits for the outcome, and logs each one
 * through the engine and, where the view wants it, as a structured record. Both send paths turn an
 * ordinary exception into an error line, a stored failure and a false result; a TCP cancel goes
 * through to the caller. A TCP exchange runs in order on one shared client: SendTcpLine with
 * keepOpen, ReadTcpReplies, then CloseTcp.
 */
#include "engine/CommandSends.h"

#include <QDateTime>

#include <arpa/inet.h>

#include "engine/FailureText.h"
#include "engine/LogFormat.h"
#include "engine/Utf16.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/IntText.h"
#include "net/Listeners.h"
#include "net/UdpSender.h"

namespace engine {

namespace {

LogRecord Record(LogRecord::Type type) {
    LogRecord record;
    record.type = type;
    record.time = QDateTime::currentDateTime();
    return record;
}

}  // namespace

// The resolver is looked up in the engine at each call, so one replaced after construction still
// takes effect; the engine must outlive this object.
CommandSends::CommandSends(Engine& engine, LogSink& view) : engine_(engine), view_(view) {
    tcp_.SetIpv6Allowed(true);
    tcp_.SetResolver([this](const std::string& name) { return engine_.Resolver(name); });
}

// A failure being handled: its error line, and its record with the socket
// error number where it has one.
void CommandSends::Failed() {
    // Both calls read the exception in flight, so this runs only inside a catch block. A later
    // successful send leaves the stored failure in place.
    lastFailure_ = Failure{CurrentFailureCode(), CurrentFailureMessage()};
    engine_.AppendErrorLine(lastFailure_->message, lastFailure_->code);
}

// The SEND line is logged before the port is parsed or the host resolved, so a failed send shows
// it followed by an error line.
bool CommandSends::SendUdpMessage(const QString& text, const SendTarget& target,
                                  compose::CheckChoice check, From from) {
    const QString withSuffix = WithCheckSuffix(text, check);
    engine_.AddToLog(QStringLiteral("SEND [UDP]: ") + withSuffix);
    return SendUdpText(withSuffix, target, check, from);
}

bool CommandSends::SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                                     compose::CheckChoice check, From from) {
    return SendUdpMessage(engine_.OrderTelegramNow(fields), target, check, from);
}

bool CommandSends::SendUdpText(const QString& text, const SendTarget& target,
                               compose::CheckChoice check, From from) {
    try {
        // Parsed first, so a bad port text fails before any name lookup.
        const std::uint16_t port = net::PortFromText(ToU16(target.port));
        net::Address address;
        if (target.broadcast) {
            in_addr all{};
            all.s_addr = htonl(INADDR_BROADCAST);
            address = net::FromIpv4(all, port);
        } else {
            address = net::ResolveHostAnyFamily(ToU16(target.host), port, engine_.Resolver);
        }
        const std::u16string units = ToU16(text);
        if (view_.WantsRecords()) {
            LogRecord record = Record(LogRecord::Type::Sent);
            record.proto = LogRecord::Proto::Udp;
            record.peer = QString::fromStdString(address.Text());
            record.peerPort = port;
            record.text = text;
            record.check = check;
            const std::string payload = net::UdpPayload(units, target.broadcast);
            record.bytes = QByteArray(payload.data(), static_cast<qsizetype>(payload.size()));
            view_.Record(record);
        }
        // The socket must match the address family; a broadcast is IPv4 and so takes from.ipv4.
        net::SendUdpTo(units, address, target.broadcast,
                       address.Family() == AF_INET6 ? from.ipv6 : from.ipv4);
        return true;
    } catch (...) {
        Failed();
    }
    return false;
}

bool CommandSends::SendTcpLine(const QString& text, const SendTarget& target,
                               compose::CheckChoice check, bool keepOpen) {
    // The SEND line is written only once the connection stands, so a refused
    // connection leaves just its error line.
    tcp_.SetOnStatus(
        [&](net::TcpClient& sender, net::TcpStatus status, const std::u16string& /*statusText*/) {
            if (status != net::TcpStatus::hsConnected) return;
            // The line is composed and written inside this callback, while Connect below is still
            // running.
            const QString line = WithCheckSuffix(text, check);
            engine_.AddToLog(QStringLiteral("SEND [TCP]: ") + line);
            const std::u16string units = ToU16(line);
            if (view_.WantsRecords()) {
                const net::Address remote = sender.Remote();
                LogRecord record = Record(LogRecord::Type::Sent);
                record.proto = LogRecord::Proto::Tcp;
                record.peer = QString::fromStdString(remote.Text());
                record.peerPort = remote.Port();
                record.text = line;
                record.check = check;
                // WriteLn gets the line without its end, so the record adds the CR LF itself.
                const std::string bytes = net::EncodeAsciiQ(units) + "\r\n";
                record.bytes = QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
                view_.Record(record);
            }
            sender.WriteLn(units);
            if (!keepOpen) sender.Disconnect();
        });
    bool sent = false;
    try {
        tcp_.SetPort(net::PortFromText(ToU16(target.port)));
        tcp_.SetHost(ToU16(target.host));
        tcp_.Connect();
        // Reached only when Connect returned without throwing.
        sent = true;
    } catch (const net::Cancelled&) {
        // The callback holds references to this call's parameters, so it is removed on every way
        // out. A cancel leaves no error line and no stored failure.
        tcp_.SetOnStatus(nullptr);
        throw;
    } catch (...) {
        Failed();
    }
    tcp_.SetOnStatus(nullptr);
    return sent;
}

void CommandSends::LogReply(const std::u16string& line, const std::string& raw) {
    const net::Address remote = tcp_.Remote();
    const QString peer = ToQ(net::PeerAddressText(remote.storage));
    engine_.AddToLog(QStringLiteral("[TCP] ") + peer + QStringLiteral(" -> ") + ToQ(line));
    engine_.AddPeer(peer);
    engine_.AddToLog(SeparatorText());
    if (!view_.WantsRecords()) return;
    LogRecord record = Record(LogRecord::Type::Received);
    record.proto = LogRecord::Proto::Tcp;
    record.peer = QString::fromStdString(remote.Text());
    record.peerPort = remote.Port();
    record.localPort = tcp_.Local().Port();
    record.bytes = QByteArray(raw.data(), static_cast<qsizetype>(raw.size()));
    record.text = ToQ(line);
    view_.Record(record);
}

// The deadline is one point in time for the whole wait, so a peer that keeps sending cannot extend
// it. done is asked only after a line is logged, never before the first.
CommandSends::ReplyEnd CommandSends::ReadTcpReplies(std::chrono::steady_clock::time_point deadline,
                                                    const std::function<bool()>& done) {
    std::u16string line;
    std::string raw;
    for (;;) {
        switch (tcp_.ReadLine(deadline, line, raw)) {
            case net::TcpClient::ReadResult::Line:
                LogReply(line, raw);
                if (done()) return ReplyEnd::Done;
                break;
            case net::TcpClient::ReadResult::TimedOut:
                // An unfinished last line can still satisfy done, and the result is then Done
                // although the time ran out.
                if (tcp_.TakeRest(line, raw)) {
                    LogReply(line, raw);
                    if (done()) return ReplyEnd::Done;
                }
                return ReplyEnd::TimedOut;
            case net::TcpClient::ReadResult::Closed:
                return ReplyEnd::Closed;
        }
    }
}

// ReadTcpReplies does not call this itself, whichever way it ends.
void CommandSends::CloseTcp() {
    tcp_.Disconnect();
}

}  // namespace engine
