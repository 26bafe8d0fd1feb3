#pragma once

// What a listener thread reads and where it hands it.

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/Encoding.h"

namespace net {

class ReplyChannel;

// What a receive or connection thread hands on.
struct ReceivedMessage {
    // Lost: the system dropped datagrams for a full receive queue.
    // Unreachable: an ICMP port unreachable for a datagram sent to `from`
    // (only on a socket that asked for such reports, IP_RECVERR).
    // Oversized: a datagram too large for the receive buffer, not handed on.
    // Unread: datagrams still queued when a stop ended the reading (lost);
    // size 1 when more were still arriving as the counting gave up.
    // NotTaken: TCP connections closed at once (lost), the last from `from`;
    // size is the cap when the cap was met, 0 when descriptors ran out.
    // ListenDrops: connection attempts the system dropped for a full listen
    // queue (lost) of size entries.
    // Empty: a datagram without bytes from `from`, the first of its sender's
    // second; EmptyMore: `lost` more from that sender within that second.
    enum class Kind {
        Udp,
        Tcp,
        Lost,
        Unreachable,
        Oversized,
        Unread,
        NotTaken,
        ListenDrops,
        Empty,
        EmptyMore
    };
    // TCP: what ended the line. Cut: the line goes on past the length limit
    // and the rest follows as the next message; StreamEnd: the connection
    // ended before a line end came.
    enum class Ending { LineEnd, Cut, StreamEnd };
    Kind kind = Kind::Udp;
    std::u16string peer;          // address text of the sender, as the log shows it
    sockaddr_storage from{};      // the sender's address and port
    std::uint16_t localPort = 0;  // the port it arrived on
    std::string datagram;         // UDP: the raw bytes, decoded by the handler;
                                  // TCP: the line's raw bytes with its line end
    std::size_t textLength = 0;   // TCP: how many of those bytes are the line's text
    std::uint64_t lost = 0;       // Lost, Unread, NotTaken, ListenDrops, EmptyMore: how many
    // When its last byte arrived, where that was well before it is handed on
    // (the epoch: now, as it is handed on).
    std::chrono::system_clock::time_point arrived{};
    Ending ending = Ending::LineEnd;
    std::size_t size = 0;  // Oversized: the datagram's size in bytes
    // The way back for a reply: UDP, the socket it arrived on (open while the
    // listener's thread runs); TCP, its connection.
    int replySocket = -1;
    std::shared_ptr<ReplyChannel> replyChannel;

    // A TCP line's text, decoded (each byte above 0x7F as '?'); made only
    // where it is asked for: the log formats from the bytes.
    std::u16string Line() const {
        return DecodeAsciiQ(std::string_view(datagram).substr(0, textLength));
    }

    // A TCP line as every reader of a connection hands it on: its raw bytes
    // (line end included), how many of them are its text, and what ended it;
    // peer is from's text.
    static ReceivedMessage TcpLine(const sockaddr_storage& from, std::u16string peer,
                                   std::uint16_t localPort, std::string raw, std::size_t textLength,
                                   Ending ending) {
        ReceivedMessage message;
        message.kind = Kind::Tcp;
        message.peer = std::move(peer);
        message.from = from;
        message.localPort = localPort;
        message.datagram = std::move(raw);
        message.textLength = textLength;
        message.ending = ending;
        return message;
    }
};

// Where listener threads hand their messages: a sink that takes them on the
// listener's thread, one message at a time, in order.
class Delivery {
  public:
    virtual ~Delivery() = default;
    // Returns once the message has been taken.
    virtual void Deliver(ReceivedMessage message) = 0;
    // The same for messages read together, in their order: one hand-over for
    // all, so that many busy connections do not queue up for every line.
    virtual void DeliverAll(std::vector<ReceivedMessage>& messages) = 0;
};

}  // namespace net
