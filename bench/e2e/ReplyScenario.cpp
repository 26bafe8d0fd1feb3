// The replies scenario: request/reply round trips over loopback, the command
// line's listen --reply next to a minimal responder on the same traffic.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/Scenarios.h"
#include "bench/e2e/WindowDriver.h"
#include "engine/Engine.h"

namespace e2e {

namespace {

// Takes the port in host byte order. Port 0 is of use only to bind, which then picks a free port.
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
    // Binds to port 0 and asks the kernel which port it got. The thread starts last because Run
    // reads fd_, and by the time the constructor returns Port() holds the real number.
    MinimalResponder() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self = LoopbackTo(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        socklen_t length = sizeof self;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
        port_ = ntohs(self.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // The order matters: Run must have ended before its socket is closed. Its poll wakes at least
    // every 50 ms, so the join waits about that long at most when no traffic comes.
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
            // The timeout is what lets the loop look at stop_ while no datagram arrives.
            if (::poll(&one, 1, 50) <= 0) continue;
            // recvmmsg writes the address lengths and message lengths back into these headers, so
            // they are set up anew before each call.
            for (int i = 0; i < kBatch; ++i) {
                in[i] = {buffers[i], sizeof buffers[i]};
                received[i] = {};
                received[i].msg_hdr.msg_name = &from[i];
                received[i].msg_hdr.msg_namelen = sizeof from[i];
                received[i].msg_hdr.msg_iov = &in[i];
                received[i].msg_hdr.msg_iovlen = 1;
            }
            // Takes what is queued, up to 32 datagrams, without waiting for a full batch. On an
            // error n is -1, the loop below does not run and nothing is sent.
            const int n = ::recvmmsg(fd_, received, kBatch, MSG_DONTWAIT, nullptr);
            int answers = 0;
            for (int i = 0; i < n; ++i) {
                // The length is tested first: a datagram shorter than three bytes would leave
                // bytes of an earlier one in the buffer for memcmp to match.
                if (received[i].msg_len < 3 || std::memcmp(buffers[i], "REQ", 3) != 0) continue;
                // Answers are packed at their own index, not at i, because sendmmsg takes an array
                // without gaps. If the second of three datagrams does not match, slots 0 and 1 go
                // to from[0] and from[2]. The const_cast is there because iovec has no const
                // pointer; sending only reads the bytes.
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
    // Set by the destructor's thread and read by Run's, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The percentiles mean something only when ok is true, which takes a reply to every request;
// otherwise they stay 0.
struct Lockstep {
    bool ok = false;
    double p50us = 0, p99us = 0;
};

// One client, one request at a time: the round trip of each.
Lockstep RoundTrips(std::uint16_t port, int count) {
    // The socket is connected so that plain send and recv do, and so that datagrams from any other
    // address are not taken for replies.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = LoopbackTo(port);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<double> rtts;
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        // The number makes each request different, while the responders match only its first three
        // letters.
        const std::string request = "REQ " + std::to_string(i);
        const auto start = Clock::now();
        ::send(fd, request.data(), request.size(), 0);
        pollfd one{fd, POLLIN, 0};
        // One reply missing for a second ends the run. The count of round trips then falls short,
        // and the check below returns a result that is not ok.
        if (::poll(&one, 1, 1000) <= 0 || ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        rtts.push_back(Seconds(Clock::now() - start) * 1e6);
    }
    ::close(fd);
    Lockstep result;
    if (rtts.size() != std::size_t(count)) return result;
    std::sort(rtts.begin(), rtts.end());
    result.ok = true;
    // Percentiles are picked by index from the sorted times: of 5000 they are entries 2500 and
    // 4950, of 500 entries 250 and 495. count has to be above 0, or there is no entry to pick.
    result.p50us = rtts[rtts.size() / 2];
    result.p99us = rtts[rtts.size() * 99 / 100];
    return result;
}

// clients each keep a request in flight for the time given: replies a second.
double Pipelined(std::uint16_t port, int clients, double seconds) {
    std::atomic<long> replies{0};
    std::vector<std::thread> threads;
    // The end is fixed before the threads start, so opening the sockets takes its time out of the
    // run.
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // A quarter of the clients per thread, but at least one: 100 clients make four threads of 25,
    // and 1 client makes one thread. The last thread takes what is left when the division is not
    // even.
    const int perThread = std::max(1, clients / 4);
    for (int t = 0; t < clients; t += perThread) {
        const int mine = std::min(perThread, clients - t);
        // mine changes with each turn of the loop and is copied; the rest is captured by
        // reference, which holds because all threads are joined before this function returns.
        threads.emplace_back([&, mine] {
            std::vector<int> fds;
            const sockaddr_in to = LoopbackTo(port);
            for (int i = 0; i < mine; ++i) {
                // Non-blocking, so that the loop that drains a socket below ends when its queue is
                // empty.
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
                    // Each reply read sends the next request at once, which keeps the client busy
                    // without a timer.
                    while (::recv(fds[i], buffer, sizeof buffer, 0) > 0) {
                        ++mineReplies;
                        ::send(fds[i], "REQ", 3, 0);
                    }
                }
            }
            // Each thread counts on its own and adds its total once, so that the shared counter
            // costs nothing during the run.
            replies += mineReplies;
            for (int fd : fds) ::close(fd);
        });
    }
    for (auto& thread : threads) thread.join();
    return double(replies) / seconds;
}

// The least a TCP responder does: one thread, poll over every connection,
// a reply line for each request line read.
void ServeMinimalReplies(int listener, const std::atomic<bool>& stop) {
    // Entry 0 is the listener and the connections follow from entry 1; the loops below rely on
    // this.
    std::vector<pollfd> polls{{listener, POLLIN, 0}};
    char buffer[4096];
    std::string replies;
    while (!stop) {
        if (::poll(polls.data(), polls.size(), 50) <= 0) continue;
        // Runs from the last connection down to entry 1, never to the listener. Erasing entry i
        // then moves only entries already handled, so none is skipped.
        for (std::size_t i = polls.size(); i-- > 1;) {
            if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(polls[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Poll has reported this connection ready, so 0 is the client's close and a negative
            // value is treated as the end of the connection too.
            if (n <= 0) {
                ::close(polls[i].fd);
                polls.erase(polls.begin() + long(i));
                continue;
            }
            replies.clear();
            // Counts line ends and not reads: two requests in one read get two replies, and a
            // request split over two reads gets one, when its newline comes. The text of the line
            // is not looked at.
            for (ssize_t k = 0; k < n; ++k)
                if (buffer[k] == '\n') replies += "ACK\r\n";
            if (!replies.empty()) ::send(polls[i].fd, replies.data(), replies.size(), 0);
        }
        // Accepting comes after the loop over the connections, so that a new entry, which has no
        // poll result yet, is not looked at in this round. One is accepted per round; others stay
        // queued and make the next poll return at once.
        if (polls[0].revents & POLLIN) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) polls.push_back({fd, POLLIN, 0});
        }
    }
    // Closes the connections accepted here, but not the listener, which belongs to the caller.
    for (std::size_t i = 1; i < polls.size(); ++i) ::close(polls[i].fd);
}

// A failed run leaves ok false and all figures 0, even if some connections did get replies.
struct TcpLockstep {
    bool ok = false;
    double rate = 0;  // replies a second
    double p50us = 0, p99us = 0;
};

// connections, each sending its next request line once the reply to the last
// has come, for the time given: replies a second and their round trips.
TcpLockstep TcpConnections(std::uint16_t port, int connections, double seconds) {
    std::atomic<long> replies{0};
    std::atomic<bool> failed{false};
    std::mutex rttsMutex;
    std::vector<double> rtts;
    std::vector<std::thread> threads;
    // Opened one after the other before the clock starts: a hundred opened at
    // once by four threads took longer than the run, and the time to open
    // them is not what this row measures.
    std::vector<int> fds;
    const sockaddr_in to = LoopbackTo(port);
    for (int i = 0; i < connections; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            std::perror("TCP lockstep: connect");
            // Setting failed keeps the thread loop below from starting any thread; the sockets
            // already open are still closed at the end.
            failed = true;
            ::close(fd);
            break;
        }
        fds.push_back(fd);
    }
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    // Split as in Pipelined: 100 connections make four threads of 25, each with its own range of
    // fds beginning at first.
    const int perThread = std::max(1, connections / 4);
    for (int t = 0; t < int(fds.size()) && !failed; t += perThread) {
        const int first = t;
        const int mine = std::min(perThread, int(fds.size()) - t);
        threads.emplace_back([&, first, mine] {
            static const char kRequest[] = "REQ\r\n";
            std::vector<pollfd> polls;
            std::vector<Clock::time_point> sent;
            for (int i = first; i < first + mine; ++i)
                polls.push_back({fds[std::size_t(i)], POLLIN, 0});
            for (const pollfd& p : polls) ::send(p.fd, kRequest, 5, 0);
            sent.assign(polls.size(), Clock::now());
            std::vector<double> mineRtts;
            char buffer[512];
            long mineReplies = 0;
            while (Clock::now() < end && !failed) {
                // The timeout covers the thread's whole set: it runs out when none of its
                // connections has had anything to read for a second.
                if (::poll(polls.data(), polls.size(), 1000) <= 0) {
                    std::fprintf(stderr, "TCP lockstep: no reply within 1 s\n");
                    failed = true;  // a TCP reply is never lost: one that waits a second is late
                    break;
                }
                for (std::size_t i = 0; i < polls.size(); ++i) {
                    if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    const ssize_t n = ::recv(polls[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n <= 0) {
                        std::fprintf(stderr, "TCP lockstep: connection %s\n",
                                     n == 0 ? "closed" : std::strerror(errno));
                        // The break leaves only the loop over the connections. The flag then ends
                        // the outer loop, here and in the other threads.
                        failed = true;
                        break;
                    }
                    const auto now = Clock::now();
                    // A piece of a reply without its newline sends nothing and leaves sent[i]
                    // alone, so the round trip is measured up to the piece that completes the
                    // line.
                    if (std::find(buffer, buffer + n, '\n') == buffer + n) continue;
                    mineRtts.push_back(Seconds(now - sent[i]) * 1e6);
                    ++mineReplies;
                    // The same moment ends one round trip and starts the next, so the time needed
                    // to store the figure and send again counts in the next one.
                    sent[i] = now;
                    ::send(polls[i].fd, kRequest, 5, 0);
                }
            }
            replies += mineReplies;
            // The times are gathered per thread and merged under the lock once, after the thread's
            // run, so that threads do not wait for each other while measuring.
            std::lock_guard lock(rttsMutex);
            rtts.insert(rtts.end(), mineRtts.begin(), mineRtts.end());
        });
    }
    for (auto& thread : threads) thread.join();
    // Only after the join, since the threads poll these descriptors until they end.
    for (int fd : fds) ::close(fd);
    TcpLockstep result;
    // The test for no round trips also guards the indexing below, which needs at least one entry.
    if (failed || rtts.empty()) return result;
    std::sort(rtts.begin(), rtts.end());
    result.ok = true;
    result.rate = double(replies) / seconds;
    result.p50us = rtts[rtts.size() / 2];
    result.p99us = rtts[rtts.size() * 99 / 100];
    return result;
}

// Runs work on a thread of its own while the event loop turns, as the
// window's clients must: false when it outlasts the bound.
bool WhileWindowRuns(const std::function<void()>& work, double capSeconds) {
    // Set by the worker as its last step and read by the waiting thread, so it is atomic.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); }, capSeconds);
    // Joined even when the bound has passed: this returns only once work has ended, so whatever
    // work captured by reference can be read by the caller afterwards.
    worker.join();
    return finished;
}

// The same round trips and pipelined clients through the window with its log
// shown, replying by the engine's responder, next to the minimal responder's
// rates measured in this run.
int WindowReplies(const Options& o, bench::FigureFile& out, const double minimalRates[2]) {
    const int count = o.quick ? 500 : 5000;
    const double seconds = o.quick ? 0.5 : 3;
    QString lastError;
    auto form = NewWindow(&lastError);
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    // The rule, the missing check, the rate and both budgets are the ones RunReplies gives listen
    // on its command line. Change them in both places, or the two sets of figures no longer
    // compare.
    engine::ReplySettings settings;
    engine::ReplyRule rule;
    rule.match = QStringLiteral("^REQ");
    rule.reply = QStringLiteral("ACK");
    settings.rules = {rule};
    settings.check = compose::CheckChoice::None;
    settings.maxPerSecond = 1000000;
    // Its own budget for all peers, far above what it sends, so that the figures hold.
    settings.budgetPerSecond = 100000000;
    settings.budgetBytesPerSecond = 100000000000ULL;
    form->Engine().Replies().Configure(settings);
    form->Engine().Replies().SetEnabled(true);
    // The condition never holds, so this simply lets 0.3 s pass before the measuring starts.
    WaitUntil([] { return false; }, 0.3);

    Monitor monitor(*form);
    int rc = 0;
    Lockstep rtt;
    // rtt is written on the worker's thread and read here only after WhileWindowRuns has joined
    // it.
    WhileWindowRuns([&] { rtt = RoundTrips(port, count); }, 120);
    if (rtt.ok) {
        out.Add("reply_win_rtt_p50", rtt.p50us, "us",
                "Window replying, UDP lockstep: round trip p50");
        out.Add("reply_win_rtt_p99", rtt.p99us, "us",
                "Window replying, UDP lockstep: round trip p99");
    } else {
        std::fprintf(stderr, "a lockstep run through the window lost a reply\n");
        rc = 1;
    }
    // The order has to match minimalRates, which holds the rate for 1 client at index 0 and for
    // 100 at index 1.
    const int clientCounts[2] = {1, 100};
    for (int k = 0; k < 2; ++k) {
        double rate = 0;
        // The bound is the length of the run plus 60 s.
        WhileWindowRuns([&] { rate = Pipelined(port, clientCounts[k], seconds); }, seconds + 60);
        const std::string n = std::to_string(clientCounts[k]);
        out.Add("reply_win_" + n + "_rate", rate, "msg/s",
                "Window replying, UDP, " + n + " client(s) in lockstep: replies per second");
        // A minimal responder that got no replies has a rate of 0; the ratio is then left out
        // instead of dividing by it.
        if (minimalRates[k] > 0)
            out.Add("reply_win_" + n + "_vs_min", rate / minimalRates[k], "ratio",
                    "Window replying, UDP, " + n + " client(s): replies / minimal responder's");
    }
    // The view catches up on the lines the clients left it before lateness is read.
    WaitUntil([&] { return Seconds(Clock::now() - monitor.lastGrowth) > 1.0; }, 30);
    monitor.Tick();
    out.Add("reply_win_late_max", monitor.maxLateMs, "ms",
            "Window replying: worst lateness of the 10 ms timer over the rows above");
    return rc;
}

}  // namespace

int RunReplies(const Options& o, bench::FigureFile& out) {
    const int count = o.quick ? 500 : 5000;
    const double seconds = o.quick ? 0.5 : 3;
    const std::uint16_t port = PickFreePort();
    QProcess listen;
    // The log lines are thrown away, so that writing them to a disk does not weigh on the round
    // trips.
    listen.setStandardOutputFile(QProcess::nullDevice());
    listen.start(o.program, {"listen", "--port", QString::number(port), "--reply", "^REQ", "ACK",
                             "--check", "none", "--reply-rate", "1000000", "--reply-budget",
                             "100000000", "--reply-budget-bytes", "100000000000"});
    // Nothing is sent before the notice that it listens, since requests to a port not yet open
    // would be lost.
    if (!listen.waitForStarted(5000) ||
        !WaitUntil([&] { return listen.readAllStandardError().contains("listening on"); }, 10)) {
        std::fprintf(stderr, "listen --reply did not start\n");
        // Leaving here destroys listen, and QProcess kills a process that still runs when it is
        // destroyed.
        return 1;
    }
    MinimalResponder minimal;
    int rc = 0;
    // The two are measured one after the other, so that they do not compete for the processor;
    // listen is idle during the first run.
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
        // A failed part only sets the exit status; the later rows are still measured.
        rc = 1;
    }
    double minimalRates[2] = {0, 0};
    for (int clients : {1, 100}) {
        const double minimalRate = Pipelined(minimal.Port(), clients, seconds);
        // Kept for WindowReplies, which sets the window's rates against these same figures.
        minimalRates[clients == 1 ? 0 : 1] = minimalRate;
        const double listenRate = Pipelined(port, clients, seconds);
        const std::string n = std::to_string(clients);
        out.Add("reply_udp_" + n + "_rate", listenRate, "msg/s",
                "listen --reply, UDP, " + n + " client(s) in lockstep: replies per second");
        if (minimalRate > 0)
            out.Add("reply_udp_" + n + "_vs_min", listenRate / minimalRate, "ratio",
                    "listen --reply, UDP, " + n + " client(s): replies / minimal responder's");
    }
    {
        // Lives only in this block, so it is gone before the window is measured.
        LoopbackDevice minimalTcp(256, ServeMinimalReplies);
        const int connections = 100;
        const TcpLockstep minimalTcpRun = TcpConnections(minimalTcp.Port(), connections, seconds);
        // The same port number as in the UDP rows: listen takes both on it.
        const TcpLockstep listenTcp = TcpConnections(port, connections, seconds);
        if (minimalTcpRun.ok && listenTcp.ok) {
            out.Add("reply_tcp_100_rate", listenTcp.rate, "msg/s",
                    "listen --reply, TCP, 100 connections in lockstep: replies per second");
            // No test for zero is needed here: a run is ok only with at least one round trip, so
            // the minimal rate is above 0.
            out.Add("reply_tcp_100_vs_min", listenTcp.rate / minimalTcpRun.rate, "ratio",
                    "listen --reply, TCP, 100 connections: replies / minimal responder's");
            out.Add("reply_tcp_100_rtt_p50", listenTcp.p50us, "us",
                    "listen --reply, TCP, 100 connections in lockstep: round trip p50");
            out.Add("reply_tcp_100_rtt_p99", listenTcp.p99us, "us",
                    "listen --reply, TCP, 100 connections in lockstep: round trip p99");
            out.Add("reply_tcp_100_min_rtt_p99", minimalTcpRun.p99us, "us",
                    "Minimal responder, TCP, 100 connections in lockstep: round trip p99");
        } else {
            std::fprintf(stderr,
                         "a TCP lockstep run failed (refused, closed or a reply late by 1 s)\n");
            rc = 1;
        }
    }
    // listen is asked to end and given up to 5 s before the window's part begins, so that it does
    // not take processor time from the window.
    listen.terminate();
    listen.waitForFinished(5000);
    if (WindowReplies(o, out, minimalRates) != 0) rc = 1;
    return rc;
}

}  // namespace e2e
