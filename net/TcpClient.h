#pragma once

// A TCP connection to a device: connect with a time limit, write a line, read answers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/Host.h"
#include "net/Socket.h"
#include "net/Wait.h"

namespace net {

enum class TcpStatus {
    Connecting,
    Connected,
    Disconnecting,
    Disconnected,
};

// A blocking TCP client that reports its status changes synchronously on the
// calling thread. A connect gives up after a fixed time.
class TcpClient {
  public:
    using StatusHandler =
        std::function<void(TcpClient& sender, TcpStatus status, const std::u16string& text)>;

    // A host that does not answer fails after this long instead of the system's
    // two minutes of retries; about what Windows gives a connect.
    static constexpr std::chrono::milliseconds kConnectTimeLimit{21000};

    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    void SetOnStatus(StatusHandler handler) { onStatus_ = std::move(handler); }
    // Tests shorten the connect time limit.
    void SetConnectTimeLimit(std::chrono::milliseconds limit) { connectTimeLimit_ = limit; }
    // Descriptors that turn readable when a wait must end: the connect and
    // ReadLine then throw Cancelled.
    void SetCancel(CancelSet cancel) { cancel_ = cancel; }
    // Command line only: the local port to connect from (0: any; -1: unbound).
    void SetLocalPort(int port) { localPort_ = port; }

    // Port 0 throws Failure with an empty message. Otherwise connects and
    // reports Connected before returning; an exception thrown by the handler
    // closes the connection and leaves Connect unchanged. No answer within
    // the time limit throws SocketError 10060.
    void Connect(const Address& remote);
    // Writes the bytes as they are, repeating partial writes; a failure
    // closes the connection and throws SocketError. While the send queue is
    // full a cancel (SetCancel) ends the wait for room with Cancelled.
    void WriteBytes(std::string_view bytes);
    // While a write waits for room, what the peer sends is read and kept for
    // ReadLine (up to a bound): a peer that answers as it reads stops reading
    // once its answers find no room, and both ends would wait on each other.
    // Off for a connection that another reader reads.
    void SetReadWhileWriting(bool on) { readWhileWriting_ = on; }
    // Whether bytes read already wait for ReadLine.
    bool HasUnread() const { return !received_.empty(); }
    // Shuts down the sending direction, then closes. Harmless when not connected.
    void Disconnect();
    // Shuts down the sending direction only; answers can still be read.
    void ShutdownSend();
    bool Connected() const { return socket_.valid(); }
    // The socket, for a caller that waits on it with others; -1 when not connected.
    int Descriptor() const { return socket_.get(); }
    // The connected peer and local end (empty when not connected).
    // Kept from the connect: once the stream is shut down the socket may no
    // longer say.
    Address Remote() const { return socket_ ? remote_ : Address{}; }
    Address Local() const { return socket_ ? local_ : Address{}; }

    enum class ReadResult { Line, TimedOut, Closed };
    // The next line the peer sends (LF ends it, a CR before it is dropped;
    // raw keeps the bytes with the line end), waiting at most until deadline.
    // Bytes without a line end come as a line of their own when the peer
    // closes; TakeRest hands them out otherwise. A reset counts as a close.
    ReadResult ReadLine(std::chrono::steady_clock::time_point deadline, std::u16string& line,
                        std::string& raw);
    bool TakeRest(std::u16string& line, std::string& raw);
    // Whether the line ReadLine handed out last was the peer's bytes without
    // a line end, left when it closed.
    bool LastLineUnended() const { return lastLineUnended_; }
    // When the last byte read arrived: the time of what TakeRest hands out.
    std::chrono::system_clock::time_point LastArrival() const { return lastArrival_; }

  private:
    void Report(TcpStatus status, const std::u16string& text);
    // Takes what the peer has sent without waiting; notes its close.
    void ReadAvailable();

    StatusHandler onStatus_;
    std::chrono::milliseconds connectTimeLimit_ = kConnectTimeLimit;
    int localPort_ = -1;
    CancelSet cancel_;
    Socket socket_;
    Address remote_;
    Address local_;
    std::string received_;  // read but not yet handed out as a line
    std::chrono::system_clock::time_point lastArrival_{};
    bool peerClosed_ = false;
    bool lastLineUnended_ = false;
    bool readWhileWriting_ = true;
};

}  // namespace net
