// Waiting on the event loop and finding a free port, for every scenario.
#include "bench/e2e/Harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

namespace e2e {

// Runs the Qt event loop until a condition holds, and opens loopback listeners or finds port
// numbers. WaitUntil tests the condition before the deadline, so one that already holds succeeds
// even with a cap of zero, and the condition may run many times. A LoopbackDevice opens its
// listener first and then hands it to its own thread, which shares only the stop flag with the
// owner.
bool WaitUntil(const std::function<bool()>& done, double capSeconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(capSeconds);
    QTimer wake;  // wakes the loop even when nothing else happens
    wake.start(5);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self);
    ::listen(fd, backlog);
    socklen_t length = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    port = ntohs(self.sin_port);
    return fd;
}

// The TCP probe stays bound while the same number is tried on the other sockets. Returns 0 after
// 50 failed attempts.
std::uint16_t PickFreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (probe >= 0) close(probe);
            continue;
        }
        const std::uint16_t port = ntohs(a.sin_port);
        bool free = true;
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            int s6 = socket(AF_INET6, type, 0);
            if (s6 >= 0) {
                int one = 1;
                // Without this, the IPv6 TCP wildcard bind would also claim IPv4 and collide with
                // the probe.
                setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                sockaddr_in6 b{};
                b.sin6_family = AF_INET6;
                b.sin6_port = htons(port);
                free = free && bind(s6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
                close(s6);
            }
        }
        int u4 = socket(AF_INET, SOCK_DGRAM, 0);
        // getsockname has put the chosen port into a, so this tests that same number for UDP.
        free = free && u4 >= 0 && bind(u4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (u4 >= 0) close(u4);
        close(probe);
        if (free) return port;
    }
    return 0;
}

LoopbackDevice::LoopbackDevice(int backlog, Serve serve) {
    listener_ = ListenOnLoopback(backlog, port_);
    thread_ = std::thread([this, serve = std::move(serve)] { serve(listener_, stop_); });
}

// The join returns only once serve does, so serve has to watch stop. The listener is closed
// afterwards, while no thread uses it.
LoopbackDevice::~LoopbackDevice() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

}  // namespace e2e
