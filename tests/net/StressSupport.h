#pragma once
// Shared pieces of the stress, hostile-peer and bad-input tests: a watchdog that
// turns a hang into a failure, the test thread in the role of the UI thread, and
// loopback sockets for playing peers.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/DirectDelivery.h"
#include "tests/net/NetProbe.h"
#include "tests/net/Watchdog.h"

namespace stress {

using probe::Loopback;
using probe::OpenDescriptors;
using probe::Sock;
using probe::Threads;
using probe::Watchdog;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// A joined thread may still be listed for a moment while the kernel releases it.
inline bool ThreadsBackTo(std::size_t baseline) {
    const auto deadline = Clock::now() + 10s;
    while (Threads() != baseline) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

// Lets this process hold as many descriptors as its hard limit allows.
inline rlim_t RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Records every message the listeners deliver; the test thread waits on what
// has arrived.
class UiThread {
  public:
    net::DirectDelivery channel;
    std::vector<net::ReceivedMessage> received;

    UiThread() {
        // A busy machine may overflow the listen queue of a test's burst of
        // connects: the kernel's count of that is a report, not a message, and
        // the clients retry.
        channel.SetHandler([this](const net::ReceivedMessage& m) {
            if (m.kind != net::ReceivedMessage::Kind::ListenDrops) received.push_back(m);
        });
    }

    // Waits until pred holds or the bound passes. pred runs under the
    // delivery's lock, after every message and at least every few milliseconds.
    // The bound only catches a fault: a sanitizer's build on a busy machine
    // takes several times as long for the same work.
    template <typename Predicate>
    bool ServeUntil(Predicate pred, std::chrono::milliseconds bound = kSanitized ? 120s : 20s) {
        const auto deadline = Clock::now() + bound;
        for (;;) {
            if (channel.WaitUntil(pred, std::min(deadline, Clock::now() + 5ms))) return true;
            if (Clock::now() >= deadline) return false;
        }
    }

    // Runs fn under the handlers' lock: it sees what they wrote, and none runs meanwhile.
    template <typename F>
    void WithHandlersHeld(F fn) {
        channel.WaitUntil(
            [&] {
                fn();
                return true;
            },
            Clock::now());
    }

    std::vector<std::u16string> Lines() const {
        std::vector<std::u16string> lines;
        for (const auto& m : received) lines.push_back(m.Line());
        return lines;
    }
    bool Logged(const std::u16string& line) const {
        for (const auto& m : received) {
            if (m.Line() == line) return true;
        }
        return false;
    }
};

inline void SetTimeouts(int fd) {
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

inline Sock Connect(std::uint16_t port, int family = AF_INET) {
    Sock s(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    SetTimeouts(s.get());
    sockaddr_storage to;
    const socklen_t length = Loopback(family, port, to);
    if (connect(s.get(), reinterpret_cast<sockaddr*>(&to), length) != 0) {
        ADD_FAILURE() << "connect: " << errno;
    }
    return s;
}

// Sends what the peer takes; false when the connection broke on the way.
inline bool SendAll(const Sock& s, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(s.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// True once our side reads the end of the stream or a reset.
inline bool PeerClosed(const Sock& s) {
    pollfd p{s.get(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char c;
    return recv(s.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

// The listener closes its side on its own thread; give it a bounded moment.
inline bool PeerClosesWithin(const Sock& s, int ms) {
    pollfd p{s.get(), POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(s.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

inline std::uint16_t PortOf(int fd) {
    sockaddr_storage a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return a.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace stress
