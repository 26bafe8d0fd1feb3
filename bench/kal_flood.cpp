// kal-flood: traffic generator for the benchmarks, a separate process so that
// the sender never shares a thread or an allocator with the program measured.
//
//   kal-flood udp --port P [--count N] [--size S] [--rate R] [--duration SECONDS]
//                 [--senders K]
//       N datagrams of S bytes to 127.0.0.1:P, as fast as possible or paced at
//       R per second; with --duration, as many as fit into that time instead.
//       With --senders, K threads at once, unpaced, each from a socket of its
//       own with sendmmsg, 64 datagrams a call, each its share of N: a burst
//       several devices could make together. Prints "sent <n> <seconds>" at
//       the end (all senders together).
//   kal-flood tcp --port P --conns C [--lines L] [--size S] [--connect-gap US]
//                 [--repeat R]
//       Opens C connections to 127.0.0.1:P one after the other (US microseconds
//       apart, below one second), prints "connected <c> <seconds>", prepares
//       the lines, prints "writing", writes L lines of S bytes (LF included)
//       on every connection (R times over with --repeat: a long flood from
//       little memory), prints "sent <lines> <seconds>" and keeps every
//       connection open until stdin reaches its end (or --hold-max seconds).
//
// Loopback only: the target address is fixed to 127.0.0.1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Options {
    std::string mode;
    int port = 0;
    long count = 200000;
    long size = 64;
    double rate = 0;  // 0: unpaced
    long conns = 1;
    long lines = 0;
    long repeat = 1;
    double holdMax = 120;     // bounds the hold when nobody closes stdin
    double connectGapUs = 0;  // pause between two connects
    double duration = 0;      // UDP: send for this long instead of count datagrams
    long senders = 0;         // UDP: 0 one send() at a time, else threads with sendmmsg
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "kal-flood: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: kal-flood udp --port P [--count N] [--size S] [--rate R] "
                 "[--duration SECONDS] [--senders K]\n"
                 "       kal-flood tcp --port P --conns C [--lines L] [--size S] "
                 "[--connect-gap US] [--repeat R] [--hold-max SECONDS]\n");
    std::exit(2);
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Options Parse(int argc, char** argv) {
    if (argc < 2) Usage();
    Options o;
    o.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string_view key = argv[i];
        if (i + 1 >= argc) Usage();
        const char* value = argv[++i];
        char* end = nullptr;
        double number = std::strtod(value, &end);
        if (end == value || *end != '\0' || number < 0) Usage();
        if (key == "--port")
            o.port = int(number);
        else if (key == "--count")
            o.count = long(number);
        else if (key == "--size")
            o.size = long(number);
        else if (key == "--rate")
            o.rate = number;
        else if (key == "--conns")
            o.conns = long(number);
        else if (key == "--lines")
            o.lines = long(number);
        else if (key == "--repeat")
            o.repeat = long(number);
        else if (key == "--connect-gap")
            o.connectGapUs = number;
        else if (key == "--hold-max")
            o.holdMax = number;
        else if (key == "--duration")
            o.duration = number;
        else if (key == "--senders")
            o.senders = long(number);
        else
            Usage();
    }
    if (o.port <= 0 || o.port > 65535 || o.size < 1 || o.size > 65507) Usage();
    if (o.mode != "udp" && o.mode != "tcp") Usage();
    if (o.connectGapUs >= 1e6 || o.repeat < 1) Usage();
    // Batched senders are the unpaced burst; pacing stays with the single sender.
    if (o.senders > 256 || (o.senders > 0 && o.rate > 0)) Usage();
    return o;
}

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Printable payload: a running number first so that lines differ, then filler.
void FillPayload(std::string& buffer, long number) {
    char head[32];
    int n = std::snprintf(head, sizeof head, "kal-flood %09ld ", number);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = i < std::size_t(n) ? head[i] : char('a' + i % 26);
}

