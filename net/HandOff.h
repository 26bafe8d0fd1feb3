#pragma once

// A reading thread's bursts handed to the log on a thread of their own, in order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/Delivery.h"
#include "net/ListenerCore.h"

namespace net {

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
    static constexpr std::size_t kMaxMessages = 1u << 16;
    static constexpr std::size_t kMaxBytes = 32u << 20;

    explicit HandOff(Session& session);
    // Hands on everything passed, then ends its thread.
    ~HandOff();
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Hands the burst on (and leaves it empty); busy: more were waiting to be
    // read, so the next burst follows at once.
    void Pass(std::vector<ReceivedMessage>& burst, bool busy);
    // One message, after what was passed before it.
    void PassOne(ReceivedMessage message);

  private:
    void Run();
    static std::size_t BytesOf(const std::vector<ReceivedMessage>& burst);

    Session& session_;
    std::mutex mutex_;
    std::condition_variable queued_;  // for the thread
    std::condition_variable room_;    // for the reader
    struct Queued {
        std::vector<ReceivedMessage> burst;
        std::size_t bytes = 0;
    };
    std::deque<Queued> queue_;
    std::vector<std::vector<ReceivedMessage>> spare_;  // emptied, to be filled again
    std::size_t messages_ = 0;
    std::size_t bytes_ = 0;
    bool working_ = false;  // the thread hands a burst on
    bool stopping_ = false;
    bool alone_ = false;  // no thread of its own could be had: all at once
    std::thread thread_;
};

}  // namespace net
