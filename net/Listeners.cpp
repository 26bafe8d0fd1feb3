#include "net/Listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "net/Error.h"
#include "net/LineReader.h"

namespace net {

namespace {

// Stack of a connection thread: it only reads, decodes and waits, and a
// thousand idle connections should not each pin the default 8 MiB reservation.
constexpr std::size_t kConnectionStack = 128 * 1024;
// Pause before accepting again when the process or system is out of descriptors.
constexpr int kAcceptBackoffMs = 100;
constexpr int kUdpPollMs = 1000;
constexpr int kUdpReceiveQueueBytes = 8 * 1024 * 1024;

// One descriptor, one owner; closed when the owner goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { Reset(); }
    int get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Binding {
    int family;
    std::uint16_t port;
};

std::vector<Binding> DefaultBindings(std::uint16_t port) {
    std::vector<Binding> bindings{{AF_INET, port}};
    if (HostSupportsIpv6()) bindings.push_back({AF_INET6, port});
    return bindings;
}

// A socket of the binding's family bound to its any-address; BindError on any refusal.
Fd OpenBound(const Binding& binding, int type, bool reuseAddress) {
    Fd fd(::socket(binding.family, type | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw BindError();
    int one = 1;
    if (binding.family == AF_INET6 &&
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
        throw BindError();
    }
    if (reuseAddress && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        throw BindError();
    }
    sockaddr_storage address{};
    socklen_t length;
    if (binding.family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(binding.port);
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(binding.port);
        length = sizeof(sockaddr_in);
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) throw BindError();
    return fd;
}

std::uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

[[noreturn]] void ThrowThreadFailure() {
    throw Failure(u"Empfangs-Thread konnte nicht gestartet werden.");
}

// What the threads of one running listener share: the stop request, which
// wakes every poll at once through an eventfd, and the count of live threads,
// which the stopping UI thread waits on while it keeps serving handoffs.
class Session {
  public:
    explicit Session(Delivery& channel) : channel_(channel) {
        stopEvent_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (stopEvent_.get() < 0) ThrowErrno(errno);
    }

    int StopEvent() const { return stopEvent_.get(); }
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

    void RequestStop() {
        stopping_.store(true, std::memory_order_release);
        std::uint64_t one = 1;
        // Never read back, so it stays readable for every poll from now on.
        [[maybe_unused]] ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    }

    // Hands the message over unless a stop has been requested.
    bool Deliver(ReceivedMessage message) {
        if (Stopping()) return false;
        channel_.Deliver(std::move(message));
        return true;
    }

    void ThreadStarting() { live_.fetch_add(1, std::memory_order_relaxed); }
    void ThreadEnded() {
        // Once the count reaches zero the session may go at any moment.
        Delivery& channel = channel_;
        live_.fetch_sub(1, std::memory_order_acq_rel);
        channel.Notify();
    }

    // Serves handoffs until every thread has ended; a handler failure is kept
    // and rethrown only then, so no thread is left behind.
    std::exception_ptr WaitForThreads() {
        std::exception_ptr failure;
        for (;;) {
            try {
                channel_.ServeUntil([this] { return live_.load(std::memory_order_acquire) == 0; });
                return failure;
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
    }

  private:
    Delivery& channel_;
    Fd stopEvent_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> live_{0};
};

// Waits until fd is readable or the stop is requested, at most timeoutMs (-1: no limit).
void WaitReadable(const Session& session, int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {session.StopEvent(), POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
}

void ReceiveDatagrams(Session& session, int fd) {
    std::vector<char> buffer(UdpListener::kBufferSize);
    while (!session.Stopping()) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC reports the datagram's full size, so an oversized one is
        // recognised and dropped whole rather than logged cut short.
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) WaitReadable(session, fd, kUdpPollMs);
            continue;
        }
        if (n == 0 || static_cast<std::size_t>(n) > buffer.size()) continue;
        ReceivedMessage message;
        message.kind = ReceivedMessage::Kind::Udp;
        message.peer = PeerAddressText(from);
        message.datagram.assign(buffer.data(), static_cast<std::size_t>(n));
        session.Deliver(std::move(message));
    }
}

}  // namespace

bool HostSupportsIpv6() {
    Fd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return probe.get() >= 0;
}

std::u16string PeerAddressText(const sockaddr_storage& address) {
    char text[64] = {};
    if (address.ss_family == AF_INET) {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto& bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
        int used = 0;
        for (int group = 0; group < 8; ++group) {
            unsigned value = (bytes[2 * group] << 8) | bytes[2 * group + 1];
            used += std::snprintf(text + used, sizeof text - used, group ? ":%X" : "%X", value);
        }
    }
    return std::u16string(text, text + std::strlen(text));
}

// ---------------------------------------------------------------------------

struct UdpListener::Impl {
    std::vector<Binding> bindings;
    std::vector<Fd> sockets;
    std::unique_ptr<Session> session;
    std::vector<std::thread> threads;
};

UdpListener::UdpListener(Delivery& channel) : impl_(std::make_unique<Impl>()), channel_(channel) {}

UdpListener::~UdpListener() {
    try {
        Stop();
    } catch (...) {
    }
}

void UdpListener::SetBroadcastEnabled(bool enabled) {
    broadcast_ = enabled;
    int value = enabled ? 1 : 0;
    for (const Fd& fd : impl_->sockets) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    }
}

void UdpListener::Start() {
    if (active_) return;
    if (impl_->bindings.empty()) impl_->bindings = DefaultBindings(defaultPort_);

    auto session = std::make_unique<Session>(channel_);
    std::vector<Fd> sockets;
    for (const Binding& binding : impl_->bindings) {
        sockets.push_back(OpenBound(binding, SOCK_DGRAM, false));
        int off = 0;
        ::setsockopt(sockets.back().get(), SOL_SOCKET, SO_BROADCAST, &off, sizeof off);
        // Datagrams wait in the kernel while the window logs; a deeper queue
        // rides out a repaint under a flood. The kernel caps the request at
        // its configured maximum, and a refusal just keeps the default.
        int queue = kUdpReceiveQueueBytes;
        ::setsockopt(sockets.back().get(), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    if (broadcast_) {
        int on = 1;
        for (const Fd& fd : sockets) {
            ::setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        }
    }

    std::vector<std::thread> threads;
    try {
        for (const Fd& fd : sockets) {
            session->ThreadStarting();
            try {
                threads.emplace_back([s = session.get(), fd = fd.get()] {
                    try {
                        ReceiveDatagrams(*s, fd);
                    } catch (...) {
                        // Out of memory for one datagram: this socket stops receiving.
                    }
                    s->ThreadEnded();
                });
            } catch (...) {
                session->ThreadEnded();
                throw;
            }
        }
    } catch (...) {
        session->RequestStop();
        std::exception_ptr failure = session->WaitForThreads();
        for (std::thread& t : threads) t.join();
        if (failure) std::rethrow_exception(failure);
        ThrowThreadFailure();
    }

    impl_->sockets = std::move(sockets);
    impl_->threads = std::move(threads);
    impl_->session = std::move(session);
    active_ = true;
}

void UdpListener::Stop() {
    if (!active_) return;
    impl_->session->RequestStop();
    std::exception_ptr failure = impl_->session->WaitForThreads();
    for (std::thread& t : impl_->threads) t.join();
    impl_->threads.clear();
    impl_->sockets.clear();
    impl_->session.reset();
    active_ = false;
    if (failure) std::rethrow_exception(failure);
}

void UdpListener::ClearBindings() {
    impl_->bindings.clear();
}

std::vector<std::uint16_t> UdpListener::BoundPorts() const {
    std::vector<std::uint16_t> ports;
    for (const Fd& fd : impl_->sockets) ports.push_back(LocalPort(fd.get()));
    return ports;
}

std::vector<bool> UdpListener::SocketBroadcastStates() const {
    std::vector<bool> states;
    for (const Fd& fd : impl_->sockets) {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &value, &length);
        states.push_back(value != 0);
    }
    return states;
}

// ---------------------------------------------------------------------------

namespace {

class TcpSession;

struct Connection {
    int fd;
    std::u16string peer;
    TcpSession* session;
};

class TcpSession : public Session {
  public:
    TcpSession(Delivery& channel, std::size_t maxConnections)
        : Session(channel), maxConnections_(maxConnections) {}

    // Takes the accepted socket; closes it at once when stopping or at the cap.
    void StartConnection(Fd fd, std::u16string peer) {
        auto connection = std::make_unique<Connection>(Connection{fd.get(), std::move(peer), this});
        {
            std::lock_guard lock(mutex_);
            if (closing_ || open_.size() >= maxConnections_) return;
            open_.insert(connection.get());
            ThreadStarting();
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kConnectionStack);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, &TcpSession::ConnectionMain, connection.get());
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // No thread for it: drop the connection as if the accept had failed.
            {
                std::lock_guard lock(mutex_);
                open_.erase(connection.get());
            }
            ThreadEnded();
            return;
        }
        fd.Release();  // the connection thread closes it
        connection.release();
    }

    // Ends every connection: the peer sees the end of the stream, and a thread
    // blocked in recv wakes up. The owning threads close the descriptors, which
    // stay valid here because a thread leaves the set before it closes.
    void CloseConnections() {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (Connection* connection : open_) ::shutdown(connection->fd, SHUT_RDWR);
    }

    // After every thread has ended: reap the last connection thread.
    void JoinLastEnded() {
        if (lastEnded_) pthread_join(*lastEnded_, nullptr);
        lastEnded_.reset();
    }

    std::size_t OpenConnections() const {
        std::lock_guard lock(mutex_);
        return open_.size();
    }

  private:
    static void* ConnectionMain(void* argument) {
        std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
        TcpSession& session = *connection->session;
        try {
            session.ReadLines(connection->fd, connection->peer);
        } catch (...) {
            // Out of memory for a line: the connection ends like any failed read.
        }
        // Each ending thread joins the one that ended before it, so finished
        // threads never pile up and Stop has only the last one to reap.
        std::optional<pthread_t> previous;
        {
            std::lock_guard lock(session.mutex_);
            session.open_.erase(connection.get());
            previous = std::exchange(session.lastEnded_, pthread_self());
        }
        ::close(connection->fd);
        connection.reset();
        if (previous) pthread_join(*previous, nullptr);
        session.ThreadEnded();
        return nullptr;
    }

    void ReadLines(int fd, const std::u16string& peer) {
        LineReader reader;
        std::u16string line;
        for (;;) {
            LineReader::Result result;
            while ((result = reader.Next(line)) == LineReader::Result::Line) {
                ReceivedMessage message;
                message.kind = ReceivedMessage::Kind::Tcp;
                message.peer = peer;
                message.line = std::move(line);
                if (!Deliver(std::move(message))) return;
            }
            if (result == LineReader::Result::TooLong) return;
            std::span<char> space = reader.WritableSpace();
            ssize_t n = ::recv(fd, space.data(), space.size(), 0);
            if (n > 0) {
                reader.Commit(static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Closed, reset or stopped: an unfinished line is never handed on.
                return;
            }
        }
    }

    mutable std::mutex mutex_;
    std::unordered_set<Connection*> open_;
    bool closing_ = false;
    std::optional<pthread_t> lastEnded_;
    std::size_t maxConnections_;
};

bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void AcceptConnections(TcpSession& session, int listening) {
    while (!session.Stopping()) {
        WaitReadable(session, listening, -1);
        // Take every connection that is waiting: the accept queue is short,
        // and a connection refused for lack of room costs its peer a second.
        while (!session.Stopping()) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            int fd =
                ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // A failed accept is dropped; without descriptors the pending
                // connection stays queued, so wait a little instead of spinning.
                if (OutOfDescriptors(errno)) {
                    pollfd stop{session.StopEvent(), POLLIN, 0};
                    ::poll(&stop, 1, kAcceptBackoffMs);
                }
                break;
            }
            Fd accepted(fd);
            try {
                session.StartConnection(std::move(accepted), PeerAddressText(peer));
            } catch (...) {
                // Out of memory for this connection: it is dropped like a failed accept.
            }
        }
    }
}

}  // namespace

