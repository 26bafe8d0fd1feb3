#pragma once

// The TCP connections open now, in and out, as a face lists them.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>

#include "net/Host.h"

namespace engine {

// An open TCP connection: a client's of the listener (incoming) or the
// window's kept one (outgoing).
struct OpenConnection {
    std::uint64_t id = 0;  // never used again once it has ended
    bool incoming = true;
    net::Address remote;  // the other end's address and port
    QString peer;         // the same as text: "192.0.2.5:50123", IPv6 in brackets
    std::uint16_t localPort = 0;
    std::chrono::system_clock::time_point since{};
};

// "192.0.2.5:50123", "[::1]:50123".
QString AddressAndPort(const net::Address& address);

}  // namespace engine
