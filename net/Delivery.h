#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

// What a receive or connection thread hands on.
struct ReceivedMessage {
    // Lost: the system dropped datagrams for a full receive queue.
    enum class Kind { Udp, Tcp, Lost };
    Kind kind = Kind::Udp;
    std::u16string peer;          // address text of the sender, as the log shows it
    sockaddr_storage from{};      // the sender's address and port
    std::uint16_t localPort = 0;  // the port it arrived on
    std::string datagram;         // UDP: the raw bytes, decoded by the handler;
                                  // TCP: the line's raw bytes with its line end
    std::u16string line;          // TCP: the decoded line
    std::uint64_t lost = 0;       // Lost: datagrams dropped since the last report
};

// How listener threads hand their messages to whoever logs them: the handler
// runs at once on the listener thread, one message at a time.
class Delivery {
  public:
    using Handler = std::function<void(const ReceivedMessage&)>;
    virtual ~Delivery() = default;

    virtual void SetHandler(Handler handler) = 0;
    // Listener threads: hand over one message; returns once the handler has run for it.
    virtual void Deliver(ReceivedMessage message) = 0;
    // The same for messages read together, in their order: one hand-over for
    // all, so that many busy connections do not queue up for every line.
    virtual void DeliverAll(std::vector<ReceivedMessage>& messages) = 0;
    // The stopping thread: wait until done() holds. done() is evaluated under
    // the delivery's lock; whoever changes what it reads calls Notify().
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
    virtual void Notify() = 0;
};

}  // namespace net
