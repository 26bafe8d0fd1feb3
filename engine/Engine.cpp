// What the window and the command line share, behind one small facade.
#include "engine/Engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>

#include "engine/Utf16.h"
#include "net/Error.h"
#include "net/IntText.h"

namespace engine {

Engine::Engine(LogObserver& face)
    : log_(face, Now),
      responder_(log_),
      udp_(delivery_),
      tcp_(delivery_),
      sender_(log_, Resolver),
      udpSender_(log_, Resolver) {
    Resolver = [](const std::string& name) { return net::SystemResolve(name); };
    SetReceiveFilter(nullptr);
}

void Engine::SetReceiveFilter(std::function<bool(const net::ReceivedMessage&)> filter) {
    delivery_.SetBurstHandler([this, filter](std::vector<net::ReceivedMessage>& messages) {
        responder_.HandleAll(messages, filter);
    });
    if (!filter) {
        delivery_.SetHandler([this](net::ReceivedMessage& message) { responder_.Handle(message); });
        return;
    }
    delivery_.SetHandler([this, filter = std::move(filter)](net::ReceivedMessage& message) {
        if (filter(message)) responder_.Handle(message);
    });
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

namespace {

// A port that is free for TCP on IPv4 now (0 when none could be had). The
// system picks each socket's port anew when bound to 0; the four sockets
// share one when all are bound to a port picked once.
std::uint16_t PickFreePort() {
    net::Socket probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe) return 0;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return 0;
    return net::LocalOf(probe.get()).Port();
}

}  // namespace

void Engine::StartListeners(const QString& portText) {
    const std::uint16_t port = net::PortFromText(ToU16(portText));
    if (port != 0) {
        StartListenersOn(port);
        return;
    }
    // Another program may take the picked port first: a few tries, then the
    // last refusal is said.
    constexpr int kTries = 8;
    for (int attempt = 1;; ++attempt) {
        const std::uint16_t picked = PickFreePort();
        try {
            StartListenersOn(picked);
            return;
        } catch (...) {
            if (attempt >= kTries) throw;
        }
        // Only what this start opened: the sends waiting stay.
        CloseListeningSockets();
    }
}

void Engine::StartListenersOn(std::uint16_t port) {
    udp_.SetDefaultPort(port);
    tcp_.SetDefaultPort(port);
    udp_.Start();
    sender_.SetListeningSockets(udp_.SocketOf(AF_INET), udp_.SocketOf(AF_INET6));
    udpSender_.SetListeningSockets(udp_.SocketOf(AF_INET), udp_.SocketOf(AF_INET6));
    groups_.SetSockets(udp_.SocketOf(AF_INET), udp_.SocketOf(AF_INET6));
    responder_.Start(udp_.BoundPorts());
    tcp_.Start();
    std::vector<ListeningPort> ports;
    for (const net::Address& local : udp_.BoundAddresses())
        ports.push_back({Proto::Udp, local.Family() == AF_INET6, local.Port()});
    for (const net::Address& local : tcp_.BoundAddresses())
        ports.push_back({Proto::Tcp, local.Family() == AF_INET6, local.Port()});
    log_.Listening(std::move(ports));
}

void Engine::StopListeners() {
    // Disconnect (or closing) ends a send under way; a Connect click, which
    // stops nothing, leaves the sends alone.
    if (udp_.Active() || tcp_.Active()) CancelSends();
    CloseListeningSockets();
}

void Engine::CloseListeningSockets() {
    // Waits for a datagram going out from a socket about to close.
    sender_.SetListeningSockets(-1, -1);
    udpSender_.SetListeningSockets(-1, -1);
    groups_.LeaveAll();
    groups_.SetSockets(-1, -1);
    // Delayed replies go out from the sockets about to close.
    responder_.Stop();
    udp_.Stop();
    udp_.ClearBindings();
    tcp_.Stop();
    tcp_.ClearBindings();
}

void Engine::ReportPortUnreachable() {
    const int one = 1;
    if (const int fd = udp_.SocketOf(AF_INET); fd >= 0)
        ::setsockopt(fd, SOL_IP, IP_RECVERR, &one, sizeof one);
    if (const int fd = udp_.SocketOf(AF_INET6); fd >= 0)
        ::setsockopt(fd, SOL_IPV6, IPV6_RECVERR, &one, sizeof one);
}

bool Engine::SendTcpLineReadingReplies(Sender& sender, const QString& text,
                                       const SendTarget& target, compose::CheckChoice check,
                                       SendOptions options, std::chrono::milliseconds wait) {
    options.keepOpen = true;
    if (!sender.SendTcp(text, target, check, options)) return false;
    try {
        // The peer sees the end of the stream, as after a close, and may answer.
        sender.ShutdownTcpSend();
        sender.ReadTcpReplies(std::chrono::steady_clock::now() + wait, [] { return false; });
    } catch (...) {
        // A cancel ends the wait for answers; the line went out all the same.
        sender.CloseTcp();
        throw;
    }
    sender.CloseTcp();
    return true;
}

void Engine::PostSend(SendKind kind, std::function<void(Sender&)> job, std::string note) {
    Sender& sender = kind == SendKind::Udp ? udpSender_ : sender_;
    SendQueue& queue = kind == SendKind::Udp ? udpSends_ : sends_;
    queue.Post(
        [&sender, job = std::move(job)] {
            // A cancel meant for an earlier send does not reach this one.
            sender.ClearCancel();
            job(sender);
        },
        std::move(note));
}

void Engine::PostSend(std::function<void()> job) {
    PostSend(SendKind::Tcp, [job = std::move(job)](Sender&) { job(); });
}

void Engine::CancelSends(const QString& reason) {
    std::vector<std::string> dropped = udpSends_.Cancel([this] { udpSender_.Cancel(); });
    std::vector<std::string> droppedTcp = sends_.Cancel([this] { sender_.Cancel(); });
    dropped.insert(dropped.end(), droppedTcp.begin(), droppedTcp.end());
    // The kept connection goes too, once the send under way (cancelled, so
    // soon over) can no longer open it anew.
    sends_.WaitIdle(std::chrono::seconds(1));
    kept_.Close();
    for (const std::string& note : dropped)
        if (!note.empty())
            log_.Note(NoteKind::SendDropped, {ToU16(reason), ToU16(QString::fromStdString(note))});
}

bool Engine::WaitForSends(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!udpSends_.WaitIdle(bound)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return sends_.WaitIdle(std::max(left, std::chrono::milliseconds(0)));
}

QString Engine::OrderTelegramNow(const compose::OrderFields& fields) const {
    const QDateTime now = log_.CurrentDateTime();
    compose::LocalDateTime clock;
    clock.year = now.date().year();
    clock.month = now.date().month();
    clock.day = now.date().day();
    clock.hour = now.time().hour();
    clock.minute = now.time().minute();
    clock.second = now.time().second();
    return ToQ(compose::ComposeOrderTelegram(fields, clock));
}

}  // namespace engine
