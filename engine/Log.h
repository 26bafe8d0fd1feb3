#pragma once

// The log that every thread writes into: its events, the log file and the
// peer list, under one lock.

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Event.h"
#include "engine/LineWriter.h"
#include "engine/LogObserver.h"
#include "engine/PeerList.h"
#include "net/Delivery.h"

namespace engine {

// The note that says a writer's trouble; where names its file or standard output.
engine::Note WriterNote(const LineWriter::Trouble& trouble, std::u16string_view where);

// Listener threads, the send threads and the face's thread all log here, each
// event made by one of the methods below, numbered and stamped under the lock:
// one message's events (itself, its notice, its reply) never interleave with
// another's, and the log's times never go backwards. The face and the log file
// take every event as it is logged.
class Log {
  public:
    // now: the local clock for timestamps; unset, the system clock.
    Log(LogObserver& face, const std::function<QDateTime()>& now);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // A line of free text.
    void Text(std::u16string text);
    void Text(const QString& text);
    // A failure; code is the socket error number or 0, reason the failure in
    // English (may be empty); peer and peerPort whom it concerns, where one.
    void Error(const QString& message, int code = 0, const QString& reason = {},
               std::string peer = {}, std::uint16_t peerPort = 0);
    void Error(const QString& message, int code, const QString& reason, const net::Address& peer);
    // A send of either face.
    void Sent(engine::Sent sent);
    // A reply that goes out later than its request.
    void Replied(engine::Replied reply);
    // A line of fixed wording about the tool's own doings.
    void Note(NoteKind kind, std::vector<std::u16string> args);
    // A received message (its sender into the peer list, a notice when its
    // line end is missing or it was cut), a loss report, or the notice for a
    // datagram too large to log; with what the rules did about it (a reply,
    // or a note for one not sent), that right after, so that nothing comes
    // between a request and its answer. The message's bytes are taken.
    void Received(net::ReceivedMessage& message, const EventBody* reply = nullptr);
    // While one lives, the events this thread logs are a burst (messages read
    // together): observers may hold what they write until it ends, so that a
    // burst costs one hand-over to a writer rather than one an event.
    class Burst {
      public:
        explicit Burst(Log& log);
        ~Burst();
        Burst(const Burst&) = delete;
        Burst& operator=(const Burst&) = delete;

      private:
        Log& log_;
    };

    // The ports just bound (no line; the command line's JSON says it).
    void Listening(std::vector<ListeningPort> ports);

    QDateTime CurrentDateTime() const;

    // Every event from now on also goes to this file; throws when it cannot be opened.
    void OpenFile(const QString& path);
    // Whether received lines show the sender's port and the port they came
    // in on, and SEND lines the destination's address and port. Off at start:
    // every line keeps its usual form.
    void SetShowAddresses(bool on) { showAddresses_ = on; }
    bool ShowAddresses() const { return showAddresses_; }
    // Every message received from now on ends with a check value of this
    // kind and form, which is checked: a wrong one gets a notice after the
    // message. None (the start): nothing is checked.
    void SetVerify(compose::CheckChoice choice, compose::CheckForm form) {
        verify_ = static_cast<unsigned>(choice) << 4 | static_cast<unsigned>(form);
    }
    // Writes what is left to the log file and closes it; later lines go to
    // no file (no-op without one). Not while FlushFile runs on another thread.
    void CloseFile();
    bool FileOpen() const;
    // The log file's path as it was opened; empty without one.
    QString FilePath() const;
    // Hands every line logged so far to the log file (no-op without one).
    void FlushFile();
    // False while lines cannot be written to the log file; true without one.
    bool FileHealthy() const;

    // A second observer that takes every event after the face and the file
    // (a sequence's run watching for answers); nullptr for none. Once this
    // returns, the one before takes nothing more.
    void SetTap(LogObserver* tap);

    // The peer list as it is now, unaffected by later additions.
    std::shared_ptr<const std::vector<QString>> PeerSnapshot() const;
    // Adds a sender's address at its sorted place (duplicates ignored).
    void AddPeer(const QString& address);
    void SetMaxPeers(std::size_t limit);

  private:
    class File;
    using Time = std::chrono::system_clock::time_point;

    // Stamps, numbers and hands on one event.
    void AppendLocked(EventBody body, Time wall = {});
    // True when this address met the list's bound for the first time.
    bool AddPeerLocked(const QString& address);
    void SayPeersFullLocked();

    LogObserver& face_;
    const std::function<QDateTime()>& now_;
    std::unique_ptr<File> file_;
    LogObserver* tap_ = nullptr;
    std::atomic<bool> showAddresses_{false};
    std::atomic<unsigned> verify_{0};  // SetVerify's choice and form; 0: none
    // Guards the face, the file, the numbering and the peer list.
    mutable std::mutex mutex_;
    std::uint64_t count_ = 0;
    PeerList peers_;
    std::u16string lastPeer_;  // the sender of the last message, in the list or held back
    bool peersFullSaid_ = false;
    // The peer list as the view last asked for it. While it has not changed
    // the view reads it without waiting for mutex_, which a flood's threads
    // hold nearly all the time. Taken before mutex_, never inside it.
    mutable std::mutex peersShownMutex_;
    mutable std::shared_ptr<const std::vector<QString>> peersShown_;
    mutable std::atomic<bool> peersChanged_{false};
    char16_t timeSeparator_;
};

}  // namespace engine
