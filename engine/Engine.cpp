// What the window and the command line share, behind one small facade.
#include "engine/Engine.h"

#include <netinet/in.h>

#include <utility>

#include "engine/Utf16.h"
#include "net/IntText.h"

namespace engine {

Engine::Engine(LogSink& sink)
    : log_(sink, Now), responder_(log_), udp_(delivery_), tcp_(delivery_), sender_(log_, Resolver) {
    Resolver = [](const std::string& name) { return net::SystemResolve(name); };
    delivery_.SetHandler(
        [this](const net::ReceivedMessage& message) { responder_.Handle(message); });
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

void Engine::StartListeners(const QString& portText) {
    const std::uint16_t port = net::PortFromText(ToU16(portText));
    udp_.SetDefaultPort(port);
    tcp_.SetDefaultPort(port);
    udp_.Start();
    sender_.SetListeningSockets(udp_.SocketOf(AF_INET), udp_.SocketOf(AF_INET6));
    responder_.Start(udp_.BoundPorts());
    tcp_.Start();
    std::vector<std::uint16_t> ports = udp_.BoundPorts();
    const std::vector<std::uint16_t> tcpPorts = tcp_.BoundPorts();
    ports.insert(ports.end(), tcpPorts.begin(), tcpPorts.end());
    log_.Listening(ports);
}

void Engine::StopListeners() {
    // Disconnect (or closing) ends a send under way; a Connect click, which
    // stops nothing, leaves the sends alone.
    if (udp_.Active() || tcp_.Active()) CancelSends();
    // Waits for a datagram going out from a socket about to close.
    sender_.SetListeningSockets(-1, -1);
    // Delayed replies go out from the sockets about to close.
    responder_.Stop();
    udp_.Stop();
    udp_.ClearBindings();
    tcp_.Stop();
    tcp_.ClearBindings();
}

void Engine::PostSend(std::function<void()> job) {
    sends_.Post([this, job = std::move(job)] {
        // A cancel meant for an earlier send does not reach this one.
        sender_.ClearCancel();
        job();
    });
}

void Engine::CancelSends() {
    sends_.Cancel([this] { sender_.Cancel(); });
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
