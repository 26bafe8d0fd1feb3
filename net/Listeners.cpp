#include "net/Listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/Error.h"
#include "net/LineReader.h"
#include "net/Socket.h"

namespace net {

namespace {

// Stack of a connection thread: it only reads, decodes and waits, and a
// thousand idle connections should not each pin the default 8 MiB reservation.
constexpr std::size_t kConnectionStack = 128 * 1024;
// Pause before accepting again when the process or system is out of descriptors.
constexpr int kAcceptBackoffMs = 100;
constexpr int kUdpPollMs = 1000;
// Lost datagrams are reported at most this often while the loss goes on.
constexpr std::chrono::milliseconds kLossReportInterval{1000};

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
Socket OpenBound(const Binding& binding, int type, bool reuseAddress) {
    Socket fd(::socket(binding.family, type | SOCK_CLOEXEC, 0));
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
// which the stopping thread waits on while it keeps serving the delivery.
class Session {
  public:
    explicit Session(Delivery& delivery) : delivery_(delivery) {
        stopEvent_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!stopEvent_) ThrowErrno(errno);
    }
    virtual ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int StopEvent() const { return stopEvent_.get(); }
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

    void RequestStop() {
        stopping_.store(true, std::memory_order_release);
        std::uint64_t one = 1;
        // Never read back, so it stays readable for every poll from now on.
        [[maybe_unused]] ssize_t written = ::write(stopEvent_.get(), &one, sizeof one);
    }

    // After the stop request: wakes threads that the stop event does not reach.
    virtual void EndAll() {}
    // After every thread has ended: reaps threads that nobody else joins.
    virtual void ReapEnded() {}

    // Hands the message over unless a stop has been requested.
    bool Deliver(ReceivedMessage message) {
        if (Stopping()) return false;
        delivery_.Deliver(std::move(message));
        return true;
    }
    bool DeliverAll(std::vector<ReceivedMessage>& messages) {
        if (Stopping()) return false;
        delivery_.DeliverAll(messages);
        return true;
    }

    void ThreadStarting() { live_.fetch_add(1, std::memory_order_relaxed); }
    void ThreadEnded() {
        // Once the count reaches zero the session may go at any moment.
        Delivery& delivery = delivery_;
        live_.fetch_sub(1, std::memory_order_acq_rel);
        delivery.Notify();
    }

    // Serves the delivery until every thread has ended; a handler failure is
    // kept and rethrown only then, so no thread is left behind.
    std::exception_ptr WaitForThreads() {
        std::exception_ptr failure;
        for (;;) {
            try {
                delivery_.ServeUntil([this] { return live_.load(std::memory_order_acquire) == 0; });
                return failure;
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
    }

  private:
    Delivery& delivery_;
    Socket stopEvent_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> live_{0};
};

// The part both listeners share: their bindings, the sockets and threads of
// a running start, the start that undoes itself on any failure, and the stop.
class ListenerCore {
  public:
    // Opens and prepares the socket of one binding; throws BindError on refusal.
    using Open = std::function<Socket(const Binding&)>;
    // The body of the thread that serves one open socket.
    using Serve = std::function<void(Session&, int fd)>;

    ~ListenerCore() {
        try {
            Stop();
        } catch (...) {
        }
    }

    bool Active() const { return active_; }
    const std::vector<Socket>& Sockets() const { return sockets_; }
    Session* CurrentSession() const { return session_.get(); }
    void ClearBindings() { bindings_.clear(); }

    // Binds every binding (the defaults for port when there are none) and
    // starts one thread per socket. On any failure whatever this start opened
    // is closed and its threads are ended before the failure propagates.
    void Start(std::uint16_t port, std::unique_ptr<Session> session, const Open& open,
               const Serve& serve) {
        if (active_) return;
        if (bindings_.empty()) bindings_ = DefaultBindings(port);

        std::vector<Socket> sockets;
        for (const Binding& binding : bindings_) sockets.push_back(open(binding));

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
            std::exception_ptr failure = Finish(*session, threads, sockets);
            if (failure) std::rethrow_exception(failure);
            ThrowThreadFailure();
        }

        sockets_ = std::move(sockets);
        threads_ = std::move(threads);
        session_ = std::move(session);
        active_ = true;
    }

    // Clears the flag first, so that a handler run during the wait sees the
    // listener inactive and a nested Stop returns at once.
    void Stop() {
        if (!active_) return;
        active_ = false;
        std::exception_ptr failure = Finish(*session_, threads_, sockets_);
        session_.reset();
        if (failure) std::rethrow_exception(failure);
    }

    std::vector<std::uint16_t> BoundPorts() const {
        std::vector<std::uint16_t> ports;
        for (const Socket& socket : sockets_) ports.push_back(LocalPort(socket.get()));
        return ports;
    }

  private:
    // Ends every thread of a session and closes its sockets; returns the first
    // handler failure met. The sockets' own threads end first and their
    // sockets close before anything else: a client that connects during the
    // stop is refused rather than accepted and then reset.
    static std::exception_ptr Finish(Session& session, std::vector<std::thread>& threads,
                                     std::vector<Socket>& sockets) {
        session.RequestStop();
        for (std::thread& t : threads) t.join();
        threads.clear();
        sockets.clear();
        session.EndAll();
        std::exception_ptr failure = session.WaitForThreads();
        session.ReapEnded();
        return failure;
    }

    std::vector<Binding> bindings_;
    std::vector<Socket> sockets_;
    std::unique_ptr<Session> session_;
    std::vector<std::thread> threads_;
    bool active_ = false;
};

// Waits until fd is readable or the stop is requested, at most timeoutMs (-1: no limit).
void WaitReadable(const Session& session, int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {session.StopEvent(), POLLIN, 0}};
    ::poll(fds, 2, timeoutMs);
}

// Datagrams the system has dropped on this socket for a full receive queue,
// counted since the socket was opened; nullopt where the system cannot say.
std::optional<std::uint32_t> DropsNow(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length < sizeof(std::uint32_t) * (SK_MEMINFO_DROPS + 1)) {
        return std::nullopt;
    }
    return info[SK_MEMINFO_DROPS];
}

// Reports drops at most once per interval, each report with the number lost
// since the one before. The kernel's counter is 32 bits and wraps.
class LossReporter {
  public:
    using Clock = std::chrono::steady_clock;

