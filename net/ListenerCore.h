#pragma once

// What the UDP and TCP listeners share: bindings, the sockets and threads of
// a running start, the start that undoes itself, and the stop.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/Delivery.h"
#include "net/Host.h"
#include "net/Socket.h"

namespace net {

struct Binding {
    int family;
    std::uint16_t port;
};

// IPv4, and IPv6 where the host has it, on port.
std::vector<Binding> DefaultBindings(std::uint16_t port);

// A listening socket of the binding, bound to its family's any-address;
// BindError on any refusal.
Socket OpenListening(const Binding& binding, int type, bool reuseAddress);

// What the threads of one running listener share: the stop request, which
// wakes every wait at once through an event, and the count of live threads,
// which the stopping thread waits on.
class Session {
  public:
    explicit Session(Delivery& delivery);
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int StopEvent() const { return stopEvent_.get(); }
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }
    void RequestStop();

    // After the stop request: wakes threads that the stop event does not reach.
    virtual void EndAll() {}
    // After every thread has ended: reaps threads that nobody else joins.
    virtual void ReapEnded() {}

    // Hand the messages over unless a stop has been requested.
    bool Deliver(ReceivedMessage message);
    bool DeliverAll(std::vector<ReceivedMessage>& messages);
    // Hands them over even during the stop, while the threads still run:
    // what the system had queued before it is logged.
    void DeliverAtStop(std::vector<ReceivedMessage>& messages);

    void ThreadStarting();
    // Once the count reaches zero the session may go at any moment.
    void ThreadEnded();
    void WaitForThreads();

    // Waits until fd is readable, the stop is requested or timeoutMs passes
    // (-1: no limit).
    void WaitReadable(int fd, int timeoutMs) const;

  private:
    Delivery& delivery_;
    Socket stopEvent_;
    std::atomic<bool> stopping_{false};
    std::mutex liveMutex_;
    std::condition_variable liveChanged_;
    std::size_t live_ = 0;
};

// The sockets and threads of one listener. A start binds every binding and
// starts one thread per socket, or undoes all of it; a stop ends the threads
// first, then closes the sockets.
class ListenerCore {
  public:
    // Opens and prepares the socket of one binding; throws BindError on refusal.
    using Open = std::function<Socket(const Binding&)>;
    // The body of the thread that serves one open socket.
    using Serve = std::function<void(Session&, int fd)>;

    ~ListenerCore();

    bool Active() const { return active_; }
    const std::vector<Socket>& Sockets() const { return sockets_; }
    Session* CurrentSession() const { return session_.get(); }
    void ClearBindings() { bindings_.clear(); }

    // Binds every binding (the defaults for port when there are none) and
    // starts one thread per socket. On any failure whatever this start opened
    // is closed and its threads are ended before the failure propagates.
    void Start(std::uint16_t port, std::unique_ptr<Session> session, const Open& open,
               const Serve& serve);
    // Clears the flag first, so that a handler run during the wait sees the
    // listener inactive and a nested Stop returns at once.
    void Stop();

    std::vector<std::uint16_t> BoundPorts() const;
    std::vector<Address> BoundAddresses() const;

  private:
    static void Finish(Session& session, std::vector<std::thread>& threads,
                       std::vector<Socket>& sockets);

    std::vector<Binding> bindings_;
    std::vector<Socket> sockets_;
    std::unique_ptr<Session> session_;
    std::vector<std::thread> threads_;
    bool active_ = false;
};

}  // namespace net
