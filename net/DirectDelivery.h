#pragma once

// The delivery that runs a handler at once on the listener's thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "net/Delivery.h"

namespace net {

// Runs the handler at once on the delivering thread, one message at a time:
// receiving never waits for a face. A message's handler finishes before the next
// one starts, so what it writes never interleaves with another's, and each
// socket's messages keep their arrival order.
class DirectDelivery : public Delivery {
  public:
    // A handler may take what it logs out of the message (its bytes).
    using Handler = std::function<void(ReceivedMessage&)>;

    using BurstHandler = std::function<void(std::vector<ReceivedMessage>&)>;
    void SetHandler(Handler handler);
    // Optional: takes the messages read together at once, in their order, in
    // place of the handler for each (the handler still takes single ones).
    void SetBurstHandler(BurstHandler handler);
    // A handler that throws loses only its own message; the thread goes on.
    void Deliver(ReceivedMessage message) override;
    // One handler at a time still; the lock is taken and waiters woken once.
    void DeliverAll(std::vector<ReceivedMessage>& messages) override;
    // Waits until done() holds, at most until the deadline; false then.
    // done() runs under the handler's lock and is looked at after every
    // delivered message (tests wait on what arrived).
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::steady_clock::time_point deadline);

  private:
    void Notify();
    // Under mutex_.
    void RunHandler(ReceivedMessage& message);

    // Held while a handler runs.
    std::mutex mutex_;
    // Orders waiting against notifications; taken before mutex_, never inside it.
    std::mutex waitMutex_;
    std::condition_variable changed_;
    Handler handler_;
    BurstHandler burstHandler_;
};

}  // namespace net
