#pragma once

// Small pieces shared by the network tests: descriptors and threads of this
// process (to prove that nothing leaks), loopback addresses of either family,
// and a test-side socket that closes itself.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

namespace probe {

inline std::size_t CountEntries(const char* directory) {
    std::size_t n = 0;
    if (DIR* d = opendir(directory)) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Less the descriptor that reads the directory.
inline std::size_t OpenDescriptors() {
    return CountEntries("/proc/self/fd") - 1;
}

inline std::size_t Threads() {
    return CountEntries("/proc/self/task");
}

// Reads a stream until its bytes end with tail; "<end>" follows what came
// when the peer closes first, or the socket's receive timeout passes.
inline std::string ReadUntil(int fd, const std::string& tail) {
    std::string got;
    char buffer[256];
    while (!got.ends_with(tail)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got + "<end>";
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

inline socklen_t Loopback(int family, std::uint16_t port, sockaddr_storage& out) {
    out = {};
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        return sizeof(sockaddr_in6);
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&out);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    return sizeof(sockaddr_in);
}

// True only in a network namespace whose one interface is lo, where nothing a
// test sends can leave the machine.
inline bool OnlyLoopbackInterface() {
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    bool onlyLo = true;
    for (int i = 0; std::getline(dev, line); ++i) {
        if (i < 2) continue;
        ++interfaces;
        const auto name = line.substr(0, line.find(':'));
        const auto first = name.find_first_not_of(' ');
        if (first == std::string::npos || name.substr(first) != "lo") onlyLo = false;
    }
    return interfaces == 1 && onlyLo;
}

// A test-side descriptor, closed on scope exit.
class Sock {
  public:
    explicit Sock(int fd = -1) : fd_(fd) {}
    Sock(Sock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Sock& operator=(Sock&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Sock() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    // Closes with a reset instead of an orderly end of stream.
    void Reset() {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

}  // namespace probe
