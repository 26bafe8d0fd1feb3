#include "engine/Engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "compose/OrderTelegram.h"
#include "engine/FailureText.h"
#include "engine/LogFormat.h"
#include "engine/Utf16.h"
#include "net/Encoding.h"
#include "net/Error.h"
#include "net/IntText.h"
#include "net/UdpSender.h"

namespace engine {

QString WithCheckSuffix(const QString& text, compose::CheckChoice check) {
    std::u16string units = ToU16(text);
    compose::AppendCheckSuffix(units, check);
    return ToQ(units);
}

namespace {

// The sender's address in its usual short form ("::1"), and its port.
QString ShortAddress(const sockaddr_storage& address, std::uint16_t& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    }
    return QString::fromLatin1(text);
}

QString LostText(std::uint64_t count) {
    return QStringLiteral("Lost: %1 UDP datagrams (receive queue full)").arg(count);
}

}  // namespace

Engine::Engine(LogSink& view)
    : view_(view),
      timeSeparator_(SystemTimeSeparator()),
      udp_(delivery_),
      tcp_(delivery_),
      cancelEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    peersShown_ = peers_.Snapshot();
    Resolver = [](const std::string& name) { return net::SystemResolve(name); };
    delivery_.SetHandler([this](const net::ReceivedMessage& message) { OnReceived(message); });
    tcpClient_.SetResolver([this](const std::string& name) { return ResolveCancellable(name); });
    tcpClient_.SetCancelDescriptor(cancelEvent_.get());
}

Engine::~Engine() {
    // Sends and listener threads log into this engine: they end before
    // anything else goes, a send under way without waiting for its time limit.
    CancelSends();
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
    LogLocked(text, false);
}

// Stamped under the lock: the log's times never go backwards.
QDateTime Engine::LogLocked(const QString& text, bool wantTime) {
    QDateTime stamp;
    TimeOfDay time;
    if (Now || wantTime) {
        stamp = CurrentDateTime();
        const QTime now = stamp.time();
        time = {now.hour(), now.minute(), now.second(), now.msec()};
    } else {
        time = LocalTimeNow();
    }
    const QString line = FormatLogLine(time, timeSeparator_, text);
    view_.LogLine(line);
    if (file_) file_->Write(line);
    return stamp;
}

void Engine::AppendErrorLine(const QString& message) {
    std::lock_guard lock(logMutex_);
    ErrorLocked(message, 0);
}

void Engine::AppendErrorLine(const QString& message, int code) {
    std::lock_guard lock(logMutex_);
    ErrorLocked(message, code);
}

void Engine::ErrorLocked(const QString& message, int code) {
    const QString line = FormatErrorLine(message);
    view_.ErrorLine(line);
    if (file_) file_->Write(line);
    if (view_.WantsRecords()) {
        LogRecord record;
        record.type = LogRecord::Type::Error;
        record.time = CurrentDateTime();
        record.message = message;
        record.code = code;
        view_.Record(record);
    }
}

void Engine::OpenLogFile(const QString& path) {
    auto writer = std::make_unique<LineWriter>(LineWriter::OpenForAppend(path), true);
    std::lock_guard lock(logMutex_);
    file_ = std::move(writer);
}

void Engine::FlushLogFile() {
    std::unique_lock lock(logMutex_);
    LineWriter* file = file_.get();
    lock.unlock();
    if (file) file->Flush();
}

bool Engine::LogFileHealthy() const {
    std::lock_guard lock(logMutex_);
    return !file_ || file_->Healthy();
}

std::shared_ptr<const std::vector<QString>> Engine::PeerSnapshot() const {
    std::lock_guard shown(peersShownMutex_);
    if (peersChanged_.exchange(false)) {
        std::lock_guard lock(logMutex_);
        peersShown_ = peers_.Snapshot();
    }
    return peersShown_;
}

void Engine::AddPeer(const QString& address) {
    std::lock_guard lock(logMutex_);
    if (AddPeerLocked(address)) SayPeersFullLocked();
}

void Engine::SetMaxPeers(std::size_t limit) {
    std::lock_guard lock(logMutex_);
    peers_.SetMaxAddresses(limit);
}

// Past the list's bound a sender is still logged, only not listed; the log
// says so once, after the message that met the bound.
bool Engine::AddPeerLocked(const QString& address) {
    const PeerList::Added added = peers_.Insert(address);
    if (added == PeerList::Added::Inserted) peersChanged_ = true;
    if (added != PeerList::Added::Full || peersFullSaid_) return false;
    peersFullSaid_ = true;
    return true;
}

