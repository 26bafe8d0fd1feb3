#pragma once

// What the window and the command line share, behind one small facade.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/Connections.h"
#include "engine/Groups.h"
#include "engine/KeptConnection.h"
#include "engine/Log.h"
#include "engine/LogObserver.h"
#include "engine/Responder.h"
#include "engine/SendQueue.h"
#include "engine/Sender.h"
#include "net/DirectDelivery.h"
#include "net/Host.h"
#include "net/Listeners.h"

namespace engine {

// The log with its peer list, the two listeners and the sender. Listener
// threads log what they receive themselves, under the log's lock, so
// receiving runs at the speed of the sockets; a face only observes the lines
// through its LogSink.
class Engine {
  public:
    explicit Engine(LogObserver& face);
    ~Engine();  // ends the sends, stops the listeners
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The local clock for timestamps and the telegram; unset, the system clock.
    std::function<QDateTime()> Now;
    // Name lookup for the senders; replaceable so that tests never query DNS.
    net::Resolver Resolver;

    // ---- The log
    void AddToLog(const QString& text) { log_.Text(text); }
    // A line of fixed wording about what a face did.
    void Note(NoteKind kind, std::vector<std::u16string> args) { log_.Note(kind, std::move(args)); }
    void AppendErrorLine(const QString& message, int code = 0, const QString& reason = {}) {
        log_.Error(message, code, reason);
    }
    void OpenLogFile(const QString& path) { log_.OpenFile(path); }
    void CloseLogFile() { log_.CloseFile(); }
    // Addresses and ports in received and SEND lines; see Log.
    void SetShowAddresses(bool on) { log_.SetShowAddresses(on); }
    bool ShowAddresses() const { return log_.ShowAddresses(); }
    // Received messages' check values are checked (None: not).
    void SetVerify(compose::CheckChoice choice, compose::CheckForm form) {
        log_.SetVerify(choice, form);
    }
    bool LogFileOpen() const { return log_.FileOpen(); }
    QString LogFilePath() const { return log_.FilePath(); }
    void FlushLogFile() { log_.FlushFile(); }
    bool LogFileHealthy() const { return log_.FileHealthy(); }
    std::shared_ptr<const std::vector<QString>> PeerSnapshot() const { return log_.PeerSnapshot(); }
    void AddPeer(const QString& address) { log_.AddPeer(address); }
    void SetMaxPeers(std::size_t limit) { log_.SetMaxPeers(limit); }
    // Every event also goes to tap (see Log::SetTap); nullptr for none.
    void SetLogTap(LogObserver* tap) { log_.SetTap(tap); }

    // ---- Listening
    // What arrives is logged only when filter holds for it (none: everything);
    // the filter runs on the listener's thread. The window sets none.
    void SetReceiveFilter(std::function<bool(const net::ReceivedMessage&)> filter);
    // Binds UDP, then TCP, on the port text's port (0: one free port for all
    // sockets, picked by the system). Throws the port text's ConvertError or
    // BindError; a failing TCP bind leaves UDP listening.
    void StartListeners(const QString& portText);
    // Stops both listeners (ending a send under way first); when it returns
    // no listener thread runs.
    void StopListeners();
    bool UdpActive() const { return udp_.Active(); }
    bool TcpActive() const { return tcp_.Active(); }
    void SetBroadcastEnabled(bool enabled) { udp_.SetBroadcastEnabled(enabled); }
    // The ports bound now (port 0 lets the system choose): IPv4, then IPv6.
    std::vector<std::uint16_t> UdpPorts() const { return udp_.BoundPorts(); }
    std::vector<std::uint16_t> TcpPorts() const { return tcp_.BoundPorts(); }
    // SO_BROADCAST of each UDP socket, in binding order.
    std::vector<bool> UdpBroadcastStates() const { return udp_.SocketBroadcastStates(); }
    // The receive queue the system granted the UDP sockets; the one to ask
    // for at the next start (tests use a small one).
    int UdpReceiveQueueBytes() const { return udp_.ReceiveQueueBytes(); }
    void SetUdpReceiveQueueBytes(int bytes) { udp_.SetReceiveQueueBytes(bytes); }
    std::size_t OpenTcpConnections() const { return tcp_.OpenConnections(); }
    // What ends a received TCP line: the listener's connections follow a
    // change at their next read, TCP sends that read answers at their next send.
    void SetReceivedLineEnd(net::LineEnd end) { tcp_.SetLineEnd(end); }
    net::LineEnd ReceivedLineEnd() const { return tcp_.GetLineEnd(); }
    // While listening: the UDP sockets take the ICMP port unreachable that a
    // datagram to one host brings back, and hand it on as a report.
    void ReportPortUnreachable();
    // While listening: joins a multicast group (IPv4 or IPv6, as typed) on
    // the interface named (empty: as routed); a line says so or why not, and
    // so does the reason returned. A stop leaves every group.
    std::optional<std::u16string> JoinGroup(std::u16string_view group,
                                            const std::string& interfaceName) {
        return groups_.Join(group, interfaceName);
    }
    std::vector<Groups::Membership> JoinedGroups() const { return groups_.Joined(); }