    // The counter as seen now (with a datagram, or polled).
    void Saw(std::uint32_t drops) {
        const std::uint32_t fresh = drops - seen_;
        seen_ = drops;
        unreported_ += fresh;
    }
    // A loss waits to be reported and its time has come.
    bool Due() const {
        return unreported_ != 0 && (!reported_ || Clock::now() - *reported_ >= kLossReportInterval);
    }
    // Hands on the loss when one is due; returns how long until the next look
    // is needed (at most the poll interval).
    int Report(Session& session, std::uint16_t localPort, int pollMs) {
        if (unreported_ == 0) return pollMs;
        const auto now = Clock::now();
        if (reported_ && now - *reported_ < kLossReportInterval) {
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                *reported_ + kLossReportInterval - now);
            return std::clamp(static_cast<int>(wait.count()) + 1, 1, pollMs);
        }
        ReceivedMessage message;
        message.kind = ReceivedMessage::Kind::Lost;
        message.localPort = localPort;
        message.lost = unreported_;
        if (!session.Deliver(std::move(message))) return pollMs;
        unreported_ = 0;
        reported_ = now;
        return pollMs;
    }

  private:
    std::uint32_t seen_ = 0;
    std::uint64_t unreported_ = 0;
    std::optional<Clock::time_point> reported_;
};

