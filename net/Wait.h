#pragma once

// Waiting on a descriptor with a way out: wake-up events and the descriptors
// that end a blocking wait early.

#include <chrono>
#include <exception>
#include <optional>

#include "net/Socket.h"

namespace net {

// Thrown when a cancel descriptor becomes readable during a wait.
class Cancelled : public std::exception {
  public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Descriptors that, once readable, end a wait with Cancelled; -1 for none.
struct CancelSet {
    int first = -1;
    int second = -1;
    // Whether either is readable now.
    bool Raised() const;
};

// A non-blocking, close-on-exec eventfd; throws SocketError when none can be made.
Socket MakeEvent();
// Makes an event readable (harmless when it already is).
void RaiseEvent(int event);
// Reads an event back to unreadable.
void ClearEvent(int event);

// Waits until fd has one of events, a cancel descriptor turns readable (throws
// Cancelled) or the deadline passes (returns 0; none: no limit); else poll's
// result. fd -1 waits for the cancel descriptors and the deadline only.
int WaitFor(int fd, short events, CancelSet cancel,
            std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace net