void Engine::SayPeersFullLocked() {
    LogLocked(QStringLiteral("Peer list full at %1 addresses: further senders are logged but not "
                             "listed")
                  .arg(peers_.Items().size()),
              false);
}

// Runs on the listener thread that read the message. A received message: its
// line, its sender into the peer list, the separator, all three together.
void Engine::OnReceived(const net::ReceivedMessage& message) {
    if (message.kind == net::ReceivedMessage::Kind::Lost) {
        std::lock_guard lock(logMutex_);
        const bool records = view_.WantsRecords();
        const QDateTime stamp = LogLocked(LostText(message.lost), records);
        if (records) {
            LogRecord record;
            record.type = LogRecord::Type::Lost;
            record.time = stamp;
            record.proto = LogRecord::Proto::Udp;
            record.localPort = message.localPort;
            record.count = message.lost;
            view_.Record(record);
        }
        return;
    }
    const bool udp = message.kind == net::ReceivedMessage::Kind::Udp;
    const QString peer = ToQ(message.peer);
    const QString text = udp ? ToQ(net::DecodeWindows1252(message.datagram)) : ToQ(message.line);
    const QString line = (udp ? QStringLiteral("[UDP] ") : QStringLiteral("[TCP] ")) + peer +
                         QStringLiteral(" -> ") + text;
    std::lock_guard lock(logMutex_);
    const bool records = view_.WantsRecords();
    const QDateTime stamp = LogLocked(line, records);
    const bool full = AddPeerLocked(peer);
    LogLocked(SeparatorText(), false);
    if (records) {
        LogRecord record;
        record.type = LogRecord::Type::Received;
        record.time = stamp;
        record.proto = udp ? LogRecord::Proto::Udp : LogRecord::Proto::Tcp;
        record.peer = ShortAddress(message.from, record.peerPort);
        record.localPort = message.localPort;
        record.bytes = QByteArray(message.datagram.data(), qsizetype(message.datagram.size()));
        record.text = text;
        view_.Record(record);
    }
    if (full) SayPeersFullLocked();
}

// ---- Listening -------------------------------------------------------------

void Engine::StartListeners(const QString& portText) {
    const std::uint16_t port = net::PortFromText(ToU16(portText));
    udp_.SetDefaultPort(port);
    tcp_.SetDefaultPort(port);
    udp_.Start();
    {
        std::lock_guard lock(sendSocketMutex_);
        sendSocket_ = udp_.SocketOf(AF_INET);
    }
    tcp_.Start();
}

void Engine::StopListeners() {
    // Disconnect (or closing) ends a send under way; a Connect click, which
    // stops nothing, leaves the sends alone.
    if (udp_.Active() || tcp_.Active()) CancelSends();
    {
        // Waits for a datagram going out from the socket about to close.
        std::lock_guard lock(sendSocketMutex_);
        sendSocket_ = -1;
    }
    udp_.Stop();
    udp_.ClearBindings();
    tcp_.Stop();
    tcp_.ClearBindings();
}

void Engine::SetBroadcastEnabled(bool enabled) {
    udp_.SetBroadcastEnabled(enabled);
}

// ---- Sending ---------------------------------------------------------------

void Engine::PostSend(std::function<void()> job) {
    sends_.Post([this, job = std::move(job)] {
        // A cancel meant for an earlier send does not reach this one.
        std::uint64_t drained;
        while (::read(cancelEvent_.get(), &drained, sizeof drained) > 0) {
        }
        job();
    });
}

void Engine::CancelSends() {
    sends_.Cancel([this] {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(cancelEvent_.get(), &one, sizeof one);
    });
}

bool Engine::WaitForSends(std::chrono::milliseconds bound) {
    return sends_.WaitIdle(bound);
}

