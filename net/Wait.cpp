// Waiting on a descriptor with a way out: wake-up events and the descriptors
// that end a blocking wait early.
#include "net/Wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "net/Error.h"

namespace net {

namespace {

bool Readable(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

}  // namespace

bool CancelSet::Raised() const {
    return Readable(first) || Readable(second);
}

Socket MakeEvent() {
    Socket event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event) ThrowErrno(errno);
    return event;
}

void RaiseEvent(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

void ClearEvent(int event) {
    std::uint64_t count;
    while (::read(event, &count, sizeof count) > 0) {
    }
}

int WaitFor(int fd, short events, CancelSet cancel,
            std::optional<std::chrono::steady_clock::time_point> deadline) {
    using namespace std::chrono;
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            const auto left = ceil<milliseconds>(*deadline - steady_clock::now());
            if (left <= milliseconds::zero()) return 0;
            timeoutMs =
                static_cast<int>(std::min<milliseconds::rep>(left.count(), 24 * 60 * 60 * 1000));
        }
        pollfd p[3] = {{cancel.first, POLLIN, 0}, {cancel.second, POLLIN, 0}, {fd, events, 0}};
        // poll skips negative descriptors, so unused entries cost nothing.
        const int ready = ::poll(p, 3, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return ready;
        if (p[0].revents != 0 || p[1].revents != 0) throw Cancelled();
        if (ready != 0) return ready;  // else the deadline is checked above
        if (!deadline) continue;
    }
}

}  // namespace net