struct TcpListener::Impl {
    std::vector<Binding> bindings;
    std::vector<Fd> sockets;
    std::unique_ptr<TcpSession> session;
    std::vector<std::thread> threads;
};

TcpListener::TcpListener(Delivery& channel) : impl_(std::make_unique<Impl>()), channel_(channel) {}

TcpListener::~TcpListener() {
    try {
        Stop();
    } catch (...) {
    }
}

void TcpListener::Start() {
    if (active_) return;
    if (impl_->bindings.empty()) impl_->bindings = DefaultBindings(defaultPort_);

    auto session = std::make_unique<TcpSession>(channel_, maxConnections_);
    std::vector<Fd> sockets;
    for (const Binding& binding : impl_->bindings) {
        // Address reuse lets a restart bind while old connections linger in
        // TIME_WAIT; Linux still refuses a port that another socket listens on.
        sockets.push_back(OpenBound(binding, SOCK_STREAM, true));
        int fd = sockets.back().get();
        if (::listen(fd, kBacklog) != 0) throw BindError();
        // Non-blocking so that a connection gone between poll and accept
        // cannot block the accept thread past a stop request.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    std::vector<std::thread> threads;
    try {
        for (const Fd& fd : sockets) {
            session->ThreadStarting();
            try {
                threads.emplace_back([s = session.get(), fd = fd.get()] {
                    AcceptConnections(*s, fd);
                    s->ThreadEnded();
                });
            } catch (...) {
                session->ThreadEnded();
                throw;
            }
        }
    } catch (...) {
        session->RequestStop();
        session->CloseConnections();
        std::exception_ptr failure = session->WaitForThreads();
        for (std::thread& t : threads) t.join();
        session->JoinLastEnded();
        if (failure) std::rethrow_exception(failure);
        ThrowThreadFailure();
    }

    impl_->sockets = std::move(sockets);
    impl_->threads = std::move(threads);
    impl_->session = std::move(session);
    active_ = true;
}

void TcpListener::Stop() {
    if (!active_) return;
    active_ = false;
    TcpSession& session = *impl_->session;
    session.RequestStop();
    session.CloseConnections();
    std::exception_ptr failure = session.WaitForThreads();
    for (std::thread& t : impl_->threads) t.join();
    session.JoinLastEnded();
    impl_->threads.clear();
    impl_->sockets.clear();
    impl_->session.reset();
    if (failure) std::rethrow_exception(failure);
}

void TcpListener::ClearBindings() {
    impl_->bindings.clear();
}

std::vector<std::uint16_t> TcpListener::BoundPorts() const {
    std::vector<std::uint16_t> ports;
    for (const Fd& fd : impl_->sockets) ports.push_back(LocalPort(fd.get()));
    return ports;
}

std::size_t TcpListener::OpenConnections() const {
    return impl_->session ? impl_->session->OpenConnections() : 0;
}

}  // namespace net
