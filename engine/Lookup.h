#pragma once

// Name lookups that a send can walk away from.

#include <functional>

#include "net/Host.h"
#include "net/Wait.h"

namespace engine {

// Runs lookup on a thread of its own and waits for its address, or throws
// its failure. The system's resolver cannot be interrupted, so when a cancel
// descriptor turns readable first this throws net::Cancelled at once and
// leaves the lookup behind to finish on its own.
net::Address LookUpCancellable(std::function<net::Address()> lookup, net::CancelSet cancel);

}  // namespace engine
