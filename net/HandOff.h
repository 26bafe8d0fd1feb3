#pragma once

// A reading thread's bursts handed to the log on a thread of their own, in order.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/Delivery.h"
#include "net/ListenerCore.h"

namespace net {

// What one read brought, as the reader puts it together: its messages in
// order, the bytes of its datagrams in one piece. Each datagram's message
// gets its bytes and its sender's text where it is handed on, so that what is
// allocated for it is allocated on the thread that frees it.
struct Burst {
    std::vector<ReceivedMessage> messages;
    std::string bytes;
    struct Held {
        std::size_t message;  // index in messages
        std::size_t at;       // its bytes in bytes
        std::size_t length;
    };
    std::vector<Held> held;

    bool Empty() const { return messages.empty(); }
    void Clear() {
        messages.clear();
        bytes.clear();
        held.clear();
    }
    // A datagram of n bytes from data, its message made where it is handed on.
    void AddDatagram(ReceivedMessage message, const char* data, std::size_t n);
};

// Between a socket's reading thread and the log. Under a flood, logging a
// burst takes longer than reading the next one: the bursts queue here and a
// thread of their own hands them on, so that the socket is read as fast as
// the system fills it. A burst read while nothing waits here is handed on at
// once on the reading thread, so a lone request's answer waits for no second
// thread. Either way the order is the order read. While the queue is full
// the reader waits, and what the system then drops is counted as ever.
class HandOff {
  public:
    // Bounds of what may wait: messages, and their bytes.
    static constexpr std::size_t kMaxMessages = 1u << 14;
    static constexpr std::size_t kMaxBytes = 16u << 20;

    explicit HandOff(Session& session);
    // Hands on everything passed, then ends its thread.
    ~HandOff();
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Hands the burst on (and leaves it empty); busy: more were waiting to be
    // read, so the next burst follows at once.
    void Pass(Burst& burst, bool busy);
    // The stop: what waits is logged until the deadline; datagrams still
    // waiting then, or passed later without room for them, are counted
    // instead (other messages are always handed on). Pass never waits from now on.
    void BeginStop(std::chrono::steady_clock::time_point logUntil);
    // Hands on what is left as BeginStop said (at once if it was not called)
    // and ends the thread; returns the datagrams counted and not logged.
    std::uint64_t Finish();

    // Messages without held bytes, after what was passed before them.
    void Pass(std::vector<ReceivedMessage>& messages);
    void PassOne(ReceivedMessage message);

  private:
    void Run();
    // Gives the held datagrams their bytes and senders, then hands all on.
    void Deliver(Burst& burst);
    // Past the stop's deadline: counts the burst's datagrams, hands on the rest.
    std::uint64_t CountAndDeliverTheRest(Burst& burst);

    Session& session_;
    std::mutex mutex_;
    std::condition_variable queued_;  // for the thread
    std::condition_variable room_;    // for the reader
    std::deque<Burst> queue_;
    std::vector<Burst> spare_;  // emptied, to be filled again
    std::size_t messages_ = 0;
    std::size_t bytes_ = 0;
    bool working_ = false;  // the thread hands a burst on
    bool stopping_ = false;
    std::optional<std::chrono::steady_clock::time_point> logUntil_;  // set at BeginStop
    std::uint64_t notLogged_ = 0;
    bool finished_ = false;
    // No thread of its own could be had, or it has finished: all at once.
    bool alone_ = false;
    // The last sender's text: a flood's run from one sender makes it once.
    // Used by one thread at a time: the reader only while the queue is empty
    // and the thread idle.
    sockaddr_storage lastFrom_{};
    std::u16string lastPeer_;
    std::thread thread_;
};

}  // namespace net
