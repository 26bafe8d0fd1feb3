#pragma once

#include <QDateTime>
#include <QString>

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/LineWriter.h"
#include "engine/LogRecord.h"
#include "engine/LogSink.h"
#include "engine/PeerList.h"
#include "engine/SendQueue.h"
#include "net/DirectDelivery.h"
#include "net/Host.h"
#include "net/Listeners.h"
#include "net/Socket.h"
#include "net/TcpClient.h"

namespace engine {

// Where a send goes: the port field's text (read afresh for every send), the
// unicast host, and whether UDP goes out as a broadcast instead.
struct SendTarget {
    QString port;
    QString host;
    bool broadcast = false;
};

// text with the chosen check value appended.
QString WithCheckSuffix(const QString& text, compose::CheckChoice check);

// What the window and the command line share: the log's lines and their
// format, the peer list, the two listeners and the three send paths. Listener
// threads log what they receive themselves, under the engine's lock, so
// receiving runs at the speed of the sockets; a face only observes the lines
// through its LogSink.
class Engine {
  public:
    explicit Engine(LogSink& view);
    ~Engine();  // stops the listeners
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The local clock for timestamps and the telegram; unset, the system clock.
    std::function<QDateTime()> Now;
    // Name lookup for the senders; replaceable so that tests never query DNS.
    net::Resolver Resolver;

    // ---- The log
    void AddToLog(const QString& text);
    void AppendErrorLine(const QString& message);
    // As above, with the socket error number for the error record.
    void AppendErrorLine(const QString& message, int code);
    // Every line from now on also goes to this file; throws when it cannot be opened.
    void OpenLogFile(const QString& path);
    // Hands every line logged so far to the log file (no-op without one).
    void FlushLogFile();
    // False once a line could not be written to the log file; true without one.
    bool LogFileHealthy() const;
    // The peer list as it is now, unaffected by later additions.
    std::shared_ptr<const std::vector<QString>> PeerSnapshot() const;
    // Adds a sender's address at its sorted place (duplicates ignored).
    void AddPeer(const QString& address);
    // Lowers the peer list's bound (tests use a small one).
    void SetMaxPeers(std::size_t limit);

    // ---- Listening
    // Binds UDP, then TCP, on the port text's port. Throws the port text's
    // ConvertError or BindError; a failing TCP bind leaves UDP listening.
    void StartListeners(const QString& portText);
    // Stops both listeners; when it returns no listener thread runs.
    void StopListeners();
    bool UdpActive() const { return udp_.Active(); }
    bool TcpActive() const { return tcp_.Active(); }
    void SetBroadcastEnabled(bool enabled);
    const net::UdpListener& Udp() const { return udp_; }
    net::UdpListener& Udp() { return udp_; }
    const net::TcpListener& Tcp() const { return tcp_; }
    net::TcpListener& Tcp() { return tcp_; }

    // ---- Sending. Each logs its SEND line and turns every failure into an
    // error line; true when the text went out.
    // The check suffix, then "SEND [UDP]: " and the datagram.
    bool SendUdpMessage(const QString& text, const SendTarget& target, compose::CheckChoice check);
    // Connects; once connected the suffix, "SEND [TCP]: ", the line and the close.
    bool SendTcpLine(const QString& text, const SendTarget& target, compose::CheckChoice check);
    // The order telegram's text with the clock read now.
    QString OrderTelegramNow(const compose::OrderFields& fields) const;
    // The order telegram with the clock read once, then as SendUdpMessage.
    bool SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                           compose::CheckChoice check);
    // One datagram of text as it is; a failure becomes the error line. While
    // listening it leaves from the listening socket, so that a device that
    // answers the sender's port is heard.
    bool SendUdpText(const QString& text, const SendTarget& target);

    // ---- Sends off the caller's thread (the window's)
    // Runs job on the send thread, after every job posted before it.
    void PostSend(std::function<void()> job);
    // Ends the send under way at once (its name lookup or connect fails with
    // 10004) and drops those still waiting.
    void CancelSends();
    // Waits until every posted send has run; false when the bound passed first.
    bool WaitForSends(std::chrono::milliseconds bound);
    std::size_t PendingSends() const { return sends_.Pending(); }

  private:
    void OnReceived(const net::ReceivedMessage& message);
    // Both return the moment the line was stamped with.
    QDateTime LogLocked(const QString& text, bool wantTime);
    void ErrorLocked(const QString& message, int code);
    void LogSent(const QString& line, LogRecord record);
    // True when this address met the list's bound for the first time.
    bool AddPeerLocked(const QString& address);
    void SayPeersFullLocked();
    QDateTime CurrentDateTime() const;
    // The resolver as the send paths use it: a lookup that CancelSends can end.
    in_addr ResolveCancellable(const std::string& name);

    LogSink& view_;
    std::unique_ptr<LineWriter> file_;
    // Guards the log, the peer list and the view: listener threads and the
    // caller's thread log under it, one message's lines together.
    mutable std::mutex logMutex_;
    PeerList peers_;
    bool peersFullSaid_ = false;
    // The peer list as the view last asked for it. While it has not changed
    // the view reads it without waiting for logMutex_, which a flood's
    // threads hold nearly all the time. Taken before logMutex_, never inside it.
    mutable std::mutex peersShownMutex_;
    mutable std::shared_ptr<const std::vector<QString>> peersShown_;
    mutable std::atomic<bool> peersChanged_{false};
    QChar timeSeparator_;

    // The delivery outlives both listeners (declared first, destroyed last).
    net::DirectDelivery delivery_;
    net::UdpListener udp_;
    net::TcpListener tcp_;
    net::TcpClient tcpClient_;
    // The listening IPv4 socket that UDP sends leave from; -1 while not listening.
    std::mutex sendSocketMutex_;
    int sendSocket_ = -1;
    // Readable while the sends are being cancelled.
    net::Socket cancelEvent_;
    // Declared last: its thread sends through everything above, and ends first.
    SendQueue sends_;
};

}  // namespace engine