// Datagrams taken with one system call while a burst waits in the queue: on a
// busy machine the call itself costs more than logging what it brings.
constexpr unsigned kDatagramBatch = 32;

// The sender's address as text, made once for a run of datagrams from the
// same sender (the port does not appear in it).
class PeerTextCache {
  public:
    const std::u16string& Text(const sockaddr_storage& from) {
        if (!valid_ || !SameAddress(from, last_)) {
            text_ = PeerAddressText(from);
            last_ = from;
            valid_ = true;
        }
        return text_;
    }

  private:
    static bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
        if (a.ss_family != b.ss_family) return false;
        if (a.ss_family == AF_INET)
            return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
                   reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
        if (a.ss_family == AF_INET6)
            return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                               &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr,
                               sizeof(in6_addr)) == 0;
        return false;
    }

    bool valid_ = false;
    sockaddr_storage last_{};
    std::u16string text_;
};

void ReceiveDatagrams(Session& session, int fd) {
    constexpr std::size_t kBuffer = UdpListener::kBufferSize;
    struct Slot {
        sockaddr_storage from;
        iovec io;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    };
    std::vector<char> buffers(kDatagramBatch * kBuffer);
    std::vector<Slot> slots(kDatagramBatch);
    std::vector<mmsghdr> headers(kDatagramBatch);
    std::vector<ReceivedMessage> batch;
    batch.reserve(kDatagramBatch);
    const std::uint16_t localPort = LocalPort(fd);
    PeerTextCache peers;
    LossReporter loss;
    if (auto drops = DropsNow(fd)) loss.Saw(*drops);
    int nextLookMs = kUdpPollMs;
    // Headers the last call filled in and that need setting up again.
    unsigned used = kDatagramBatch;
    while (!session.Stopping()) {
        for (unsigned i = 0; i < used; ++i) {
            Slot& slot = slots[i];
            slot.io = {buffers.data() + i * kBuffer, kBuffer};
            msghdr& header = headers[i].msg_hdr;
            header = msghdr{};
            header.msg_name = &slot.from;
            header.msg_namelen = sizeof slot.from;
            header.msg_iov = &slot.io;
            header.msg_iovlen = 1;
            header.msg_control = slot.control;
            header.msg_controllen = sizeof slot.control;
            headers[i].msg_len = 0;
        }
        // MSG_TRUNC reports each datagram's full size, so an oversized one is
        // recognised and dropped whole rather than logged cut short.
        const int count =
            ::recvmmsg(fd, headers.data(), kDatagramBatch, MSG_TRUNC | MSG_DONTWAIT, nullptr);
        used = count < 0 ? 0 : static_cast<unsigned>(count);
        if (count < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The queue is empty: whatever was dropped is counted by now.
                if (auto drops = DropsNow(fd)) loss.Saw(*drops);
                nextLookMs = loss.Report(session, localPort, kUdpPollMs);
                WaitReadable(session, fd, nextLookMs);
            }
            continue;
        }
        for (int i = 0; i < count; ++i) {
            msghdr& header = headers[i].msg_hdr;
            // The drop counter as it stood when this datagram was queued: a
            // loss is logged before the datagrams that came after it.
            for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    std::uint32_t drops;
                    std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                    loss.Saw(drops);
                }
            }
            if (loss.Due()) {
                if (!batch.empty() && !session.DeliverAll(batch)) return;
                batch.clear();
                loss.Report(session, localPort, kUdpPollMs);
            }
            const std::size_t n = headers[i].msg_len;
            if (n == 0 || n > kBuffer) continue;
            const Slot& slot = slots[static_cast<std::size_t>(i)];
            ReceivedMessage message;
            message.kind = ReceivedMessage::Kind::Udp;
            message.peer = peers.Text(slot.from);
            message.from = slot.from;
            message.localPort = localPort;
            message.datagram.assign(static_cast<const char*>(slot.io.iov_base), n);
            batch.push_back(std::move(message));
        }
        if (!batch.empty() && !session.DeliverAll(batch)) return;
        batch.clear();
    }
}

}  // namespace

