// What every part of the end-to-end driver shares: options, clock, waiting, a free port.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace e2e {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What a run of the driver was asked for on its command line.
struct Options {
    std::string scenario;
    QString flood;
    QString program;
    QString scratch;
    double seconds = 0;
    std::string figures;
    bool quick = false;
};

// Runs the event loop until done() holds or the bound passes; false on timeout.
bool WaitUntil(const std::function<bool()>& done, double capSeconds);

// A port that is free for TCP and UDP on both families at this moment.
std::uint16_t PickFreePort();

// A TCP socket listening on 127.0.0.1 at a port the system picks (port: which).
int ListenOnLoopback(int backlog, std::uint16_t& port);

}  // namespace e2e
