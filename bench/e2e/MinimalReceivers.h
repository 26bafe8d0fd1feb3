// The minimal baselines: the smallest UDP and TCP receivers, the reference for every rate.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/e2e/Harness.h"

namespace e2e {

// A UDP socket bound to 127.0.0.1 at a port the system picks (port: which),
// -1 on failure. The receive queue is the one the program's listener asks
// for, asked for the same way (past the system's cap where the process may):
// with a smaller one a moment off the CPU on a busy machine costs a loop
// datagrams that the program would still get. (The receive timeout only lets
// a loop notice its stop.)
inline int OpenLoopbackUdp(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    timeval wake{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    int queue = 8 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    return fd;
}

// The smallest receiver possible: one thread, one blocking recv() per datagram
// and a counter. The same flood against it shows what the machine can deliver
// at all.
class MinimalReceiver {
  public:
    MinimalReceiver() {
        fd_ = OpenLoopbackUdp(port);
        if (fd_ >= 0) thread_ = std::thread([this] { Loop(); });
    }
    ~MinimalReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    long Count() const { return count_; }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

    std::uint16_t port = 0;

  private:
    void Loop() {
        char buffer[8192];
        while (!stop_) {
            if (recv(fd_, buffer, sizeof buffer, 0) > 0) {
                count_.fetch_add(1, std::memory_order_relaxed);
                last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            }
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::atomic<Clock::rep> last_{0};
};

// The receiver a program written for bursts would be: one thread, recvmmsg
// with 64 buffers a call on the same queue, counting what it caught. The
// reference for a burst from several senders at once, which outruns one
// recv() per datagram.
class BatchedReceiver {
  public:
    BatchedReceiver() {
        fd_ = OpenLoopbackUdp(port);
        if (fd_ >= 0) thread_ = std::thread([this] { Loop(); });
    }
    ~BatchedReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    long Count() const { return count_; }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

    std::uint16_t port = 0;

  private:
    static constexpr int kBatch = 64;
    void Loop() {
        std::vector<char> buffers(std::size_t(kBatch) * 2048);
        iovec iov[kBatch];
        mmsghdr messages[kBatch];
        while (!stop_) {
            for (int k = 0; k < kBatch; ++k) {
                iov[k] = {buffers.data() + std::size_t(k) * 2048, 2048};
                messages[k] = {};
                messages[k].msg_hdr.msg_iov = &iov[k];
                messages[k].msg_hdr.msg_iovlen = 1;
            }
            // Waits for the first (up to the receive timeout), then takes what is there.
            const int got = recvmmsg(fd_, messages, kBatch, MSG_WAITFORONE, nullptr);
            if (got > 0) {
                count_.fetch_add(got, std::memory_order_relaxed);
                last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            }
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::atomic<Clock::rep> last_{0};
};

// The TCP counterpart: one thread polling the listening socket and every
// connection, reading what is there and counting line feeds.
class MinimalTcpReceiver {
  public:
    MinimalTcpReceiver() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, SOMAXCONN) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~MinimalTcpReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    long Lines() const { return lines_; }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

    std::uint16_t port = 0;

  private:
    void Loop() {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                for (int c; (c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
                    fds.push_back({c, POLLIN, 0});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    lines_.fetch_add(long(std::count(buffer.data(), buffer.data() + n, '\n')),
                                     std::memory_order_relaxed);
                    last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                    --i;
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    }
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> lines_{0};
    std::atomic<Clock::rep> last_{0};
};

struct SinkResult {
    double rate = 0;      // messages (UDP) or lines (TCP) per second
    double received = 0;  // share of what was sent
    long caught = 0;      // messages (UDP) or lines (TCP)
    double sendRate = 0;  // what the sender reported: sent per second of its run
    bool ok = false;
};

// The unpaced UDP flood of count datagrams against the minimal receive loop.
SinkResult UdpSink(const Options& o, long count);

// The burst of count datagrams from senders at once against the batched loop.
// Its rate runs from the burst's start to the last datagram caught.
SinkResult BurstSink(const Options& o, long count, long senders);

// conns connections writing lines each against the minimal TCP loop, opened
// as for the program's own runs.
SinkResult TcpSink(const Options& o, long conns, long lines);

}  // namespace e2e
