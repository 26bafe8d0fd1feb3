#pragma once

// The one way out: every send of both faces, its SEND event and its failure.

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "compose/CheckSuffix.h"
#include "engine/FailureText.h"
#include "engine/Log.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/Socket.h"
#include "net/TcpClient.h"
#include "net/Wait.h"

namespace engine {

// Where a send goes: the port field's text (read afresh for every send), the
// unicast host, and whether UDP goes out as a broadcast instead.
struct SendTarget {
    QString port;
    QString host;
    bool broadcast = false;
};

// What a face asks of a send beyond its target.
struct SendOptions {
    // IPv6 addresses and names too (the window takes IPv4 only).
    bool anyFamily = false;
    // TCP: the connection stays open for ReadTcpReplies until CloseTcp.
    bool keepOpen = false;
    // UDP: SO_BROADCAST on for a host target too (a directed broadcast).
    bool mayBroadcast = false;
    // UDP broadcast and multicast leave by this interface; 0: as routed.
    unsigned interfaceIndex = 0;
    // The local port a fresh socket (UDP) or the connection (TCP) is bound to; -1: any.
    int localPort = -1;
    // UDP: the hops a datagram may take (-1: the system's; 1 to a group).
    int ttl = -1;
    // UDP: a datagram to a group comes back to this host's members too.
    bool multicastLoop = false;
    // The exact bytes to send instead of the text's encoding; the check value
    // is taken over them like over a text's.
    std::optional<std::string> bytes = std::nullopt;
    // How the check value follows the bytes it covers.
    compose::CheckForm checkForm = compose::CheckForm::Hex;
    // TCP: what follows the line on the wire.
    std::string lineEnd = "\r\n";
    // TCP: what ends a line the peer answers with, from the connect on.
    net::LineEnd receivedLineEnd = net::LineEnd::Lf;
    // TCP: while a write waits for room, the peer's answers are read and kept
    // for the reads that follow; off where another thread reads the connection.
    bool readWhileWriting = true;
};

// text with the chosen check value appended.
QString WithCheckSuffix(const QString& text, compose::CheckChoice check);

// Sends a text by UDP or TCP, logging its SEND line with its record and
// turning every failure into the error line. While the listeners run, UDP
// leaves from the listening socket of the target's family, so that a device
// that answers the sender's port is heard.
class Sender {
  public:
    // What ended a wait for the TCP peer's answers.
    enum class ReplyEnd { Done, TimedOut, Closed };

    // resolver: looks up names (stays the caller's; read at every lookup).
    Sender(Log& log, const net::Resolver& resolver);
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The listening sockets to send UDP from; -1 where none. Waits for a
    // datagram going out from a socket about to change.
    void SetListeningSockets(int ipv4, int ipv6);
    // A descriptor that, once readable, means the caller is stopping: a send
    // under way then ends by throwing net::Cancelled, without an error line.
    void SetStopDescriptor(int fd) { stopFd_ = fd; }
    void SetConnectTimeLimit(std::chrono::milliseconds limit) { tcp_.SetConnectTimeLimit(limit); }

    // Ends the send under way at once: its name lookup or connect fails with
    // 10004. Stays in force until ClearCancel.
    void Cancel();
    void ClearCancel();
    // Readable while a Cancel is in force: for a caller that waits on its own.
    int CancelDescriptor() const { return cancelEvent_.get(); }

    // The check suffix, then "SEND [UDP]: " and the datagram. True when it went out.
    bool SendUdp(const QString& text, const SendTarget& target, compose::CheckChoice check,
                 SendOptions options = {});
    // Connects; once connected the suffix, "SEND [TCP]: ", the line and (unless
    // keepOpen) the close. True when the line went out.
    bool SendTcp(const QString& text, const SendTarget& target, compose::CheckChoice check,
                 SendOptions options = {});
    // Logs every line the peer sends on the kept connection as a received
    // message, until done() holds after one, the deadline passes or the peer
    // closes; what is left without a line end is logged as a line too.
    ReplyEnd ReadTcpReplies(std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& done);
    // Shuts down the sending direction and closes.
    void CloseTcp();

    // A conversation on one kept connection (the command line's connect):
    // connects without sending; false, with the error line, when it fails.
    bool OpenTcp(const SendTarget& target, const SendOptions& options);
    // The suffix, "SEND [TCP]: ", the line and options.lineEnd on the open
    // connection; false, with the error line, when it cannot be written.
    bool SendOnTcp(const QString& text, compose::CheckChoice check, const SendOptions& options);
    // The suffix, "SEND [TCP]: ", the line and options.lineEnd on a
    // connection a client opened to the listener (peer: the client); false,
    // with the error line, when it cannot be written.
    bool SendOnChannel(net::ReplyChannel& channel, const net::Address& peer, const QString& text,
                       compose::CheckChoice check, const SendOptions& options);
    // Logs the lines the peer has sent so far, without waiting for more; a
    // line still without its end stays for later. Closed once the peer has
    // closed (its last bytes logged).
    ReplyEnd ReadTcpRepliesSoFar();
    // Whether answers read while a write waited are still to be logged.
    bool TcpHasUnread() const { return tcp_.HasUnread(); }
    // The kept connection's socket, to wait on; -1 when none.
    int TcpDescriptor() const { return tcp_.Descriptor(); }
    // Its ends (empty when none is open).
    net::Address TcpRemote() const { return tcp_.Remote(); }
    net::Address TcpLocal() const { return tcp_.Local(); }
    // Shuts down the sending direction of the kept connection only: the peer
    // sees the end of the stream and may still answer.
    void ShutdownTcpSend() { tcp_.ShutdownSend(); }

    // The failure of the last send that failed.
    const std::optional<FailureInfo>& LastFailure() const { return lastFailure_; }

  private:
    // The note after a SEND line whose characters above 0x7F went out as "?".
    void SayQuestionMarks(std::size_t questionMarks, std::u16string_view why);
    net::Address Resolve(const QString& host, std::uint16_t port, bool anyFamily);
    // Connects tcp_ to the target (throws what the lookup or the connect throws).
    void ConnectTcp(const SendTarget& target, const SendOptions& options);
    net::CancelSet Cancels() const { return {cancelEvent_.get(), stopFd_}; }
    // Inside a catch block: rethrows a stop of the caller's.
    void PassOnStop();
    // Inside a catch block: the error line, or a stop passed on; peer and
    // port whom the send was for (the target as given, or where it resolved).
    void Failed(const std::string& peer, std::uint16_t port);
    void Failed(const SendTarget& target);
    void Failed(const net::Address& to) { Failed(to.Text(), to.Port()); }
    // arrived: when its bytes came, for a rest handed out later; else now.
    // ending: StreamEnd for bytes left without a line end as the peer closed.
    void LogAnswer(const std::u16string& line, const std::string& raw,
                   std::chrono::system_clock::time_point arrived = {},
                   net::ReceivedMessage::Ending ending = net::ReceivedMessage::Ending::LineEnd);

    Log& log_;
    const net::Resolver& resolver_;
    net::TcpClient tcp_;
    net::Socket cancelEvent_;
    int stopFd_ = -1;
    // The listening sockets stay open while a datagram leaves from one.
    std::mutex socketsMutex_;
    int listening4_ = -1;
    int listening6_ = -1;
    std::optional<FailureInfo> lastFailure_;
};

}  // namespace engine
