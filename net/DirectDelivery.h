#pragma once

#include <condition_variable>
#include <mutex>

#include "net/Delivery.h"

namespace net {

// For a face without a user-interface thread: the listener thread runs the
// handler itself, one message at a time, so the steps of one message never
// interleave with another's and each socket keeps its arrival order.
class DirectDelivery : public Delivery {
  public:
    void SetHandler(Handler handler) override;
    void Deliver(ReceivedMessage message) override;
    void ServeUntil(const std::function<bool()>& done) override;
    void Notify() override;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Handler handler_;
};

}  // namespace net