bool HostSupportsIpv6() {
    Socket probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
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
    explicit Impl(Delivery& to) : delivery(to) {}
    Delivery& delivery;
    ListenerCore core;
};

UdpListener::UdpListener(Delivery& delivery) : impl_(std::make_unique<Impl>(delivery)) {}

UdpListener::~UdpListener() = default;

bool UdpListener::Active() const {
    return impl_->core.Active();
}

void UdpListener::SetBroadcastEnabled(bool enabled) {
    broadcast_ = enabled;
    int value = enabled ? 1 : 0;
    for (const Socket& socket : impl_->core.Sockets()) {
        ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
    }
}

void UdpListener::Start() {
    const int broadcast = broadcast_ ? 1 : 0;
    const int receiveQueue = receiveQueue_;
    impl_->core.Start(
        defaultPort_, std::make_unique<Session>(impl_->delivery),
        [broadcast, receiveQueue](const Binding& binding) {
            Socket socket = OpenBound(binding, SOCK_DGRAM, false);
            ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
            // Datagrams wait in the kernel while a burst is logged: a deep
            // queue absorbs it. SO_RCVBUFFORCE passes the system's cap where the
            // process may (CAP_NET_ADMIN); otherwise the cap applies.
            int queue = receiveQueue;
            if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
                ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
            // Each datagram carries the socket's drop counter, so a loss is seen
            // and logged where it happened.
            int one = 1;
            ::setsockopt(socket.get(), SOL_SOCKET, SO_RXQ_OVFL, &one, sizeof one);
            return socket;
        },
        ReceiveDatagrams);
}

void UdpListener::Stop() {
    impl_->core.Stop();
}

void UdpListener::ClearBindings() {
    impl_->core.ClearBindings();
}

std::vector<std::uint16_t> UdpListener::BoundPorts() const {
    return impl_->core.BoundPorts();
}

int UdpListener::ReceiveQueueBytes() const {
    if (impl_->core.Sockets().empty()) return 0;
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(impl_->core.Sockets().front().get(), SOL_SOCKET, SO_RCVBUF, &value, &length);
    return value;
}

int UdpListener::SocketOf(int family) const {
    for (const Socket& socket : impl_->core.Sockets()) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.ss_family == family)
            return socket.get();
    }
    return -1;
}

std::vector<bool> UdpListener::SocketBroadcastStates() const {
    std::vector<bool> states;
    for (const Socket& socket : impl_->core.Sockets()) {
        int value = 0;
        socklen_t length = sizeof value;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &value, &length);
        states.push_back(value != 0);
    }
    return states;
}

// ---------------------------------------------------------------------------

namespace {

class TcpSession;

// A TCP peer waits while we read slowly, and loses nothing; a datagram that
// waits may be lost, and a window that waits freezes. So under load the
// connection threads give way to the rest of the program: a hundred busy
// connections must not hold up the window's frames or the datagram threads.
// The accept thread gives way itself, so that the connection threads it
// starts inherit the step from their first instant: a thousand connections
// opened at once must not crowd out the window either.
void YieldToTheRest() {
    constexpr int kNicer = 5;
    const pid_t self = gettid();
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(self));
    if (errno == 0) setpriority(PRIO_PROCESS, id_t(self), std::min(19, nice + kNicer));
}

struct Connection {
    Socket socket;
    std::u16string peer;
    sockaddr_storage from;
    TcpSession* session;
};

class TcpSession : public Session {
  public:
    TcpSession(Delivery& delivery, std::size_t maxConnections)
        : Session(delivery), maxConnections_(maxConnections) {}

    // Takes the accepted socket; closes it at once when stopping or at the cap.
    void StartConnection(Socket socket, std::u16string peer, const sockaddr_storage& from) {
        auto connection = std::make_unique<Connection>(
            Connection{std::move(socket), std::move(peer), from, this});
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
        connection.release();  // the connection thread owns it now
    }

