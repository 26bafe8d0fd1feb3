// What every part of the end-to-end driver shares: options, clock, waiting, a free port.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace e2e {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What a run of the driver was asked for on its command line.
struct Options {
    std::string scenario;
    QString flood;
    QString logger;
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

// A TCP device on loopback: a thread of its own serves the listening socket
// until stop is raised, as the device is destroyed.
class LoopbackDevice {
  public:
    using Serve = std::function<void(int listener, const std::atomic<bool>& stop)>;
    LoopbackDevice(int backlog, Serve serve);
    ~LoopbackDevice();
    LoopbackDevice(const LoopbackDevice&) = delete;
    LoopbackDevice& operator=(const LoopbackDevice&) = delete;
    std::uint16_t Port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace e2e
