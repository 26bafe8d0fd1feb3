// Request/answer lines through `connect` as a coprocess, next to a minimal
// client's round trips to the same device in the same run.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/Scenarios.h"

// Times request and answer lines over loopback TCP twice, with a bare socket client and through
// the program's `connect` command run as a child on pipes, and records both medians and their
// ratio. RunConnectRoundTrips runs the two one after the other, since ServeEchoes handles a single
// connection at a time. Both send "REQ" with the round's number and wait in ReadUntil for its
// answer before the next line, so one request is under way at a time. A client that fails midway
// returns fewer samples, and then no figure is recorded.
extern char** environ;

namespace e2e {

namespace {

// Answers every line on every connection at once with "ANS " and the line.
void ServeEchoes(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd one{listener, POLLIN, 0};
        // Wakes at least every 50 ms to look at stop while no client connects. Within a connection
        // the flag is not read: that loop ends on the peer's close, an error or 5 s of silence.
        if (::poll(&one, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without this, Nagle's algorithm could hold back a short answer until an acknowledgement
        // arrives, and the delay would count as round-trip time.
        int noDelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Kept across reads because TCP does not preserve line borders: "REQ7\nRE" gives one
        // answer and leaves "RE" for the next recv.
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd peer{fd, POLLIN, 0};
            if (::poll(&peer, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            pending.append(buffer, std::size_t(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string answer = "ANS " + pending.substr(0, end + 1);
                ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                pending.erase(0, end + 1);
            }
        }
        ::close(fd);
    }
}

// Reads up to and with the next line that holds want; false at the end.
bool ReadUntil(int fd, std::string& buffer, const std::string& want) {
    // Looks through the buffered lines before reading more, as one read may bring several. Lines
    // passed over are dropped; what follows the match stays in buffer for the next call.
    for (;;) {
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            // A substring is enough: "ANS REQ1" also matches "ANS REQ10", but request 10 is sent
            // only after answer 1 has been read.
            const bool found = buffer.compare(0, end, want) == 0 ||
                               buffer.substr(0, end).find(want) != std::string::npos;
            buffer.erase(0, end + 1);
            if (found) return true;
        }
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 10000) <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer.append(chunk, std::size_t(n));
    }
}

// Sorts its own copy. With an even count it takes the upper of the two middle values: 100 samples
// give index 50, the 51st smallest.
double Median(std::vector<double> ms) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The minimal client: one connection, a line out, its answer in.
std::vector<double> MinimalClient(std::uint16_t port, int rounds) {
    std::vector<double> ms;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return ms;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buffer;
    for (int i = 0; i < rounds; ++i) {
        const std::string line = "REQ" + std::to_string(i) + "\n";
        const auto start = Clock::now();
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) < 0) break;
        if (!ReadUntil(fd, buffer, "ANS REQ" + std::to_string(i))) break;
        ms.push_back(Seconds(Clock::now() - start) * 1e3);
    }
    ::close(fd);
    return ms;
}

// `connect` with its standard input and output on pipes, driven line by line.
std::vector<double> ThroughConnect(const QString& program, std::uint16_t port, int rounds) {
    std::vector<double> ms;
    int in[2], out[2];
    // Close-on-exec leaves the child only the copies made by dup2 as descriptors 0 and 1. If it
    // also inherited in[1], closing that end here would not give it the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return ms;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string exe = program.toStdString(), portText = std::to_string(port);
    std::vector<std::string> args{exe,      "connect", "--to", "127.0.0.1", "--port",
                                  portText, "--check", "none", "--wait",    "100"};
    // Points into the strings of args, so args must stay unchanged until posix_spawn has returned.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned == 0) {
        std::string buffer;
        for (int i = 0; i < rounds; ++i) {
            const std::string line = "REQ" + std::to_string(i) + "\n";
            const auto start = Clock::now();
            if (::write(in[1], line.data(), line.size()) < 0) break;
            if (!ReadUntil(out[0], buffer, "ANS REQ" + std::to_string(i))) break;
            ms.push_back(Seconds(Clock::now() - start) * 1e3);
        }
    }
    ::close(in[1]);
    if (spawned == 0) {
        std::string rest;
        // A byte that the requests do not contain makes ReadUntil discard lines until end of file
        // or 10 s of silence. The child's input is closed by then, and draining its output keeps
        // it from blocking on a full pipe before waitpid.
        ReadUntil(out[0], rest, "\x01");  // to the end of its output
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(out[0]);
    return ms;
}

}  // namespace

int RunConnectRoundTrips(const Options& o, bench::FigureFile& out) {
    const int rounds = o.quick ? 100 : 1000;
    LoopbackDevice device(16, ServeEchoes);
    const std::vector<double> minimal = MinimalClient(device.Port(), rounds);
    const std::vector<double> connect = ThroughConnect(o.program, device.Port(), rounds);
    if (int(minimal.size()) != rounds || int(connect.size()) != rounds) {
        std::fprintf(stderr, "connect round trips: %zu and %zu of %d answered\n", minimal.size(),
                     connect.size(), rounds);
        return 1;
    }
    const double ref = Median(minimal), through = Median(connect);
    const std::string n = std::to_string(rounds);
    out.Add("connect_rtt_ms", through, "ms",
            "connect as a coprocess: line in to its answer out, median of " + n);
    out.Add("connect_rtt_ref_ms", ref, "ms",
            "minimal TCP client, same device: line out to its answer in, median of " + n);
    // With medians of 0.05 ms and 0.15 ms this is 0.15 / (0.1 + 0.2) = 0.5; a value up to 1 meets
    // the goal.
    out.Add("connect_rtt_vs_goal", through / (2 * ref + 0.2), "ratio",
            "connect's median / (2 x the minimal client's + 0.2 ms)");
    return 0;
}

}  // namespace e2e
