#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "compose/CheckSuffix.h"
#include "compose/OrderTelegram.h"
#include "engine/LineWriter.h"
#include "engine/LogView.h"
#include "engine/PeerList.h"
#include "net/Host.h"
#include "net/Listeners.h"
#include "net/TcpClient.h"

namespace net {
class HandoffChannel;
}

namespace engine {

// Where a send goes: the port field's text (read afresh for every send), the
// unicast host, and whether UDP goes out as a broadcast instead.
struct SendTarget {
    QString port;
    QString host;
    bool broadcast = false;
};

// What the window and the command line share: the log's lines and their format,
// the peer list, the two listeners with the hand-over of what they receive, and
// the three send paths. A face gives it a LogView and reads its controls or
// arguments into the calls below.
class Engine {
  public:
    enum class Threading {
        // Listener threads wait until the face's UI thread has served their
        // message (ServeFor); the log and the peer list belong to that thread.
        UiThread,
        // Listener threads log themselves, one message at a time under a lock.
        Direct,
    };

    Engine(LogView& view, Threading threading);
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
    // Every line from now on also goes to this file; throws when it cannot be opened.
    void OpenLogFile(const QString& path);
    // Hands every line logged so far to the log file (no-op without one).
    void FlushLogFile();
    // False once a line could not be written to the log file; true without one.
    bool LogFileHealthy() const;
    const PeerList& Peers() const { return peers_; }
    // Adds a sender's address at its sorted place (duplicates ignored).
    void AddPeer(const QString& address);

    // ---- Listening
    // Binds UDP, then TCP, on the port text's port. Throws the port text's
    // ConvertError or BindError; a failing TCP bind leaves UDP listening.
    void StartListeners(const QString& portText);
    // Stops both listeners, serving what they still hand over; throws a failure
    // of a handler met meanwhile, after both have stopped.
    void StopListeners();
    bool UdpActive() const { return udp_.Active(); }
    bool TcpActive() const { return tcp_.Active(); }
    void SetBroadcastEnabled(bool enabled);
    const net::UdpListener& Udp() const { return udp_; }
    const net::TcpListener& Tcp() const { return tcp_; }
    net::TcpListener& Tcp() { return tcp_; }

    // ---- Hand-over in UiThread mode
    // Called on a listener thread when a message starts waiting; it must make
    // the UI thread call ServeFor soon.
    void SetWakeup(std::function<void()> wakeup);
    // UI thread: log waiting messages for up to budget, or until none arrives
    // within idleGap; returns how many.
    std::size_t ServeFor(std::chrono::steady_clock::duration budget,
                         std::chrono::steady_clock::duration idleGap);
    std::size_t PendingHandoffs() const;

    // ---- Sending. Each logs its SEND line and turns every failure into an
    // error line; true when the text went out.
    // The check suffix, then "SEND [UDP]: " and the datagram.
    bool SendUdpMessage(const QString& text, const SendTarget& target, compose::CheckChoice check);
    // Connects; once connected the suffix, "SEND [TCP]: ", the line and the close.
    bool SendTcpLine(const QString& text, const SendTarget& target, compose::CheckChoice check);
    // The order telegram with the clock read once, then as SendUdpMessage.
    bool SendOrderTelegram(const compose::OrderFields& fields, const SendTarget& target,
                           compose::CheckChoice check);
    // One datagram of text as it is; a failure becomes the error line.
    bool SendUdpText(const QString& text, const SendTarget& target);

  private:
    void OnReceived(const net::ReceivedMessage& message);
    void LogLocked(const QString& text);
    void ErrorLocked(const QString& message);
    QDateTime CurrentDateTime() const;

    LogView& view_;
    std::unique_ptr<LineWriter> file_;
    // Guards the log and the peer list where listener threads log themselves.
    mutable std::recursive_mutex logMutex_;
    PeerList peers_;
    QChar timeSeparator_;

    // The delivery outlives both listeners (declared first, destroyed last).
    std::unique_ptr<net::Delivery> delivery_;
    net::HandoffChannel* channel_ = nullptr;  // the delivery, in UiThread mode
    net::UdpListener udp_;
    net::TcpListener tcp_;
    net::TcpClient tcpClient_;
};

}  // namespace engine