int RunUdp(const Options& o) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) Fail("socket");
    sockaddr_in to = Loopback(o.port);
    // connect() saves the route lookup on every send.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Fail("connect");

    std::string payload(std::size_t(o.size), 'x');
    long sent = 0;
    long errors = 0;
    const double start = Now();
    const double end = start + o.duration;
    for (long i = 0; o.duration > 0 || i < o.count; ++i) {
        // The clock is read every 256 datagrams only, so it costs the flood nothing.
        if (o.duration > 0 && i % 256 == 0 && Now() >= end) break;
        if (o.rate > 0) {
            double due = start + double(i) / o.rate;
            // Sleep rather than spin: on a small machine a spinning sender would
            // take a whole core from the program it measures. Late wake-ups are
            // caught up at once, so the average rate holds.
            double wait = due - Now();
            if (wait > 0) {
                timespec ts{time_t(wait), long((wait - double(time_t(wait))) * 1e9)};
                nanosleep(&ts, nullptr);
            }
        }
        FillPayload(payload, i);
        if (send(fd, payload.data(), payload.size(), 0) == ssize_t(payload.size())) {
            ++sent;
        } else {
            ++errors;  // ECONNREFUSED after an ICMP from a closed port, ENOBUFS
        }
    }
    const double elapsed = Now() - start;
    close(fd);
    std::printf("sent %ld %.6f\n", sent, elapsed);
    if (errors) std::printf("errors %ld\n", errors);
    std::fflush(stdout);
    return 0;
}

// One sender of a burst: its own socket, datagrams number, number + step, ...
struct Share {
    int fd = -1;
    long first = 0;
    long step = 1;
    long count = 0;
    long sent = 0;
    long errors = 0;
};

void SendBatches(const Options& o, Share& share, double end) {
    constexpr int kBatch = 64;
    std::vector<std::string> payloads(kBatch, std::string(std::size_t(o.size), 'x'));
    iovec iov[kBatch];
    mmsghdr messages[kBatch];
    for (long i = 0; o.duration > 0 || i < share.count;) {
        // The clock is read once a batch only.
        if (o.duration > 0 && Now() >= end) break;
        const int n = o.duration > 0 ? kBatch : int(std::min<long>(kBatch, share.count - i));
        for (int k = 0; k < n; ++k) {
            FillPayload(payloads[std::size_t(k)], share.first + (i + k) * share.step);
            iov[k] = {payloads[std::size_t(k)].data(), payloads[std::size_t(k)].size()};
            messages[k] = {};
            messages[k].msg_hdr.msg_iov = &iov[k];
            messages[k].msg_hdr.msg_iovlen = 1;
        }
        for (int done = 0; done < n;) {
            const int got = sendmmsg(share.fd, messages + done, unsigned(n - done), 0);
            if (got > 0) {
                done += got;
                share.sent += got;
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                // The datagram at done failed (ECONNREFUSED after an ICMP from
                // a closed port, ENOBUFS): counted, and the rest goes on.
                ++share.errors;
                ++done;
            }
        }
        i += n;
    }
}

