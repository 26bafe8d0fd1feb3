#pragma once

// Loopback sockets for the window tests: every call is bounded by a timeout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>

#include "tests/net/NetProbe.h"

using Socket = probe::Sock;

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline sockaddr_in AnyAddress(std::uint16_t port) {
    sockaddr_in a = Loopback(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return a;
}

inline void SetTimeout(int fd, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A socket of the given type bound to addr (port 0: the system picks one); -1 fd on failure.
inline Socket Bound(int type, sockaddr_in addr) {
    Socket s(::socket(AF_INET, type, 0));
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Socket();
    SetTimeout(s.get(), 5000);
    return s;
}

inline std::uint16_t LocalPort(const Socket& s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline bool SendDatagram(std::uint16_t port, const std::string& bytes) {
    Socket s(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = Loopback(port);
    return ::sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

// One datagram, or "" after the timeout.
inline std::string ReceiveDatagram(const Socket& s) {
    char buffer[9000];
    const ssize_t n = ::recv(s.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

inline Socket ConnectTcp(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM, 0));
    SetTimeout(s.get(), 5000);
    const sockaddr_in to = Loopback(port);
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) return Socket();
    return s;
}

// Everything up to the peer's end of stream (or the timeout); false on timeout.
inline bool ReadToEnd(int fd, std::string& out) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) return true;
        if (n < 0) return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}
