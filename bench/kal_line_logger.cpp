// kal-line-logger: the smallest TCP line logger, the reference that listen's TCP rate is judged by.
//
//   kal-line-logger --out FILE
//       Listens on 127.0.0.1 at a port the system picks and prints "port <p>".
//       One thread, epoll over the listening socket and every connection:
//       each connection's bytes are split into lines at LF and every line goes
//       into FILE as listen writes it to standard output (a time line with
//       the peer and the text, then the separator line), through one large
//       stdio buffer, flushed when it is full and at least every 50 ms while
//       lines wait. Runs until stdin ends, SIGINT or SIGTERM; then prints
//       "lines <n>".
//
// Plain C++ on POSIX and stdio, nothing of the program: what a C programmer
// would write to log the same lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopped = 0;

void OnSignal(int) {
    stopped = 1;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "kal-line-logger: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

double Monotonic() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// "HH:MM:SS:mmm - " in local time, as listen stamps its lines; the broken-down
// time is worked out once a second.
class Stamp {
  public:
    const char* Now() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        if (ts.tv_sec != second_) {
            second_ = ts.tv_sec;
            localtime_r(&second_, &local_);
        }
        std::snprintf(text_, sizeof text_, "%02d:%02d:%02d:%03ld - ", local_.tm_hour, local_.tm_min,
                      local_.tm_sec, ts.tv_nsec / 1000000);
        return text_;
    }

  private:
    time_t second_ = -1;
    tm local_{};
    char text_[32] = {};
};

struct Connection {
    bool open = false;
    std::string peer;
    std::string partial;  // a line whose LF has not come yet
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--out") != 0) {
        std::fprintf(stderr, "usage: kal-line-logger --out FILE\n");
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (!out) Fail("open the output");
    static char buffer[1 << 20];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) Fail("socket");
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof self;
    if (bind(listener, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&self), &length) != 0)
        Fail("listen");
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) Fail("epoll_create1");
    for (int fd : {listener, 0}) {
        epoll_event want{};
        want.events = EPOLLIN;
        want.data.fd = fd;
        if (epoll_ctl(poller, EPOLL_CTL_ADD, fd, &want) != 0) Fail("epoll_ctl");
    }
    std::printf("port %u\n", unsigned(ntohs(self.sin_port)));
    std::fflush(stdout);

    static const char kSeparator[] =
        "---------------------------------------------------------------------------------------"
        "------\n";
    std::vector<Connection> connections;
    std::vector<char> chunk(1 << 16);
    Stamp stamp;
    long lines = 0;
    bool waiting = false;  // lines in the buffer not yet written
    double lastFlush = Monotonic();
    bool inputOpen = true;
    epoll_event ready[256];
    while (inputOpen && !stopped) {
        const int n = epoll_wait(poller, ready, 256, waiting ? 10 : 100);
        if (n < 0 && errno != EINTR) Fail("epoll_wait");
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == 0) {
                char discard[256];
                if (read(0, discard, sizeof discard) <= 0) inputOpen = false;
                continue;
            }
            if (fd == listener) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                for (int c; (c = accept4(listener, reinterpret_cast<sockaddr*>(&from), &size,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;
                     size = sizeof from) {
                    if (std::size_t(c) >= connections.size())
                        connections.resize(std::size_t(c) + 1);
                    char peer[INET_ADDRSTRLEN] = "?";
                    inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
                    connections[std::size_t(c)] = Connection{true, peer, {}};
                    epoll_event want{};
                    want.events = EPOLLIN;
                    want.data.fd = c;
                    if (epoll_ctl(poller, EPOLL_CTL_ADD, c, &want) != 0) Fail("epoll_ctl");
                }
                continue;
            }
            Connection& c = connections[std::size_t(fd)];
            const ssize_t got = recv(fd, chunk.data(), chunk.size(), 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) {
                close(fd);  // leaves the epoll set with it
                c = Connection{};
                continue;
            }
            const char* const time = stamp.Now();
            const char* at = chunk.data();
            const char* const end = at + got;
            while (at < end) {
                const char* lf =
                    static_cast<const char*>(std::memchr(at, '\n', std::size_t(end - at)));
                if (!lf) {
                    c.partial.append(at, end);
                    break;
                }
                std::fputs(time, out);
                std::fputs("[TCP] ", out);
                std::fputs(c.peer.c_str(), out);
                std::fputs(" -> ", out);
                if (!c.partial.empty()) {
                    std::fwrite(c.partial.data(), 1, c.partial.size(), out);
                    c.partial.clear();
                }
                std::fwrite(at, 1, std::size_t(lf + 1 - at), out);
                std::fputs(time, out);
                std::fputs(kSeparator, out);
                ++lines;
                waiting = true;
                at = lf + 1;
            }
        }
        if (waiting && (n == 0 || Monotonic() - lastFlush >= 0.05)) {
            std::fflush(out);
            waiting = false;
            lastFlush = Monotonic();
        }
    }
    if (std::fclose(out) != 0) Fail("write the output");
    std::printf("lines %ld\n", lines);
    return 0;
}
