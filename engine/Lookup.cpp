// Name lookups that a send can walk away from.
#include "engine/Lookup.h"

#include <poll.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "net/Error.h"

namespace engine {

namespace {

struct Pending {
    std::mutex mutex;
    bool done = false;
    net::Address address;
    // Throws a copy of the lookup's failure on the waiting thread. Not the
    // exception itself: an exception object shared by two threads is freed
    // by whichever lets go last, inside the C++ runtime, where
    // ThreadSanitizer cannot see that the other was done with it.
    std::function<void()> throwFailure;
    net::Socket doneEvent = net::MakeEvent();
};

struct UnknownFailure {};

}  // namespace

net::Address LookUpCancellable(std::function<net::Address()> lookup, net::CancelSet cancel) {
    auto pending = std::make_shared<Pending>();
    std::thread([pending, lookup = std::move(lookup)] {
        net::Address address;
        std::function<void()> throwFailure;
        try {
            address = lookup();
        } catch (const net::SocketError& failure) {
            throwFailure = [failure] { throw failure; };
        } catch (const net::Failure& failure) {
            throwFailure = [failure] { throw failure; };
        } catch (const std::exception& failure) {
            throwFailure = [what = std::string(failure.what())] { throw std::runtime_error(what); };
        } catch (...) {
            throwFailure = [] { throw UnknownFailure{}; };
        }
        std::lock_guard lock(pending->mutex);
        pending->address = address;
        pending->throwFailure = std::move(throwFailure);
        pending->done = true;
        net::RaiseEvent(pending->doneEvent.get());
    }).detach();
    for (;;) {
        {
            std::lock_guard lock(pending->mutex);
            if (pending->done) {
                if (pending->throwFailure) pending->throwFailure();
                return pending->address;
            }
        }
        net::WaitFor(pending->doneEvent.get(), POLLIN, cancel, std::nullopt);
    }
}

}  // namespace engine
