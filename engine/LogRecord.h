#pragma once

// What a group of log lines stands for, for faces that show more than lines.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <vector>

#include "compose/CheckSuffix.h"

namespace engine {

// What a group of log lines stands for, for faces that show more than the
// lines: machine-readable records, raw bytes. Handed to the view right after
// the lines it describes, under the engine's lock, in log order.
struct LogRecord {
    enum class Type { Received, Sent, Error, Lost, Listening, Notice };
    enum class Proto { Udp, Tcp };

    Type type = Type::Received;
    // The instant of its line's timestamp, local time.
    QDateTime time;

    // Received and Sent.
    Proto proto = Proto::Udp;
    // Received: the sender's address (IPv6 in its shortest form, "::1").
    // Sent: the target as resolved or given ("255.255.255.255" for a broadcast).
    QString peer;
    std::uint16_t peerPort = 0;
    std::uint16_t localPort = 0;  // Received: the port it arrived on
    // Received: the raw bytes (a TCP line with its line end); Sent: the bytes on the wire.
    QByteArray bytes;
    // The message as the log line shows it, before trimming.
    QString text;
    compose::CheckChoice check{};  // Sent
    int rule = 0;                  // Sent as an automatic reply: its rule, 1-based

    // Error: the window's message and, where there is one, the socket error number.
    // Notice: its text (peer, ports and proto as for Received, count the bytes).
    QString message;
    int code = 0;
    QString reason;  // in English, where known

    // Lost: datagrams dropped by the system since the previous report.
    // Notice: the bytes it speaks of.
    std::uint64_t count = 0;

    // Listening: the bound local ports (UDP then TCP, IPv4 before IPv6).
    std::vector<std::uint16_t> ports;
};

}  // namespace engine
