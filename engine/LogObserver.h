#pragma once

// Where a face takes the log: the interface the log hands its events to.

#include "engine/Event.h"
#include "engine/LogText.h"

namespace engine {

// A view of the log: the window, standard output, the log file. The log hands
// it every event under its lock, one at a time in log order, on whichever
// thread logs (a listener's for what arrives, the caller's for sends and
// errors). An observer formats what it shows itself; it must be quick and must
// not call back into the engine.
class LogObserver {
  public:
    virtual ~LogObserver() = default;
    // text: how the log's text lines are to look now (the window's choices).
    virtual void Take(const Event& event, const TextOptions& text) = 0;
    // The burst whose events came with text.batched set has ended (under the
    // log's lock too): what waited for it goes out now.
    virtual void EndBurst() {}
};

}  // namespace engine
