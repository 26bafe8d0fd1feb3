// The TCP connections open now, in and out: the list, a line on one, its close.
#include "engine/Connections.h"

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <unordered_map>
#include <utility>

#include "engine/Engine.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/ReplyChannel.h"

namespace engine {

QString AddressAndPort(const net::Address& address) {
    const QString host = QString::fromStdString(address.Text());
    return (address.Family() == AF_INET6 ? QStringLiteral("[%1]").arg(host) : host) +
           QLatin1Char(':') + QString::number(address.Port());
}

std::vector<OpenConnection> Engine::Connections() const {
    // A face asks several times a second, with thousands of clients perhaps:
    // each connection's text is made once, when it is first listed.
    std::unordered_map<std::uint64_t, OpenConnection> listed;
    std::vector<OpenConnection> list;
    for (const net::TcpListener::ConnectionInfo& in : tcp_.Connections()) {
        if (const auto known = listedConnections_.find(in.id); known != listedConnections_.end()) {
            list.push_back(known->second);
        } else {
            OpenConnection connection;
            connection.id = in.id;
            connection.incoming = true;
            connection.remote.storage = in.from;
            connection.remote.length =
                in.from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            connection.peer = AddressAndPort(connection.remote);
            connection.localPort = in.localPort;
            connection.since = in.since;
            list.push_back(std::move(connection));
        }
        listed.emplace(in.id, list.back());
    }
    listedConnections_ = std::move(listed);
    if (std::optional<OpenConnection> out = kept_.Info()) list.push_back(std::move(*out));
    return list;
}

bool Engine::ConnectionOpen(const OpenConnection& connection) const {
    if (connection.incoming) return tcp_.ChannelOf(connection.id) != nullptr;
    const std::optional<OpenConnection> out = kept_.Info();
    return out && out->id == connection.id;
}

namespace {

void SayEnded(Log& log, const QString& peer, const net::Address& remote) {
    const std::u16string reason(wording::kConnectionEnded.begin(), wording::kConnectionEnded.end());
    log.Error(ToQ(wording::Fill(wording::kLineNotSent, {ToU16(peer), reason})), 0, ToQ(reason),
              remote);
}

}  // namespace

void Engine::PostSendOnConnection(const OpenConnection& to, std::u16string text,
                                  compose::CheckChoice check, std::string note,
                                  compose::CheckForm form) {
    // Looked up now, on the thread that starts and stops the listeners; the
    // channel outlives the connection and refuses writes once it has ended.
    std::shared_ptr<net::ReplyChannel> channel = to.incoming ? tcp_.ChannelOf(to.id) : nullptr;
    // Crosses to the send thread as standard strings (see the window's sends).
    PostSend(
        SendKind::Tcp,
        [this, to_id = to.id, incoming = to.incoming, remote = to.remote, peer = ToU16(to.peer),
         channel = std::move(channel), text = std::move(text), check, form](Sender& sender) {
            const QString line = ToQ(text);
            SendOptions options;
            options.checkForm = form;
            if (incoming && channel) {
                sender.SendOnChannel(*channel, remote, line, check, options);
                return;
            }
            if (!incoming && kept_.SendOn(sender, to_id, line, check, options)) return;
            SayEnded(log_, ToQ(peer), remote);
        },
        std::move(note));
}

bool Engine::CloseConnection(const OpenConnection& connection) {
    if (!connection.incoming) return CloseKept();
    if (!tcp_.CloseConnection(connection.id)) return false;
    log_.Note(NoteKind::ClosedIncoming, {ToU16(connection.peer)});
    return true;
}

bool Engine::CloseKept() {
    const bool open = !kept_.Peer().isEmpty();
    // After the sends already posted: one still waiting would open it anew.
    PostSend([this] {
        const QString peer = kept_.Peer();
        kept_.Close();
        if (!peer.isEmpty()) log_.Note(NoteKind::ClosedOutgoing, {ToU16(peer)});
    });
    return open;
}

}  // namespace engine
