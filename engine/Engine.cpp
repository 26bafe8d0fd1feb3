#include "engine/Engine.h"

#include <exception>
#include <utility>

#include "compose/OrderTelegram.h"
#include "engine/FailureText.h"
#include "engine/LogFormat.h"
#include "engine/Utf16.h"
#include "net/DirectDelivery.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/Handoff.h"
#include "net/IntText.h"
#include "net/UdpSender.h"

namespace engine {

namespace {

std::unique_ptr<net::Delivery> MakeDelivery(Engine::Threading threading) {
    if (threading == Engine::Threading::UiThread) return std::make_unique<net::HandoffChannel>();
    return std::make_unique<net::DirectDelivery>();
}

QString WithSuffix(const QString& text, compose::CheckChoice check) {
    std::u16string units = ToU16(text);
    compose::AppendCheckSuffix(units, check);
    return ToQ(units);
}

}  // namespace

Engine::Engine(LogView& view, Threading threading)
    : view_(view),
      timeSeparator_(SystemTimeSeparator()),
      delivery_(MakeDelivery(threading)),
      channel_(threading == Threading::UiThread ? static_cast<net::HandoffChannel*>(delivery_.get())
                                                : nullptr),
      udp_(*delivery_),
      tcp_(*delivery_) {
    Resolver = [](const std::string& name) { return net::SystemResolve(name); };
    delivery_->SetHandler([this](const net::ReceivedMessage& message) { OnReceived(message); });
    tcpClient_.SetResolver([this](const std::string& name) { return Resolver(name); });
}

Engine::~Engine() {
    // Listener threads log into this engine: they end before anything else goes.
    try {
        StopListeners();
    } catch (...) {
    }
}

// ---- The log ---------------------------------------------------------------

QDateTime Engine::CurrentDateTime() const {
    return Now ? Now() : QDateTime::currentDateTime();
}

void Engine::AddToLog(const QString& text) {
    std::lock_guard lock(logMutex_);
    LogLocked(text);
}

void Engine::LogLocked(const QString& text) {
    TimeOfDay time;
    if (Now) {
        const QTime now = Now().time();
        time = {now.hour(), now.minute(), now.second(), now.msec()};
    } else {
        time = LocalTimeNow();
    }
    const QString line = FormatLogLine(time, timeSeparator_, text);
    view_.LogLine(line);
    if (file_) file_->Write(line);
}

void Engine::AppendErrorLine(const QString& message) {
    std::lock_guard lock(logMutex_);
    ErrorLocked(message);
}

void Engine::ErrorLocked(const QString& message) {
    const QString line = FormatErrorLine(message);
    view_.ErrorLine(line);
    if (file_) file_->Write(line);
}

void Engine::OpenLogFile(const QString& path) {
    auto writer = std::make_unique<LineWriter>(LineWriter::OpenForAppend(path), true);
    std::lock_guard lock(logMutex_);
    file_ = std::move(writer);
}

void Engine::FlushLogFile() {
    if (file_) file_->Flush();
}

bool Engine::LogFileHealthy() const {
    std::lock_guard lock(logMutex_);
    return !file_ || file_->Healthy();
}

void Engine::AddPeer(const QString& address) {
    std::lock_guard lock(logMutex_);
    peers_.Add(address);
}

// A received message: its line, its sender into the peer list, the separator,
// all three together.
void Engine::OnReceived(const net::ReceivedMessage& message) {
    const QString peer = ToQ(message.peer);
    const QString text = message.kind == net::ReceivedMessage::Kind::Udp
                             ? ToQ(net::DecodeWindows1252(message.datagram))
                             : ToQ(message.line);
    const QString prefix = message.kind == net::ReceivedMessage::Kind::Udp
                               ? QStringLiteral("[UDP] ")
                               : QStringLiteral("[TCP] ");
    std::lock_guard lock(logMutex_);
    LogLocked(prefix + peer + QStringLiteral(" -> ") + text);
    peers_.Add(peer);
    LogLocked(SeparatorText());
}

// ---- Listening -------------------------------------------------------------

void Engine::StartListeners(const QString& portText) {
    const std::uint16_t port = net::PortFromText(ToU16(portText));
    udp_.SetDefaultPort(port);
    tcp_.SetDefaultPort(port);
    udp_.Start();
    tcp_.Start();
}

void Engine::StopListeners() {
    // Both stop even when serving the first meets a failing handler.
    std::exception_ptr failure;
    try {
        udp_.Stop();
    } catch (...) {
        failure = std::current_exception();
    }
    udp_.ClearBindings();
    tcp_.Stop();
    tcp_.ClearBindings();
    if (failure) std::rethrow_exception(failure);
}

void Engine::SetBroadcastEnabled(bool enabled) {
    udp_.SetBroadcastEnabled(enabled);
}

void Engine::SetWakeup(std::function<void()> wakeup) {
    if (channel_) channel_->SetWakeup(std::move(wakeup));
}

std::size_t Engine::ServeFor(std::chrono::steady_clock::duration budget,
                             std::chrono::steady_clock::duration idleGap) {
    return channel_ ? channel_->ServeFor(budget, idleGap) : 0;
}

std::size_t Engine::PendingHandoffs() const {
    return channel_ ? channel_->Pending() : 0;
}

// ---- Sending ---------------------------------------------------------------

bool Engine::SendUdpMessage(const QString& text, const SendTarget& target,
                            compose::CheckChoice check) {
    const QString withSuffix = WithSuffix(text, check);
    AddToLog(QStringLiteral("SEND [UDP]: ") + withSuffix);
    return SendUdpText(withSuffix, target);
}

bool Engine::SendUdpText(const QString& text, const SendTarget& target) {
    try {
        const std::uint16_t port = net::PortFromText(ToU16(target.port));
        const std::u16string host =
            target.broadcast ? std::u16string(u"255.255.255.255") : ToU16(target.host);
        net::SendUdp(ToU16(text), port, host, target.broadcast, Resolver);
        return true;
    } catch (...) {
        AppendErrorLine(CurrentFailureMessage());
        return false;
    }
}

bool Engine::SendTcpLine(const QString& text, const SendTarget& target,
                         compose::CheckChoice check) {
    // The SEND line is written only once the connection stands, so a refused
    // connection leaves just its error line.
    tcpClient_.SetOnStatus(
        [&](net::TcpClient& sender, net::TcpStatus status, const std::u16string& /*statusText*/) {
            if (status != net::TcpStatus::hsConnected) return;
            const QString line = WithSuffix(text, check);
            AddToLog(QStringLiteral("SEND [TCP]: ") + line);
            sender.WriteLn(ToU16(line));
            sender.Disconnect();
        });
    bool sent = false;
    try {
        tcpClient_.SetPort(net::PortFromText(ToU16(target.port)));
        tcpClient_.SetHost(ToU16(target.host));
        tcpClient_.Connect();
        sent = true;
    } catch (...) {
        AppendErrorLine(CurrentFailureMessage());
    }
    tcpClient_.SetOnStatus(nullptr);
    return sent;
}

bool Engine::SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                               compose::CheckChoice check) {
    const QDateTime now = CurrentDateTime();
    compose::LocalDateTime clock;
    clock.year = now.date().year();
    clock.month = now.date().month();
    clock.day = now.date().day();
    clock.hour = now.time().hour();
    clock.minute = now.time().minute();
    clock.second = now.time().second();
    return SendUdpMessage(ToQ(compose::ComposeOrderTelegram(fields, clock)), target, check);
}

}  // namespace engine