namespace {

// One lookup on a thread of its own: the system's resolver cannot be
// interrupted, so a cancelled send stops waiting for it and leaves it behind.
struct Lookup {
    std::mutex mutex;
    bool done = false;
    in_addr address{};
    // Throws a copy of the lookup's failure on the waiting thread. Not the
    // exception itself: an exception object shared by two threads is freed
    // by whichever lets go last, inside the C++ runtime, where
    // ThreadSanitizer cannot see that the other was done with it.
    std::function<void()> throwFailure;
    net::Socket doneEvent{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
};

struct UnknownFailure {};

}  // namespace

in_addr Engine::ResolveCancellable(const std::string& name) {
    auto lookup = std::make_shared<Lookup>();
    if (!lookup->doneEvent) net::ThrowErrno(errno);
    std::thread([lookup, resolver = Resolver, name] {
        in_addr address{};
        std::function<void()> throwFailure;
        try {
            address = resolver(name);
        } catch (const net::SocketError& failure) {
            throwFailure = [failure] { throw failure; };
        } catch (const net::Failure& failure) {
            throwFailure = [failure] { throw failure; };
        } catch (const std::exception& failure) {
            throwFailure = [what = std::string(failure.what())] { throw std::runtime_error(what); };
        } catch (...) {
            throwFailure = [] { throw UnknownFailure{}; };
        }
        std::lock_guard lock(lookup->mutex);
        lookup->address = address;
        lookup->throwFailure = std::move(throwFailure);
        lookup->done = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(lookup->doneEvent.get(), &one, sizeof one);
    }).detach();
    pollfd fds[2] = {{lookup->doneEvent.get(), POLLIN, 0}, {cancelEvent_.get(), POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard lock(lookup->mutex);
            if (lookup->done) {
                if (lookup->throwFailure) lookup->throwFailure();
                return lookup->address;
            }
        }
        if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) throw net::Cancelled();
    }
}

void Engine::LogSent(const QString& line, LogRecord record) {
    std::lock_guard lock(logMutex_);
    const bool records = view_.WantsRecords();
    record.time = LogLocked(line, records);
    if (records) view_.Record(record);
}

bool Engine::SendUdpMessage(const QString& text, const SendTarget& target,
                            compose::CheckChoice check) {
    const QString withSuffix = WithCheckSuffix(text, check);
    LogRecord record;
    record.type = LogRecord::Type::Sent;
    record.proto = LogRecord::Proto::Udp;
    record.peer = target.broadcast ? QStringLiteral("255.255.255.255") : target.host;
    record.text = withSuffix;
    record.check = check;
    try {
        record.peerPort = net::PortFromText(ToU16(target.port));
    } catch (...) {
        // The send below says what is wrong with the port.
    }
    const std::string wire = target.broadcast ? net::EncodeAsciiQ(ToU16(withSuffix))
                                              : net::EncodeUtf8(ToU16(withSuffix));
    record.bytes = QByteArray(wire.data(), qsizetype(wire.size()));
    LogSent(QStringLiteral("SEND [UDP]: ") + withSuffix, std::move(record));
    return SendUdpText(withSuffix, target);
}

bool Engine::SendUdpText(const QString& text, const SendTarget& target) {
    try {
        const std::uint16_t port = net::PortFromText(ToU16(target.port));
        const std::u16string host =
            target.broadcast ? std::u16string(u"255.255.255.255") : ToU16(target.host);
        // The listening socket stays open while it is in use here: a stop
        // cancels the send first, then waits for this lock.
        std::lock_guard lock(sendSocketMutex_);
        net::SendUdp(
            ToU16(text), port, host, target.broadcast,
            [this](const std::string& name) { return ResolveCancellable(name); }, sendSocket_);
        return true;
    } catch (...) {
        const QString message = CurrentFailureMessage();
        const int code = CurrentFailureCode();
        std::lock_guard lock(logMutex_);
        ErrorLocked(message, code);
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
            const QString line = WithCheckSuffix(text, check);
            LogRecord record;
            record.type = LogRecord::Type::Sent;
            record.proto = LogRecord::Proto::Tcp;
            record.peer = target.host;
            record.text = line;
            record.check = check;
            const std::string wire = net::EncodeAsciiQ(ToU16(line)) + "\r\n";
            record.bytes = QByteArray(wire.data(), qsizetype(wire.size()));
            try {
                record.peerPort = net::PortFromText(ToU16(target.port));
            } catch (...) {
            }
            LogSent(QStringLiteral("SEND [TCP]: ") + line, std::move(record));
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
        const QString message = CurrentFailureMessage();
        const int code = CurrentFailureCode();
        std::lock_guard lock(logMutex_);
        ErrorLocked(message, code);
    }
    tcpClient_.SetOnStatus(nullptr);
    return sent;
}

QString Engine::OrderTelegramNow(const compose::OrderFields& fields) const {
    const QDateTime now = CurrentDateTime();
    compose::LocalDateTime clock;
    clock.year = now.date().year();
    clock.month = now.date().month();
    clock.day = now.date().day();
    clock.hour = now.time().hour();
    clock.minute = now.time().minute();
    clock.second = now.time().second();
    return ToQ(compose::ComposeOrderTelegram(fields, clock));
}

bool Engine::SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                               compose::CheckChoice check) {
    return SendUdpMessage(OrderTelegramNow(fields), target, check);
}

}  // namespace engine
