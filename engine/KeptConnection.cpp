// The window's TCP connection kept open between sends, and its reader.
#include "engine/KeptConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "engine/Utf16.h"
#include "net/Delivery.h"
#include "net/LineReader.h"
#include "net/ReplyChannel.h"
#include "net/Wait.h"

namespace engine {

KeptConnection::KeptConnection(Log& log) : log_(log), wake_(net::MakeEvent()) {}

bool KeptConnection::Send(Sender& sender, const QString& text, const SendTarget& target,
                          compose::CheckChoice check, SendOptions options) {
    // The reader thread reads the connection; the send thread never does.
    options.readWhileWriting = false;
    lineEnd_.store(options.receivedLineEnd, std::memory_order_relaxed);
    const QString key = target.host + QLatin1Char('|') + target.port;
    bool reuse = false;
    QString left;  // the connection to another target that ends here
    {
        std::lock_guard lock(mutex_);
        reuse = open_ && key == target_;
        if (!reuse && open_) left = peer_;
        if (!reuse) StopReaderLocked();
    }
    if (reuse) return sender.SendOnTcp(text, check, options);
    // The device sees the end of the stream: the log says so, as for a Close.
    if (!left.isEmpty()) log_.Note(NoteKind::ClosedOutgoing, {ToU16(left)});

    // What the sender still holds is a connection that ended or went elsewhere.
    sender.CloseTcp();
    options.keepOpen = true;
    if (!sender.SendTcp(text, target, check, options)) return false;
    const int fd = ::fcntl(sender.TcpDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        // The line went out; only its answers cannot be read.
        sender.CloseTcp();
        return true;
    }
    const net::Address remote = sender.TcpRemote();
    std::lock_guard lock(mutex_);
    readFd_ = net::Socket(fd);
    target_ = key;
    peer_ = AddressAndPort(remote);
    info_ = OpenConnection{
        net::NewConnectionId(),          false, remote, peer_, sender.TcpLocal().Port(),
        std::chrono::system_clock::now()};
    open_ = true;
    reader_ = std::thread(&KeptConnection::Read, this, fd, remote, sender.TcpLocal().Port());
    return true;
}

void KeptConnection::Close() {
    std::lock_guard lock(mutex_);
    StopReaderLocked();
}

QString KeptConnection::Peer() const {
    std::lock_guard lock(mutex_);
    return open_ ? peer_ : QString();
}

std::optional<OpenConnection> KeptConnection::Info() const {
    std::lock_guard lock(mutex_);
    if (!open_) return std::nullopt;
    return info_;
}

bool KeptConnection::SendOn(Sender& sender, std::uint64_t id, const QString& text,
                            compose::CheckChoice check, SendOptions options) {
    {
        std::lock_guard lock(mutex_);
        if (!open_ || info_.id != id) return false;
    }
    options.readWhileWriting = false;
    sender.SendOnTcp(text, check, options);
    return true;
}

void KeptConnection::StopReaderLocked() {
    // The reader learns first that this side closes, so that the end of
    // stream the shutdown brings it is not taken for the device's close.
    net::RaiseEvent(wake_.get());
    // The device sees the end of the stream; a write under way on the send
    // thread fails instead of waiting for room.
    if (readFd_ && open_) ::shutdown(readFd_.get(), SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    net::ClearEvent(wake_.get());
    readFd_.reset();
    open_ = false;
    target_.clear();
    peer_.clear();
}

void KeptConnection::Read(int fd, net::Address remote, std::uint16_t localPort) {
    net::LineReader lines;
    const auto log = [&](std::u16string line, std::string raw,
                         net::ReceivedMessage::Ending ending) {
        net::ReceivedMessage message =
            net::ReceivedMessage::TcpLine(remote.storage, net::PeerAddressText(remote.storage),
                                          localPort, std::move(raw), line.size(), ending);
        log_.Received(message);
    };
    std::u16string line;
    std::string raw;
    for (;;) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Closed by this side (Close, Disconnect, another target): no line.
        if (watch[1].revents != 0) return;
        const std::span<char> space = lines.WritableSpace();
        const ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        lines.Commit(static_cast<std::size_t>(n));
        // A choice made since the last read splits what waits and what came.
        lines.SetLineEnd(lineEnd_.load(std::memory_order_relaxed));
        for (;;) {
            const net::LineReader::Result result = lines.Next(line, &raw);
            if (result == net::LineReader::Result::NeedMore) break;
            log(line, raw,
                result == net::LineReader::Result::Piece ? net::ReceivedMessage::Ending::Cut
                                                         : net::ReceivedMessage::Ending::LineEnd);
        }
    }
    if (net::CancelSet{wake_.get()}.Raised()) return;
    // The device closed (or reset) the connection: said once, after what it sent.
    if (lines.TakeRest(line, &raw)) log(line, raw, net::ReceivedMessage::Ending::StreamEnd);
    log_.Note(NoteKind::ClosedByPeer, {ToU16(AddressAndPort(remote))});
    open_ = false;
}

}  // namespace engine
