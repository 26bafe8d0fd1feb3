// The one way out: every send of both faces, its SEND event and its failure.
#include "engine/Sender.h"

#include <arpa/inet.h>

#include <cerrno>
#include <string>
#include <utility>

#include "engine/Connections.h"
#include "engine/Lookup.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/IntText.h"
#include "net/Interfaces.h"
#include "net/ReplyChannel.h"
#include "net/UdpSender.h"

namespace engine {

QString WithCheckSuffix(const QString& text, compose::CheckChoice check) {
    std::u16string units = ToU16(text);
    compose::AppendCheckSuffix(units, check);
    return ToQ(units);
}

namespace {

// What a send puts on the wire and how its SEND line shows it: the text in
// the wire's encoding, or exact bytes, each with its check value over the
// bytes that go out. questionMarks counts the characters that went out as "?".
struct Outgoing {
    QString shown;
    std::string wire;
    std::size_t questionMarks = 0;
};

// oneBytePerUnit: broadcasts and TCP lines, where a unit above 0x7F goes out
// as "?"; else UTF-8.
Outgoing Compose(const QString& text, compose::CheckChoice check, const SendOptions& options,
                 bool oneBytePerUnit) {
    if (options.bytes) {
        std::string wire = *options.bytes;
        compose::AppendCheckSuffix(wire, check, options.checkForm);
        // Shown as a received datagram would be.
        return {ToQ(net::DecodeWindows1252(wire)), std::move(wire)};
    }
    const std::u16string units = ToU16(text);
    Outgoing out;
    out.wire = oneBytePerUnit ? net::EncodeAsciiQ(units) : net::EncodeUtf8(units);
    std::u16string shown = oneBytePerUnit ? net::DecodeAsciiQ(out.wire) : net::DecodeUtf8(out.wire);
    if (oneBytePerUnit)
        for (const char16_t unit : units) out.questionMarks += unit > 0x7F ? 1 : 0;
    const std::size_t body = out.wire.size();
    compose::AppendCheckSuffix(out.wire, check, options.checkForm);
    shown += net::DecodeWindows1252(std::string_view(out.wire).substr(body));
    out.shown = ToQ(shown);
    return out;
}

}  // namespace

void Sender::SayQuestionMarks(std::size_t questionMarks, std::u16string_view why) {
    if (questionMarks == 0) return;
    const std::u16string count =
        questionMarks == 1 ? std::u16string(wording::kOneCharacter)
                           : wording::Fill(wording::kCharacters, {wording::Number(questionMarks)});
    log_.Note(NoteKind::SentAsQuestionMarks, {count, std::u16string(why)});
}

Sender::Sender(Log& log, const net::Resolver& resolver)
    : log_(log), resolver_(resolver), cancelEvent_(net::MakeEvent()) {}

void Sender::SetListeningSockets(int ipv4, int ipv6) {
    std::lock_guard lock(socketsMutex_);
    listening4_ = ipv4;
    listening6_ = ipv6;
}

void Sender::Cancel() {
    net::RaiseEvent(cancelEvent_.get());
}

void Sender::ClearCancel() {
    net::ClearEvent(cancelEvent_.get());
}

void Sender::PassOnStop() {
    if (stopFd_ < 0) return;
    try {
        throw;
    } catch (const net::Cancelled&) {
        // The caller is stopping: no line at all, the stop goes on up.
        if (net::CancelSet{stopFd_}.Raised()) throw;
    } catch (...) {
    }
}

void Sender::Failed(const std::string& peer, std::uint16_t port) {
    PassOnStop();
    lastFailure_ = ClassifyCurrentFailure();
    log_.Error(lastFailure_->message, lastFailure_->code, lastFailure_->reason, peer, port);
}

void Sender::Failed(const SendTarget& target) {
    std::uint16_t port = 0;
    try {
        port = net::PortFromText(ToU16(target.port));
    } catch (...) {
        // A port that is no port: the error says so, the record has none.
    }
    if (target.broadcast) {
        Failed("255.255.255.255", port);
        return;
    }
    QString host = target.host.trimmed();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    Failed(host.toStdString(), port);
}

// Literal addresses are taken at once; a name is looked up on a thread of
// its own, so that a cancel or a stop need not wait for the resolver.
net::Address Sender::Resolve(const QString& host, std::uint16_t port, bool anyFamily) {
    const std::u16string name = ToU16(host);
    const bool literal =
        net::IsLiteralHost(name) || (anyFamily && name.find(u':') != std::u16string::npos);
    const auto lookup = [name, port, anyFamily, resolver = resolver_] {
        return anyFamily ? net::ResolveHostAnyFamily(name, port, resolver)
                         : net::FromIpv4(net::ResolveHost(name, resolver), port);
    };
    if (literal) return lookup();
    return LookUpCancellable(lookup, Cancels());
}

bool Sender::SendUdp(const QString& text, const SendTarget& target, compose::CheckChoice check,
                     SendOptions options) {
    const Outgoing outgoing = Compose(text, check, options, target.broadcast);
    engine::Sent sent{Proto::Udp, {}, true, ToU16(outgoing.shown), outgoing.wire, check};
    net::Address address;
    try {
        const std::uint16_t port = net::PortFromText(ToU16(target.port));
        if (target.broadcast) {
            in_addr all{};
            all.s_addr = htonl(INADDR_BROADCAST);
            address = net::FromIpv4(all, port);
        } else {
            address = Resolve(target.host, port, options.anyFamily);
        }
    } catch (...) {
        // The SEND line still says what was to go out; the error line why it did not.
        PassOnStop();
        sent.resolved = false;
        log_.Sent(std::move(sent));
        SayQuestionMarks(outgoing.questionMarks, wording::kBroadcastOneByte);
        Failed(target);
        return false;
    }
    sent.to = address;
    log_.Sent(std::move(sent));
    SayQuestionMarks(outgoing.questionMarks, wording::kBroadcastOneByte);
    try {
        std::lock_guard lock(socketsMutex_);
        const int from = address.Family() == AF_INET6 ? listening6_ : listening4_;
        net::UdpSendChoices choices;
        choices.mayBroadcast = options.mayBroadcast;
        choices.localPort = options.localPort;
        choices.ttl = options.ttl;
        choices.multicastLoop = options.multicastLoop;
        if (options.interfaceIndex != 0 &&
            (target.broadcast || net::IsBroadcastOrMulticast(address)))
            choices.interfaceIndex = options.interfaceIndex;
        net::SendUdpBytesTo(outgoing.wire, address, target.broadcast, from, choices);
        return true;
    } catch (...) {
        Failed(address);
        return false;
    }
}

bool Sender::SendTcp(const QString& text, const SendTarget& target, compose::CheckChoice check,
                     SendOptions options) {
    // The SEND line is written only once the connection stands, so a refused
    // connection leaves just its error line.
    tcp_.SetOnStatus([&](net::TcpClient& client, net::TcpStatus status,
                         const std::u16string& /*statusText*/) {
        if (status != net::TcpStatus::Connected) return;
        Outgoing outgoing = Compose(text, check, options, true);
        outgoing.wire += options.lineEnd;
        log_.Sent({Proto::Tcp, client.Remote(), true, ToU16(outgoing.shown), outgoing.wire, check});
        SayQuestionMarks(outgoing.questionMarks, wording::kTcpOneByte);
        client.WriteBytes(outgoing.wire);
        if (!options.keepOpen) client.Disconnect();
    });
    tcp_.SetReadWhileWriting(options.readWhileWriting);
    bool sent = false;
    try {
        ConnectTcp(target, options);
        sent = true;
    } catch (...) {
        tcp_.SetOnStatus(nullptr);
        Failed(target);
    }
    tcp_.SetOnStatus(nullptr);
    return sent;
}

void Sender::LogAnswer(const std::u16string& line, const std::string& raw,
                       std::chrono::system_clock::time_point arrived,
                       net::ReceivedMessage::Ending ending) {
    const net::Address remote = tcp_.Remote();
    net::ReceivedMessage message =
        net::ReceivedMessage::TcpLine(remote.storage, net::PeerAddressText(remote.storage),
                                      tcp_.Local().Port(), raw, line.size(), ending);
    message.arrived = arrived;
    log_.Received(message);
}

Sender::ReplyEnd Sender::ReadTcpReplies(std::chrono::steady_clock::time_point deadline,
                                        const std::function<bool()>& done) {
    std::u16string line;
    std::string raw;
    for (;;) {
        switch (tcp_.ReadLine(deadline, line, raw)) {
            case net::TcpClient::ReadResult::Line:
                // A piece of a long line and bytes the device left without a
                // line end as it closed get the listener's notices after them.
                LogAnswer(line, raw, {}, tcp_.LastEnding());
                if (done()) return ReplyEnd::Done;
                break;
            case net::TcpClient::ReadResult::TimedOut:
                // Stamped when its bytes came, not when the wait gave up on a line end.
                if (tcp_.TakeRest(line, raw)) {
                    LogAnswer(line, raw, tcp_.LastArrival());
                    if (done()) return ReplyEnd::Done;
                }
                return ReplyEnd::TimedOut;
            case net::TcpClient::ReadResult::Closed:
                return ReplyEnd::Closed;
        }
    }
}

void Sender::CloseTcp() {
    tcp_.Disconnect();
}

void Sender::ConnectTcp(const SendTarget& target, const SendOptions& options) {
    tcp_.SetCancel(Cancels());
    tcp_.SetLocalPort(options.localPort);
    tcp_.SetLineEnd(options.receivedLineEnd);
    const std::uint16_t port = net::PortFromText(ToU16(target.port));
    // Port 0 fails before any lookup, as a connect to it would.
    if (port == 0) throw net::Failure(u"");
    tcp_.Connect(Resolve(target.host, port, options.anyFamily));
}

bool Sender::OpenTcp(const SendTarget& target, const SendOptions& options) {
    tcp_.SetOnStatus(nullptr);
    try {
        ConnectTcp(target, options);
        return true;
    } catch (...) {
        Failed(target);
        return false;
    }
}

bool Sender::SendOnTcp(const QString& text, compose::CheckChoice check,
                       const SendOptions& options) {
    Outgoing outgoing = Compose(text, check, options, true);
    outgoing.wire += options.lineEnd;
    log_.Sent({Proto::Tcp, tcp_.Remote(), true, ToU16(outgoing.shown), outgoing.wire, check});
    SayQuestionMarks(outgoing.questionMarks, wording::kTcpOneByte);
    try {
        tcp_.SetReadWhileWriting(options.readWhileWriting);
        tcp_.WriteBytes(outgoing.wire);
        return true;
    } catch (...) {
        Failed(tcp_.Remote());
        return false;
    }
}

bool Sender::SendOnChannel(net::ReplyChannel& channel, const net::Address& peer,
                           const QString& text, compose::CheckChoice check,
                           const SendOptions& options) {
    Outgoing outgoing = Compose(text, check, options, true);
    outgoing.wire += options.lineEnd;
    // Logged first, as on a connection of our own: an answer cannot come before it.
    log_.Sent({Proto::Tcp, peer, true, ToU16(outgoing.shown), outgoing.wire, check});
    SayQuestionMarks(outgoing.questionMarks, wording::kTcpOneByte);
    const net::ReplyChannel::Result result = channel.Write(outgoing.wire);
    if (result == net::ReplyChannel::Result::Sent) return true;
    const int code = result == net::ReplyChannel::Result::Failed ? errno : 0;
    const QString reason = QString::fromLocal8Bit(net::WriteFailureReason(result, code));
    log_.Error(
        ToQ(wording::Fill(wording::kLineNotSent, {ToU16(AddressAndPort(peer)), ToU16(reason)})),
        code, reason, peer);
    return false;
}

Sender::ReplyEnd Sender::ReadTcpRepliesSoFar() {
    std::u16string line;
    std::string raw;
    for (bool first = true;; first = false) {
        // The caller asks once the socket is readable; after the first line
        // only what is there already is read, so that the caller's next
        // input is not held up by a wait for lines that are not coming.
        if (!first && !tcp_.ReadableNow()) return ReplyEnd::TimedOut;
        // A moment's wait only, for the rest of a line that is arriving.
        const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        switch (tcp_.ReadLine(soon, line, raw)) {
            case net::TcpClient::ReadResult::Line:
                LogAnswer(line, raw, {}, tcp_.LastEnding());
                break;
            case net::TcpClient::ReadResult::TimedOut:
                return ReplyEnd::TimedOut;
            case net::TcpClient::ReadResult::Closed:
                return ReplyEnd::Closed;
        }
    }
}

}  // namespace engine
