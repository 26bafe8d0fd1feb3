// TCP receiving: an accept thread per socket and a thread per connection
// that reads lines and hands them on.
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "net/Error.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/ListenerCore.h"
#include "net/Listeners.h"
#include "net/ReplyChannel.h"
#include "net/UntakenConnections.h"

namespace net {

namespace {

// Stack of a connection thread: it only reads, decodes and waits, and a
// thousand idle connections should not each pin the default 8 MiB reservation.
constexpr std::size_t kConnectionStack = 128 * 1024;
// Pause before accepting again when the process or system is out of descriptors.
constexpr int kAcceptBackoffMs = 100;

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
    sockaddr_storage from{};
    TcpSession* session = nullptr;
    std::uint64_t id = 0;
    std::uint16_t localPort = 0;
    std::chrono::system_clock::time_point since{};
    // Replies and a face's sends may be written later; none touches the
    // socket once the connection ends. Set, with localPort, by the
    // connection's thread under the session's lock as it starts.
    std::shared_ptr<ReplyChannel> channel;
};

// Held so that a connection can be taken, seen and closed while the process
// is out of descriptors: one queued for ever would hold up every one behind it.
Socket SpareDescriptor() {
    return Socket(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

class TcpSession : public Session {
  public:
    TcpSession(Delivery& delivery, std::size_t maxConnections, const std::atomic<LineEnd>& lineEnd)
        : Session(delivery), maxConnections_(maxConnections), lineEnd_(lineEnd) {}

    enum class Start { Taken, Stopping, AtCap, NoThread };

    // Out of descriptors: the spare one makes room to take a waiting
    // connection, see its address and close it; false when none could be.
    bool TakeWithSpare(int listening, sockaddr_storage& peer) {
        std::lock_guard lock(spareMutex_);
        if (!spare_) spare_ = SpareDescriptor();
        if (!spare_) return false;
        spare_.reset();
        socklen_t length = sizeof peer;
        const int taken =
            ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (taken >= 0) ::close(taken);
        spare_ = SpareDescriptor();
        return taken >= 0;
    }
    std::size_t MaxConnections() const { return maxConnections_; }

    // Takes the accepted socket; closes it at once when stopping or at the cap.
    Start StartConnection(Socket socket, std::u16string peer, const sockaddr_storage& from) {
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(socket);
        connection->peer = std::move(peer);
        connection->from = from;
        connection->session = this;
        // The rest is made on the connection's own thread: the accept thread
        // takes a burst of connects before the short accept queue fills.
        connection->id = NewConnectionId();
        connection->since = std::chrono::system_clock::now();
        {
            std::lock_guard lock(mutex_);
            if (closing_) return Start::Stopping;
            if (open_.size() >= maxConnections_) return Start::AtCap;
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
            return Start::NoThread;
        }
        connection.release();  // the connection thread owns it now
        return Start::Taken;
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

    std::vector<TcpListener::ConnectionInfo> Connections() const {
        std::vector<TcpListener::ConnectionInfo> list;
        {
            std::lock_guard lock(mutex_);
            list.reserve(open_.size());
            for (const Connection* connection : open_)
                // One whose thread has not started yet is listed at the next look.
                if (connection->channel)
                    list.push_back({connection->id, connection->peer, connection->from,
                                    connection->localPort, connection->since});
        }
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        return list;
    }

    std::shared_ptr<ReplyChannel> ChannelOf(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        const Connection* connection = FindLocked(id);
        return connection ? connection->channel : nullptr;
    }

    // The connection's thread wakes to the end of the stream and ends it as
    // if the client had closed; its descriptor stays valid while it is in the set.
    bool Close(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        const Connection* connection = FindLocked(id);
        if (!connection) return false;
        ::shutdown(connection->socket.get(), SHUT_RDWR);
        return true;
    }

  private:
    const Connection* FindLocked(std::uint64_t id) const {
        for (const Connection* connection : open_)
            if (connection->id == id) return connection;
        return nullptr;
    }

    static void* ConnectionMain(void* argument) {
        std::unique_ptr<Connection> connection(static_cast<Connection*>(argument));
        TcpSession& session = *connection->session;
        try {
            session.ReadLines(*connection);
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
    void ReadLines(Connection& connection) {
        const int fd = connection.socket.get();
        {
            auto channel = std::make_shared<ReplyChannel>(fd);
            const std::uint16_t localPort = LocalOf(fd).Port();
            std::lock_guard lock(mutex_);
            connection.channel = std::move(channel);
            connection.localPort = localPort;
        }
        constexpr std::size_t kBatch = 256;
        LineReader reader;
        std::string raw;
        std::size_t textLength = 0;
        // Grows only as far as one read needs: a thousand quiet connections stay small.
        std::vector<ReceivedMessage> batch;
        const std::shared_ptr<ReplyChannel>& channel = connection.channel;
        struct CloseAtEnd {
            ReplyChannel& channel;
            ~CloseAtEnd() { channel.Close(); }
        } closeAtEnd{*channel};
        auto add = [&](ReceivedMessage::Ending ending) {
            ReceivedMessage& message = batch.emplace_back(
                ReceivedMessage::TcpLine(connection.from, connection.peer, connection.localPort,
                                         std::move(raw), textLength, ending));
            message.replyChannel = channel;
        };
        for (;;) {
            reader.SetLineEnd(lineEnd_.load(std::memory_order_relaxed));
            LineReader::Result result;
            while ((result = reader.NextRaw(raw, textLength)) != LineReader::Result::NeedMore) {
                add(result == LineReader::Result::Piece ? ReceivedMessage::Ending::Cut
                                                        : ReceivedMessage::Ending::LineEnd);
                if (batch.size() == kBatch) {
                    if (!DeliverAll(batch)) return;
                    batch.clear();
                }
            }
            if (!batch.empty()) {
                if (!DeliverAll(batch)) return;
                batch.clear();
            }
            std::span<char> space = reader.WritableSpace();
            ssize_t n = ::recv(fd, space.data(), space.size(), 0);
            if (n > 0) {
                reader.Commit(static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // Closed, reset or stopped: what came without a line end is
                // the connection's last message (a stop refuses it).
                if (reader.TakeRestRaw(raw, textLength)) {
                    add(ReceivedMessage::Ending::StreamEnd);
                    DeliverAll(batch);
                }
                return;
            }
        }
    }

    mutable std::mutex mutex_;
    std::unordered_set<Connection*> open_;
    bool closing_ = false;
    std::optional<pthread_t> lastEnded_;
    std::size_t maxConnections_;
    // Opened with the session, before any of its threads: a start that just
    // fits the descriptors it may have already holds it.
    std::mutex spareMutex_;
    Socket spare_ = SpareDescriptor();
    // The listener's choice, read before every read.
    const std::atomic<LineEnd>& lineEnd_;
};

bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

void AcceptConnections(Session& base, int listening) {
    auto& session = static_cast<TcpSession&>(base);
    YieldToTheRest();
    const std::uint16_t localPort = LocalOf(listening).Port();
    Untaken untaken(listening);
    while (!session.Stopping()) {
        session.WaitReadable(listening, untaken.NextLookMs());
        // Take every connection that is waiting: the accept queue is short,
        // and a connection refused for lack of room costs its peer a second.
        while (!session.Stopping()) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            int fd =
                ::accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (!OutOfDescriptors(errno)) break;
                // Out of descriptors: taken with the spare's room, counted by
                // its address and closed.
                if (session.TakeWithSpare(listening, peer)) {
                    untaken.Closed(peer, 0);
                    continue;
                }
                // Without one the connection stays queued: wait a little instead of spinning.
                session.WaitReadable(-1, kAcceptBackoffMs);
                break;
            }
            Socket accepted(fd);
            try {
                switch (session.StartConnection(std::move(accepted), PeerAddressText(peer), peer)) {
                    case TcpSession::Start::AtCap:
                        untaken.Closed(peer, session.MaxConnections());
                        break;
                    case TcpSession::Start::NoThread:
                        untaken.Closed(peer, 0);
                        break;
                    default:
                        break;
                }
            } catch (...) {
                // Out of memory for this connection: it is dropped like a failed accept.
                untaken.Closed(peer, 0);
            }
        }
        untaken.Report(session, localPort, false);
    }
    untaken.Report(session, localPort, true);
}

}  // namespace

void TcpListener::Start() {
    core_->Start(
        defaultPort_, std::make_unique<TcpSession>(delivery_, maxConnections_, lineEnd_),
        [](const Binding& binding) {
            // Address reuse lets a restart bind while old connections linger in
            // TIME_WAIT; Linux still refuses a port that another socket listens on.
            Socket socket = OpenListening(binding, SOCK_STREAM, true);
            if (::listen(socket.get(), kBacklog) != 0) throw BindError();
            // Non-blocking so that a connection gone between poll and accept
            // cannot block the accept thread past a stop request.
            ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
            return socket;
        },
        AcceptConnections);
}

std::size_t TcpListener::OpenConnections() const {
    const Session* session = core_->CurrentSession();
    return session ? static_cast<const TcpSession*>(session)->OpenConnections() : 0;
}

std::vector<TcpListener::ConnectionInfo> TcpListener::Connections() const {
    const Session* session = core_->CurrentSession();
    return session ? static_cast<const TcpSession*>(session)->Connections()
                   : std::vector<ConnectionInfo>{};
}

std::shared_ptr<ReplyChannel> TcpListener::ChannelOf(std::uint64_t id) const {
    const Session* session = core_->CurrentSession();
    return session ? static_cast<const TcpSession*>(session)->ChannelOf(id) : nullptr;
}

bool TcpListener::CloseConnection(std::uint64_t id) {
    Session* session = core_->CurrentSession();
    return session && static_cast<TcpSession*>(session)->Close(id);
}

}  // namespace net