    // ---- Automatic replies to what the listeners receive
    Responder& Replies() { return responder_; }

    // ---- Sending on the caller's thread; see Sender.
    Sender& Sends() { return sender_; }
    bool SendUdpMessage(const QString& text, const SendTarget& target, compose::CheckChoice check,
                        SendOptions options = {}) {
        return sender_.SendUdp(text, target, check, options);
    }
    bool SendTcpLine(const QString& text, const SendTarget& target, compose::CheckChoice check,
                     SendOptions options = {}) {
        return sender_.SendTcp(text, target, check, options);
    }
    // The order telegram's text with the clock read now.
    QString OrderTelegramNow(const compose::OrderFields& fields) const;
    // The order telegram with the clock read once, then as SendUdpMessage.
    bool SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                           compose::CheckChoice check, SendOptions options = {}) {
        return sender_.SendUdp(OrderTelegramNow(fields), target, check, options);
    }

    // Sends the line by TCP; once it went out, shuts down the sending side and
    // logs every line the peer answers, as a received message, until the
    // peer closes or wait passes; then closes. True when the line went out.
    static bool SendTcpLineReadingReplies(Sender& sender, const QString& text,
                                          const SendTarget& target, compose::CheckChoice check,
                                          SendOptions options, std::chrono::milliseconds wait);

    // The window's TCP connection kept open between sends (see KeptConnection).
    // On the TCP send thread: the line on it, connected first where none is
    // open to target; true when the line went out.
    bool SendOnKept(Sender& sender, const QString& text, const SendTarget& target,
                    compose::CheckChoice check, SendOptions options) {
        return kept_.Send(sender, text, target, check, std::move(options));
    }
    // Its device's address and port while it is open; empty otherwise.
    QString KeptPeer() const { return kept_.Peer(); }
    // Ends the kept connection after the TCP sends posted before, with a line
    // when one was open then; true when one is open now.
    bool CloseKept();

    // ---- The TCP connections open now: the listener's clients (oldest
    // first), then the kept one. On the thread that starts the listeners.
    std::vector<OpenConnection> Connections() const;
    // Whether that connection is still open.
    bool ConnectionOpen(const OpenConnection& connection) const;
    // The line on that connection, on the TCP send thread after the TCP sends
    // posted before (check value and CR LF as any TCP line); once it has
    // ended, an error line instead. note as for PostSend.
    void PostSendOnConnection(const OpenConnection& to, std::u16string text,
                              compose::CheckChoice check, std::string note,
                              compose::CheckForm form = compose::CheckForm::Hex);
    // Ends the connection (the other end sees the end of the stream), with a
    // line; false when it is no longer open.
    bool CloseConnection(const OpenConnection& connection);

    // ---- Sends off the caller's thread (the window's)
    // UDP sends (and telegrams) and TCP sends each have a send thread and a
    // sender of their own: a datagram never waits behind a connect.
    enum class SendKind { Udp, Tcp };
    // Runs job on the send thread of its kind, after every job of that kind
    // posted before it. note names the send (UTF-8): the face shows it while
    // the send waits, and the log names it when a cancel drops it.
    void PostSend(SendKind kind, std::function<void(Sender&)> job, std::string note = {});
    // As above, on the TCP send thread.
    void PostSend(std::function<void()> job);
    // Ends the sends under way at once (a name lookup or connect fails with
    // 10004) and drops those still waiting, each with a line that says so and
    // why (reason: "Disconnect", "Close").
    void CancelSends(const QString& reason = QStringLiteral("Disconnect"));
    // Waits until every posted send has run; false when the bound passed first.
    bool WaitForSends(std::chrono::milliseconds bound);
    std::size_t PendingSends() const { return udpSends_.Pending() + sends_.Pending(); }
    SendQueue::Backlog SendBacklog(SendKind kind) const {
        return kind == SendKind::Udp ? udpSends_.Look() : sends_.Look();
    }

  private:
    void StartListenersOn(std::uint16_t port);
    void CloseListeningSockets();

    Log log_;
    // Every received message passes through it; outlives the listeners.
    Responder responder_;
    // The delivery outlives both listeners (declared first, destroyed last).
    net::DirectDelivery delivery_;
    net::UdpListener udp_;
    net::TcpListener tcp_;
    // Joined on udp_'s sockets, left before they close.
    Groups groups_{log_};
    Sender sender_;
    // The window's UDP sends and telegrams.
    Sender udpSender_;
    // The window's kept TCP connection: written by sends_, closed after it ends.
    KeptConnection kept_{log_};
    // What Connections made of each connection listed last time.
    mutable std::unordered_map<std::uint64_t, OpenConnection> listedConnections_;
    // Declared last: their threads send through everything above, and end first.
    // sends_ runs the TCP sends through sender_, udpSends_ the rest through udpSender_.
    SendQueue sends_;
    SendQueue udpSends_;
};

}  // namespace engine
