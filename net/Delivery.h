#pragma once

#include <functional>
#include <string>

namespace net {

// What a receive or connection thread hands on.
struct ReceivedMessage {
    enum class Kind { Udp, Tcp };
    Kind kind = Kind::Udp;
    std::u16string peer;   // address text of the sender
    std::string datagram;  // UDP: the raw bytes, decoded by the handler
    std::u16string line;   // TCP: the decoded line
};

// How listener threads hand their messages to whoever logs them. The window
// runs the handler on its UI thread (HandoffChannel); the command line runs it
// on the listener thread itself (DirectDelivery).
class Delivery {
  public:
    using Handler = std::function<void(const ReceivedMessage&)>;
    virtual ~Delivery() = default;

    virtual void SetHandler(Handler handler) = 0;
    // Listener threads: hand over one message; returns once the handler has run for it.
    virtual void Deliver(ReceivedMessage message) = 0;
    // The stopping thread: wait until done() holds, running waiting deliveries
    // meanwhile if this delivery needs the waiting thread to run them. done() is
    // evaluated under the delivery's lock; whoever changes what it reads calls Notify().
    virtual void ServeUntil(const std::function<bool()>& done) = 0;
    virtual void Notify() = 0;
};

}  // namespace net
