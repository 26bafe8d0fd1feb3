#pragma once

// The log that every thread writes into: its lines, their records, the log
// file and the peer list, under one lock.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/LineWriter.h"
#include "engine/LogRecord.h"
#include "engine/LogSink.h"
#include "engine/PeerList.h"
#include "net/Delivery.h"

namespace engine {

// A reply's line and record, logged together with the request it answers.
struct LoggedReply {
    QString line;
    LogRecord record;
};

// Listener threads, the send thread and the face's thread all log here. One
// message's lines (its line, the separator, a notice) are written together
// under the lock, each with its record for the sink, so they never interleave
// with another's and the log's times never go backwards.
class Log {
  public:
    // now: the local clock for timestamps; unset, the system clock.
    Log(LogSink& sink, const std::function<QDateTime()>& now);
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // A timestamped line.
    void Line(const QString& text);
    // An error line with its record; code is the socket error number or 0,
    // reason the failure in English for the record (may be empty).
    void Error(const QString& message, int code, const QString& reason = {});
    // A line that stands for a send, and the send's record.
    void Sent(const QString& line, LogRecord record);
    // A received message (its line, its sender into the peer list, the
    // separator, a notice when its line end is missing or it was cut), a loss
    // report, or the notice for a datagram too large to log; with a reply, its
    // line right after, so that no other line comes between a request and its
    // answer.
    void Received(const net::ReceivedMessage& message, const LoggedReply* reply = nullptr);
    // The record of the ports just bound (records only, no line).
    void Listening(const std::vector<std::uint16_t>& ports);

    QDateTime CurrentDateTime() const;

    // Every line from now on also goes to this file; throws when it cannot be opened.
    void OpenFile(const QString& path);
    // Whether received lines show the sender's port and the port they came
    // in on, and SEND lines the destination's address and port. Off at start:
    // every line keeps its usual form.
    void SetShowAddresses(bool on) { showAddresses_ = on; }
    bool ShowAddresses() const { return showAddresses_; }
    // Writes what is left to the log file and closes it; later lines go to
    // no file (no-op without one). Not while FlushFile runs on another thread.
    void CloseFile();
    bool FileOpen() const;
    // Hands every line logged so far to the log file (no-op without one).
    void FlushFile();
    // False once a line could not be written to the log file; true without one.
    bool FileHealthy() const;

    // The peer list as it is now, unaffected by later additions.
    std::shared_ptr<const std::vector<QString>> PeerSnapshot() const;
    // Adds a sender's address at its sorted place (duplicates ignored).
    void AddPeer(const QString& address);
    void SetMaxPeers(std::size_t limit);

  private:
    // Both return the moment the line was stamped with.
    QDateTime LineLocked(const QString& text, bool wantTime);
    // Stamped with the given moment instead of now.
    QDateTime LineLockedAt(const QString& text, const QDateTime& at);
    void ErrorLocked(const QString& message, int code, const QString& reason = {});
    // A notice about a received message, with its record; size in bytes.
    void NoticeLocked(const QString& text, const net::ReceivedMessage& message, std::size_t size);
    // True when this address met the list's bound for the first time.
    bool AddPeerLocked(const QString& address);
    void SayPeersFullLocked();

    LogSink& sink_;
    const std::function<QDateTime()>& now_;
    std::unique_ptr<LineWriter> file_;
    // Guards the sink, the file and the peer list.
    std::atomic<bool> showAddresses_{false};
    mutable std::mutex mutex_;
    PeerList peers_;
    bool peersFullSaid_ = false;
    // The peer list as the view last asked for it. While it has not changed
    // the view reads it without waiting for mutex_, which a flood's threads
    // hold nearly all the time. Taken before mutex_, never inside it.
    mutable std::mutex peersShownMutex_;
    mutable std::shared_ptr<const std::vector<QString>> peersShown_;
    mutable std::atomic<bool> peersChanged_{false};
    QChar timeSeparator_;
};

}  // namespace engine
