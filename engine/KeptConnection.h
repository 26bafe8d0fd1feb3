#pragma once

// The window's TCP connection kept open between sends: the TCP send thread
// writes on it through its Sender, a reader thread of its own logs what the
// device answers as it comes.

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "compose/CheckSuffix.h"
#include "engine/Connections.h"
#include "engine/Log.h"
#include "engine/Sender.h"
#include "net/Host.h"
#include "net/LineReader.h"
#include "net/Socket.h"

namespace engine {

class KeptConnection {
  public:
    explicit KeptConnection(Log& log);
    ~KeptConnection() { Close(); }
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // On the TCP send thread, with its sender: the line on the connection to
    // target, connected first (the SEND line once it stands) where none is
    // open to that target; an open one to another target is closed first,
    // with its line.
    // The reader splits what follows by options.receivedLineEnd. True when
    // the line went out.
    bool Send(Sender& sender, const QString& text, const SendTarget& target,
              compose::CheckChoice check, SendOptions options);
    // Any thread: the device sees the end of the stream, the reader stops and
    // is joined. Harmless when none is open.
    void Close();
    // The device's address and port while the connection is open (such as
    // "192.0.2.5:64937", IPv6 in brackets); empty otherwise.
    QString Peer() const;
    // The open connection as the list of connections shows it.
    std::optional<OpenConnection> Info() const;
    // On the TCP send thread: the line on the connection with this id, as
    // Send on it; false (nothing logged) when it is no longer open.
    bool SendOn(Sender& sender, std::uint64_t id, const QString& text, compose::CheckChoice check,
                SendOptions options);

  private:
    void Read(int fd, net::Address remote, std::uint16_t localPort);
    // Under mutex_: the reader stopped and joined, the descriptor closed.
    void StopReaderLocked();

    Log& log_;
    mutable std::mutex mutex_;
    // The reader's own descriptor of the connection (a dup of the sender's),
    // so that closing never races with the send thread's socket.
    net::Socket readFd_;
    net::Socket wake_;
    std::thread reader_;
    QString target_;  // "host|port" as the fields gave it
    QString peer_;
    OpenConnection info_;
    std::atomic<bool> open_{false};
    // The reader's line end, as the last Send chose it.
    std::atomic<net::LineEnd> lineEnd_{net::LineEnd::Lf};
};

}  // namespace engine
