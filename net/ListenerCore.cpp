// What the UDP and TCP listeners share: bindings, the sockets and threads of
// a running start, the start that undoes itself, and the stop.
#include "net/ListenerCore.h"

#include <poll.h>

#include <utility>

#include "net/Bind.h"
#include "net/Error.h"
#include "net/Host.h"
#include "net/Listeners.h"
#include "net/Wait.h"

namespace net {

std::vector<Binding> DefaultBindings(std::uint16_t port) {
    std::vector<Binding> bindings{{AF_INET, port}};
    if (HostSupportsIpv6()) bindings.push_back({AF_INET6, port});
    return bindings;
}

Socket OpenListening(const Binding& binding, int type, bool reuseAddress) {
    try {
        return OpenBound(binding.family, type, binding.port, {reuseAddress, true});
    } catch (const SocketError& failure) {
        throw BindError(failure.code());
    }
}

Session::Session(Delivery& delivery) : delivery_(delivery), stopEvent_(MakeEvent()) {}

void Session::RequestStop() {
    stopping_.store(true, std::memory_order_release);
    // Never read back, so it stays readable for every wait from now on.
    RaiseEvent(stopEvent_.get());
}

bool Session::Deliver(ReceivedMessage message) {
    if (Stopping()) return false;
    delivery_.Deliver(std::move(message));
    return true;
}

bool Session::DeliverAll(std::vector<ReceivedMessage>& messages) {
    if (Stopping()) return false;
    delivery_.DeliverAll(messages);
    return true;
}

void Session::DeliverAtStop(std::vector<ReceivedMessage>& messages) {
    delivery_.DeliverAll(messages);
}

void Session::ThreadStarting() {
    std::lock_guard lock(liveMutex_);
    ++live_;
}

void Session::ThreadEnded() {
    // Notified under the lock: the waiter cannot return, and the session
    // cannot go, before this thread is done with it.
    std::lock_guard lock(liveMutex_);
    --live_;
    liveChanged_.notify_all();
}

void Session::WaitForThreads() {
    std::unique_lock lock(liveMutex_);
    liveChanged_.wait(lock, [this] { return live_ == 0; });
}

void Session::WaitReadable(int fd, int timeoutMs) const {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeoutMs >= 0)
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    try {
        WaitFor(fd, POLLIN, CancelSet{StopEvent()}, deadline);
    } catch (const Cancelled&) {
        // The stop: the caller looks at Stopping().
    }
}

Listener::Listener(Delivery& delivery)
    : delivery_(delivery), core_(std::make_unique<ListenerCore>()) {}

Listener::~Listener() = default;

bool Listener::Active() const {
    return core_->Active();
}

void Listener::Stop() {
    core_->Stop();
}

void Listener::ClearBindings() {
    core_->ClearBindings();
}

std::vector<std::uint16_t> Listener::BoundPorts() const {
    return core_->BoundPorts();
}

std::vector<Address> Listener::BoundAddresses() const {
    return core_->BoundAddresses();
}

ListenerCore::~ListenerCore() {
    try {
        Stop();
    } catch (...) {
    }
}

void ListenerCore::Start(std::uint16_t port, std::unique_ptr<Session> session, const Open& open,
                         const Serve& serve) {
    if (active_) return;
    if (bindings_.empty()) bindings_ = DefaultBindings(port);

    std::vector<Socket> sockets;
    for (Binding binding : bindings_) {
        // Port 0: the system picks a port for the first socket; the rest take
        // the same, so that one number reaches all of them.
        if (binding.port == 0 && !sockets.empty())
            binding.port = LocalOf(sockets.front().get()).Port();
        sockets.push_back(open(binding));
    }

    std::vector<std::thread> threads;
    try {
        for (const Socket& socket : sockets) {
            session->ThreadStarting();
            try {
                threads.emplace_back([s = session.get(), fd = socket.get(), serve] {
                    try {
                        serve(*s, fd);
                    } catch (...) {
                        // Out of memory: this socket stops being served.
                    }
                    s->ThreadEnded();
                });
            } catch (...) {
                session->ThreadEnded();
                throw;
            }
        }
    } catch (...) {
        Finish(*session, threads, sockets);
        throw Failure(u"Empfangs-Thread konnte nicht gestartet werden.");
    }

    sockets_ = std::move(sockets);
    threads_ = std::move(threads);
    session_ = std::move(session);
    active_ = true;
}

void ListenerCore::Stop() {
    if (!active_) return;
    active_ = false;
    Finish(*session_, threads_, sockets_);
    session_.reset();
}

std::vector<std::uint16_t> ListenerCore::BoundPorts() const {
    std::vector<std::uint16_t> ports;
    for (const Socket& socket : sockets_) ports.push_back(LocalOf(socket.get()).Port());
    return ports;
}

std::vector<Address> ListenerCore::BoundAddresses() const {
    std::vector<Address> addresses;
    for (const Socket& socket : sockets_) addresses.push_back(LocalOf(socket.get()));
    return addresses;
}

// Ends every thread of a session and closes its sockets. The sockets' own
// threads end first and their sockets close before anything else: a client
// that connects during the stop is refused rather than accepted and then reset.
void ListenerCore::Finish(Session& session, std::vector<std::thread>& threads,
                          std::vector<Socket>& sockets) {
    session.RequestStop();
    for (std::thread& t : threads) t.join();
    threads.clear();
    sockets.clear();
    session.EndAll();
    session.WaitForThreads();
    session.ReapEnded();
}

}  // namespace net
