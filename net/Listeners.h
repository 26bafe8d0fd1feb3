#pragma once

// The two listeners on one port: UDP datagrams and TCP lines.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "net/Bind.h"
#include "net/Delivery.h"
#include "net/Host.h"
#include "net/LineReader.h"

namespace net {

class ListenerCore;
class ReplyChannel;

// What both listeners do alike: a socket per address family on one port,
// threads that serve them, and the stop that ends those threads before the
// sockets close.
class Listener {
  public:
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void SetDefaultPort(std::uint16_t port) { defaultPort_ = port; }
    bool Active() const;
    // Clears the flag, requests the stop, waits for every thread (a
    // connection's too), then closes the sockets. Nothing happens when inactive.
    void Stop();
    void ClearBindings();
    // Actual local ports of the open sockets (port 0 lets the system choose).
    std::vector<std::uint16_t> BoundPorts() const;
    // The same with each socket's family: which port is IPv4 and which IPv6.
    std::vector<Address> BoundAddresses() const;

  protected:
    explicit Listener(Delivery& delivery);
    ~Listener();  // stops

    Delivery& delivery_;
    std::unique_ptr<ListenerCore> core_;
    std::uint16_t defaultPort_ = 0;
};

// UDP listener: one datagram socket per family (IPv4 on 0.0.0.0, IPv6-only on ::
// where supported), one receive thread per socket. Datagrams of 1..8192 bytes go
// to the delivery; empty ones are dropped, larger ones are dropped whole and
// handed on as their size (Kind::Oversized). Datagrams the system
// drops for a full receive queue are handed on as a count (Kind::Lost), at most
// once a second per socket and within a second of the loss.
class UdpListener : public Listener {
  public:
    static constexpr std::size_t kBufferSize = 8192;
    // Room for a burst: tens of thousands of small datagrams (the kernel counts
    // each one's buffer overhead too).
    static constexpr int kReceiveQueueBytes = 8 * 1024 * 1024;

    explicit UdpListener(Delivery& delivery) : Listener(delivery) {}

    // Stores the flag and, while active, switches SO_BROADCAST on every socket.
    void SetBroadcastEnabled(bool enabled);

    // Creates the bindings when the list is empty, binds and starts the threads.
    // Throws BindError and holds no socket when any bind fails.
    void Start();

    // SO_BROADCAST of every open socket, in binding order.
    std::vector<bool> SocketBroadcastStates() const;
    // The receive queue the system granted (SO_RCVBUF as it reports it; 0 when inactive).
    int ReceiveQueueBytes() const;
    // Asks for this receive queue at the next start (tests use a small one).
    void SetReceiveQueueBytes(int bytes) { receiveQueue_ = bytes; }
    // The open socket of an address family (AF_INET, AF_INET6); -1 when none.
    int SocketOf(int family) const;

  private:
    bool broadcast_ = true;
    int receiveQueue_ = kReceiveQueueBytes;
};

// TCP listener: one stream socket per family, backlog 15, one accept thread per
// socket and one thread per connection, reading lines with LineReader. Bytes
// left without a line end when a connection ends are handed on as its last
// message (Ending::StreamEnd); a line past the limit goes on in pieces.
class TcpListener : public Listener {
  public:
    static constexpr int kBacklog = 15;
    // Connections over this many are accepted and closed at once.
    // Guards the host: each connection costs a thread and a descriptor.
    static constexpr std::size_t kMaxConnections = 4096;

    explicit TcpListener(Delivery& delivery) : Listener(delivery) {}

    // Lowers the connection cap for the next start (tests use a small one).
    void SetMaxConnections(std::size_t limit) { maxConnections_ = limit; }
    // Throws BindError, holds no socket and leaves the flag clear on failure.
    // A stop ends the accept threads and closes the listening sockets first,
    // then ends every connection (the peer sees the end of stream).
    void Start();
    std::size_t OpenConnections() const;

    // An open connection of a client, as a face lists it.
    struct ConnectionInfo {
        std::uint64_t id = 0;
        std::u16string peer;  // the client's address, as the log shows it
        sockaddr_storage from{};
        std::uint16_t localPort = 0;
        std::chrono::system_clock::time_point since{};
    };
    // The clients' connections open now, oldest first.
    std::vector<ConnectionInfo> Connections() const;
    // The way to write to a connection; none once it has ended.
    std::shared_ptr<ReplyChannel> ChannelOf(std::uint64_t id) const;
    // Ends one connection (the client sees the end of the stream; what it
    // sent before is still logged). False when it is not open.
    bool CloseConnection(std::uint64_t id);
    // What ends a received line; open connections follow a change at their next read.
    void SetLineEnd(LineEnd end) { lineEnd_.store(end, std::memory_order_relaxed); }
    LineEnd GetLineEnd() const { return lineEnd_.load(std::memory_order_relaxed); }

  private:
    std::size_t maxConnections_ = kMaxConnections;
    std::atomic<LineEnd> lineEnd_{LineEnd::Lf};
};

}  // namespace net
