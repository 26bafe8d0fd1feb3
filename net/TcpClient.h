#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/Host.h"
#include "net/Socket.h"

namespace net {

enum class TcpStatus {
    hsResolving,
    hsConnecting,
    hsConnected,
    hsDisconnecting,
    hsDisconnected,
    hsStatusText,
    ftpTransfer,
    ftpReady,
    ftpAborted,
};

// A blocking IPv4 TCP client that reports its status changes synchronously on
// the calling thread. A connect gives up after a fixed time; nothing is ever read.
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

    void SetPort(std::uint16_t port) { port_ = port; }
    void SetHost(std::u16string host) { host_ = std::move(host); }
    void SetResolver(Resolver resolver) { resolver_ = std::move(resolver); }
    void SetOnStatus(StatusHandler handler) { onStatus_ = std::move(handler); }
    // Tests shorten the connect time limit.
    void SetConnectTimeLimit(std::chrono::milliseconds limit) { connectTimeLimit_ = limit; }

    // Port 0 throws Failure with an empty message. Otherwise resolves, connects
    // and reports hsConnected before returning; an exception thrown by the
    // handler closes the connection and leaves Connect unchanged. No answer
    // within the time limit throws SocketError 10060.
    void Connect();
    // Writes text + CR LF, one byte per code unit ('?' above 0x7F), repeating
    // partial writes; a failure closes the connection and throws SocketError.
    void WriteLn(std::u16string_view text);
    // Shuts down the sending direction, then closes. Harmless when not connected.
    void Disconnect();
    bool Connected() const { return socket_.valid(); }

  private:
    void Report(TcpStatus status, const std::u16string& text);

    std::uint16_t port_ = 0;
    std::u16string host_;
    Resolver resolver_;
    StatusHandler onStatus_;
    std::chrono::milliseconds connectTimeLimit_ = kConnectTimeLimit;
    Socket socket_;
};

}  // namespace net
