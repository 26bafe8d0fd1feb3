// The replies scenario: request/reply round trips over loopback, the command
// line's listen --reply next to a minimal responder on the same traffic.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/Scenarios.h"

namespace e2e {

namespace {

sockaddr_in LoopbackTo(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The least a responder does: one socket, recvmmsg, match a prefix, sendmmsg.
class MinimalResponder {
  public:
    MinimalResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self = LoopbackTo(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        socklen_t length = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
        port_ = ntohs(self.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~MinimalResponder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t Port() const { return port_; }

  private:
    void Run() {
        constexpr int kBatch = 32;
        char buffers[kBatch][512];
        sockaddr_in from[kBatch];
        iovec in[kBatch], out[kBatch];
        mmsghdr received[kBatch], replies[kBatch];
        static const char kAck[] = "ACK";
        while (!stop_) {
            pollfd one{fd_, POLLIN, 0};
            if (::poll(&one, 1, 50) <= 0) continue;
            for (int i = 0; i < kBatch; ++i) {
                in[i] = {buffers[i], sizeof buffers[i]};
                received[i] = {};
                received[i].msg_hdr.msg_name = &from[i];
                received[i].msg_hdr.msg_namelen = sizeof from[i];
                received[i].msg_hdr.msg_iov = &in[i];
                received[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(fd_, received, kBatch, MSG_DONTWAIT, nullptr);
            int answers = 0;
            for (int i = 0; i < n; ++i) {
                if (received[i].msg_len < 3 || std::memcmp(buffers[i], "REQ", 3) != 0) continue;
                out[answers] = {const_cast<char*>(kAck), 3};
                replies[answers] = {};
                replies[answers].msg_hdr.msg_name = &from[i];
                replies[answers].msg_hdr.msg_namelen = sizeof from[i];
                replies[answers].msg_hdr.msg_iov = &out[answers];
                replies[answers].msg_hdr.msg_iovlen = 1;
                ++answers;
            }
            if (answers > 0) ::sendmmsg(fd_, replies, unsigned(answers), 0);
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Lockstep {
    bool ok = false;
    double p50us = 0, p99us = 0;
};

// One client, one request at a time: the round trip of each.
Lockstep RoundTrips(std::uint16_t port, int count) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = LoopbackTo(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<double> rtts;
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        const std::string request = "REQ " + std::to_string(i);
        const auto start = Clock::now();
        ::send(fd, request.data(), request.size(), 0);
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, 1000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        rtts.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    ::close(fd);
    Lockstep result;
    if (rtts.size() != std::size_t(count)) return result;
    std::sort(rtts.begin(), rtts.end());
    result.ok = true;
    result.p50us = rtts[rtts.size() / 2];
    result.p99us = rtts[rtts.size() * 99 / 100];
    return result;
}

// clients each keep a request in flight for the time given: replies a second.
double Pipelined(std::uint16_t port, int clients, double seconds) {
    std::atomic<long> replies{0};
    std::vector<std::thread> threads;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    const int perThread = std::max(1, clients / 4);
    for (int t = 0; t < clients; t += perThread) {
        const int mine = std::min(perThread, clients - t);
        threads.emplace_back([&, mine] {
            std::vector<int> fds;
            const sockaddr_in to = LoopbackTo(port);
            for (int i = 0; i < mine; ++i) {
                const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                ::send(fd, "REQ", 3, 0);
                fds.push_back(fd);
            }
            std::vector<pollfd> polls(fds.size());
            char buffer[512];
            long mineReplies = 0;
            while (Clock::now() < end) {
                for (std::size_t i = 0; i < fds.size(); ++i) polls[i] = {fds[i], POLLIN, 0};
                if (::poll(polls.data(), polls.size(), 200) <= 0) {
                    // A reply lost under load: ask again rather than wait for ever.
                    for (int fd : fds) ::send(fd, "REQ", 3, 0);
                    continue;
                }
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (!(polls[i].revents & POLLIN)) continue;
                    while (::recv(fds[i], buffer, sizeof buffer, 0) > 0) {
                        ++mineReplies;
                        ::send(fds[i], "REQ", 3, 0);
                    }
                }
            }
            replies += mineReplies;
            for (int fd : fds) ::close(fd);
        });
    }
    for (auto& thread : threads) thread.join();
    return double(replies) / seconds;
}

}  // namespace

int RunReplies(const Options& o, bench::FigureFile& out) {
    const int count = o.quick ? 500 : 5000;
    const double seconds = o.quick ? 0.5 : 3;
    const std::uint16_t port = PickFreePort();
    QProcess listen;
    listen.setStandardOutputFile(QProcess::nullDevice());
    listen.start(o.program, {"listen", "--port", QString::number(port), "--reply", "^REQ", "ACK",
                             "--check", "none", "--reply-rate", "1000000"});
    if (!listen.waitForStarted(5000) ||
        !WaitUntil([&] { return listen.readAllStandardError().contains("listening on"); }, 10)) {
        std::fprintf(stderr, "listen --reply did not start\n");
        return 1;
    }
    MinimalResponder minimal;
    int rc = 0;
    const Lockstep minimalRtt = RoundTrips(minimal.Port(), count);
    const Lockstep listenRtt = RoundTrips(port, count);
    if (minimalRtt.ok && listenRtt.ok) {
        out.Add("reply_udp_min_rtt_p50", minimalRtt.p50us, "us",
                "Minimal responder, UDP lockstep: round trip p50");
        out.Add("reply_udp_rtt_p50", listenRtt.p50us, "us",
                "listen --reply, UDP lockstep: round trip p50");
        out.Add("reply_udp_rtt_p99", listenRtt.p99us, "us",
                "listen --reply, UDP lockstep: round trip p99");
    } else {
        std::fprintf(stderr, "a lockstep run lost a reply\n");
        rc = 1;
    }
    for (int clients : {1, 100}) {
        const double minimalRate = Pipelined(minimal.Port(), clients, seconds);
        const double listenRate = Pipelined(port, clients, seconds);
        const std::string n = std::to_string(clients);
        out.Add("reply_udp_" + n + "_rate", listenRate, "msg/s",
                "listen --reply, UDP, " + n + " client(s) in lockstep: replies per second");
        if (minimalRate > 0)
            out.Add("reply_udp_" + n + "_vs_min", listenRate / minimalRate, "ratio",
                    "listen --reply, UDP, " + n + " client(s): replies / minimal responder's");
    }
    listen.terminate();
    listen.waitForFinished(5000);
    return rc;
}

}  // namespace e2e
