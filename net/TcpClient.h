#pragma once

// A TCP connection to a device: connect with a time limit, write a line, read answers.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "net/Delivery.h"
#include "net/Host.h"
#include "net/LineReader.h"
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
// calling thread. A connect gives up after a fixed time. The peer's answers
// are split into lines as the listener splits them (LineReader).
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
    // Whole lines (or pieces) read already wait for ReadLine, or the bytes
    // the peer left as it closed.
    bool HasUnread() const { return !ready_.empty() || (peerClosed_ && reader_.Buffered() > 0); }
    // ReadLine would give something at once: a line waits, the stream has
    // ended, or the socket holds bytes now.
    bool ReadableNow() const;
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

    // What ends a line the peer sends (LF at start). Bytes read but not yet
    // split are split by the new rule; lines already split stay as they are.
    void SetLineEnd(LineEnd end);

    enum class ReadResult { Line, TimedOut, Closed };
    // The next line the peer sends (raw keeps the bytes with the line end),
    // waiting at most until deadline. A line past LineReader::kMaxLine comes
    // in pieces; bytes without a line end come as a line of their own when
    // the peer closes. A reset counts as a close.
    ReadResult ReadLine(std::chrono::steady_clock::time_point deadline, std::u16string& line,
                        std::string& raw);
    // Once ReadLine has timed out: the bytes still without a line end (with
    // LF line ends, one CR at their end is left out of line). False when
    // there are none, or whole lines still wait for ReadLine.
    bool TakeRest(std::u16string& line, std::string& raw);
    // How the line ReadLine handed out last ended: LineEnd; Cut, a piece of
    // a line past the limit; StreamEnd, bytes without a line end left as the
    // peer closed.
    ReceivedMessage::Ending LastEnding() const { return lastEnding_; }
    // When the last byte read arrived: the time of what TakeRest hands out.
    std::chrono::system_clock::time_point LastArrival() const { return lastArrival_; }

    // How many bytes read while writing may wait for ReadLine.
    static constexpr std::size_t kUnreadBound = 16 * 1024 * 1024;

  private:
    // A line or piece split off and waiting for ReadLine.
    struct Ready {
        std::u16string line;
        std::string raw;
        ReceivedMessage::Ending ending = ReceivedMessage::Ending::LineEnd;
    };

    void Report(TcpStatus status, const std::u16string& text);
    // Takes what the peer has sent without waiting, up to the bound of bytes
    // waiting for ReadLine; notes its close.
    void ReadAvailable();
    // Moves every whole line and piece out of the reader into ready_, so that
    // the reader always has room.
    void SplitLines();

    StatusHandler onStatus_;
    std::chrono::milliseconds connectTimeLimit_ = kConnectTimeLimit;
    int localPort_ = -1;
    CancelSet cancel_;
    Socket socket_;
    Address remote_;
    Address local_;
    LineReader reader_;           // bytes read, not yet a whole line
    std::deque<Ready> ready_;     // split off, not yet handed out
    std::size_t readyBytes_ = 0;  // their raw bytes
    std::chrono::system_clock::time_point lastArrival_{};
    bool peerClosed_ = false;
    ReceivedMessage::Ending lastEnding_ = ReceivedMessage::Ending::LineEnd;
    bool readWhileWriting_ = true;
};

}  // namespace net