    // Ends every connection: the peer sees the end of the stream, and a thread
    // blocked in recv wakes up. The owning threads close the descriptors, which
    // stay valid here because a thread leaves the set before it closes.
    void EndAll() override {
        std::lock_guard lock(mutex_);
        closing_ = true;
        for (Connection* connection : open_) ::shutdown(connection->socket.get(), SHUT_RDWR);
    }

    // After every thread has ended: reap the last connection thread.
    void ReapEnded() override {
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
            session.ReadLines(connection->socket.get(), connection->peer, connection->from);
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
        connection.reset();  // closes the socket
        if (previous) pthread_join(*previous, nullptr);
        session.ThreadEnded();
        return nullptr;
    }

    // The lines one read brought are handed on together, up to kBatch at a
    // time: a hundred connections that each took the log's lock for every
    // line would spend their time queuing for it.
    void ReadLines(int fd, const std::u16string& peer, const sockaddr_storage& from) {
        constexpr std::size_t kBatch = 256;
        LineReader reader;
        std::u16string line;
        std::string raw;
        // Grows only as far as one read needs: a thousand quiet connections stay small.
        std::vector<ReceivedMessage> batch;
        const std::uint16_t localPort = LocalPort(fd);
        for (;;) {
            LineReader::Result result;
            while ((result = reader.Next(line, &raw)) == LineReader::Result::Line) {
                ReceivedMessage& message = batch.emplace_back();
                message.kind = ReceivedMessage::Kind::Tcp;
                message.peer = peer;
                message.from = from;
                message.localPort = localPort;
                message.datagram = std::move(raw);
                message.line = std::move(line);
                if (batch.size() == kBatch) {
                    if (!DeliverAll(batch)) return;
                    batch.clear();
                }
            }
            if (!batch.empty()) {
                if (!DeliverAll(batch)) return;
                batch.clear();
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

void AcceptConnections(Session& base, int listening) {
    auto& session = static_cast<TcpSession&>(base);
    YieldToTheRest();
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
            Socket accepted(fd);
            try {
                session.StartConnection(std::move(accepted), PeerAddressText(peer), peer);
            } catch (...) {
                // Out of memory for this connection: it is dropped like a failed accept.
            }
        }
    }
}

}  // namespace

struct TcpListener::Impl {
    explicit Impl(Delivery& to) : delivery(to) {}
    Delivery& delivery;
    ListenerCore core;
};

TcpListener::TcpListener(Delivery& delivery) : impl_(std::make_unique<Impl>(delivery)) {}

TcpListener::~TcpListener() = default;

bool TcpListener::Active() const {
    return impl_->core.Active();
}

void TcpListener::Start() {
    impl_->core.Start(
        defaultPort_, std::make_unique<TcpSession>(impl_->delivery, maxConnections_),
        [](const Binding& binding) {
            // Address reuse lets a restart bind while old connections linger in
            // TIME_WAIT; Linux still refuses a port that another socket listens on.
            Socket socket = OpenBound(binding, SOCK_STREAM, true);
            if (::listen(socket.get(), kBacklog) != 0) throw BindError();
            // Non-blocking so that a connection gone between poll and accept
            // cannot block the accept thread past a stop request.
            ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
            return socket;
        },
        AcceptConnections);
}

void TcpListener::Stop() {
    impl_->core.Stop();
}

void TcpListener::ClearBindings() {
    impl_->core.ClearBindings();
}

std::vector<std::uint16_t> TcpListener::BoundPorts() const {
    return impl_->core.BoundPorts();
}

std::size_t TcpListener::OpenConnections() const {
    const Session* session = impl_->core.CurrentSession();
    return session ? static_cast<const TcpSession*>(session)->OpenConnections() : 0;
}

}  // namespace net
