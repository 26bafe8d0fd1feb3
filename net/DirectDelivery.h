#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "net/Delivery.h"

namespace net {

// Runs the handler at once on the delivering thread, one message at a time, for
// a program without a UI thread. A message's handler finishes before the next
// one starts, so what it writes never interleaves with another's, and each
// socket's messages keep their arrival order.
class DirectDelivery : public Delivery {
  public:
    void SetHandler(Handler handler) override;
    // A handler that throws loses only its own message; the thread goes on.
    void Deliver(ReceivedMessage message) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void Notify() override;

  private:
    // Held while a handler runs; done() is evaluated under it too.
    std::mutex mutex_;
    std::condition_variable changed_;
    Handler handler_;
};

}  // namespace net