// K senders at once, unpaced: the sockets are opened before the clock starts.
int RunUdpBurst(const Options& o) {
    const sockaddr_in to = Loopback(o.port);
    std::vector<Share> shares(std::size_t(o.senders));
    for (std::size_t t = 0; t < shares.size(); ++t) {
        Share& s = shares[t];
        s.fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (s.fd < 0) Fail("socket");
        if (connect(s.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) Fail("connect");
        s.first = long(t);
        s.step = o.senders;
        // The first count % K senders send one more.
        s.count = o.count / o.senders + (long(t) < o.count % o.senders ? 1 : 0);
    }
    const double start = Now();
    const double end = start + o.duration;
    std::vector<std::thread> threads;
    for (Share& s : shares) threads.emplace_back([&o, &s, end] { SendBatches(o, s, end); });
    for (std::thread& t : threads) t.join();
    const double elapsed = Now() - start;
    long sent = 0, errors = 0;
    for (Share& s : shares) {
        sent += s.sent;
        errors += s.errors;
        close(s.fd);
    }
    std::printf("sent %ld %.6f\n", sent, elapsed);
    if (errors) std::printf("errors %ld\n", errors);
    std::fflush(stdout);
    return 0;
}

void RaiseFileLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

int RunTcp(const Options& o) {
    RaiseFileLimit();
    struct Conn {
        int fd = -1;
        std::string out;
        std::size_t done = 0;
    };
    std::vector<Conn> conns(std::size_t(o.conns));
    sockaddr_in to = Loopback(o.port);
    const double connectStart = Now();
    long connected = 0;
    for (auto& c : conns) {
        if (o.connectGapUs > 0 && &c != &conns.front()) {
            timespec gap{0, long(o.connectGapUs * 1000)};
            nanosleep(&gap, nullptr);
        }
        c.fd = socket(AF_INET, SOCK_STREAM, 0);
        if (c.fd < 0) Fail("socket");
        if (connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            std::fprintf(stderr, "kal-flood: connect %ld: %s\n", connected, std::strerror(errno));
            close(c.fd);
            c.fd = -1;
            continue;
        }
        ++connected;
        int one = 1;
        setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    std::printf("connected %ld %.6f\n", connected, Now() - connectStart);
    std::fflush(stdout);

    // Every connection's lines prepared up front, written without blocking on
    // any single peer.
    std::string line(std::size_t(o.size), 'x');
    long number = 0;
    for (auto& c : conns) {
        if (c.fd < 0) continue;
        c.out.reserve(std::size_t(o.lines * o.size));
        for (long i = 0; i < o.lines; ++i) {
            FillPayload(line, number++);
            line.back() = '\n';
            c.out += line;
        }
        fcntl(c.fd, F_SETFL, fcntl(c.fd, F_GETFL) | O_NONBLOCK);
    }
    // Marks where the receiving rate starts: preparing the lines is not sending.
    std::printf("writing\n");
    std::fflush(stdout);
    const double sendStart = Now();
    long linesSent = 0;
    for (;;) {
        std::vector<pollfd> want;
        std::vector<Conn*> owners;
        for (auto& c : conns) {
            const std::size_t total = c.out.size() * std::size_t(o.repeat);
            if (c.fd < 0 || c.done == total) continue;
            const std::size_t at = c.done % c.out.size();
            ssize_t n = send(c.fd, c.out.data() + at, c.out.size() - at, MSG_NOSIGNAL);
            if (n > 0) c.done += std::size_t(n);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                std::fprintf(stderr, "kal-flood: send: %s\n", std::strerror(errno));
                close(c.fd);
                c.fd = -1;
                continue;
            }
            if (c.done < total) {
                want.push_back({c.fd, POLLOUT, 0});
                owners.push_back(&c);
            }
        }
        if (want.empty()) break;
        // The peer reads slowly by design; a minute without progress is a fault.
        int ready = poll(want.data(), want.size(), 60000);
        if (ready == 0) {
            std::fprintf(stderr, "kal-flood: no progress for 60 s\n");
            break;
        }
        if (ready < 0 && errno != EINTR) Fail("poll");
    }
    for (auto& c : conns)
        if (c.fd >= 0) linesSent += long(c.done) / o.size;
    std::printf("sent %ld %.6f\n", linesSent, Now() - sendStart);
    std::fflush(stdout);

    // Hold the connections until stdin ends, then close them all.
    const double holdStart = Now();
    for (;;) {
        double left = o.holdMax - (Now() - holdStart);
        if (left <= 0) break;
        pollfd in{0, POLLIN, 0};
        int ready = poll(&in, 1, int(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[256];
        ssize_t n = read(0, buf, sizeof buf);
        if (n <= 0) break;
    }
    for (auto& c : conns)
        if (c.fd >= 0) close(c.fd);
    std::printf("closed\n");
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = Parse(argc, argv);
    if (o.mode == "tcp") return RunTcp(o);
    return o.senders > 0 ? RunUdpBurst(o) : RunUdp(o);
}
