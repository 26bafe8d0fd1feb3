// The window driver: a headless window, clicked as a user would, its log read, its lateness timed.
#pragma once

#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "bench/e2e/Harness.h"
#include "bench/e2e/ProcReaders.h"
#include "ui/MainWindow.h"

namespace e2e {

std::unique_ptr<MainWindow> NewWindow(QString* lastError);

// Lines that went into the log: those it holds, plus the older ones it let go,
// which its first line counts once the log is full. An empty document still
// has one (empty) block.
long LogLines(const MainWindow& form);

// Lines the log holds now.
long LogLinesHeld(const MainWindow& form);

// Types a free port into EditPort and clicks Connect, as a user would.
bool Connect(MainWindow& form, QString& lastError, std::uint16_t& port);

// KAL_BENCH_VERBOSE=MS prints every tick later than MS (100 when it says 1).
double VerboseLateMs();

// Watches the UI thread with a 10 ms timer: worst lateness, peak RSS and the
// last time the log grew.
class Monitor {
  public:
    explicit Monitor(const MainWindow& form) : form_(form) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        Reset();
        timer_.start(10);
    }
    void Reset() {
        last_ = Clock::now();
        maxLateMs = 0;
        peakRssKiB = RssKiB();
        lines = LogLines(form_);
        lastGrowth = last_;
    }
    void Tick() {
        const auto now = Clock::now();
        const double late = Seconds(now - last_) * 1e3 - 10.0;
        maxLateMs = std::max(maxLateMs, late);
        if (late > VerboseLateMs())
            std::fprintf(
                stderr, "timer %.0f ms late at %ld log lines (monotonic %.3f s)\n", late,
                LogLines(form_),
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
        last_ = now;
        peakRssKiB = std::max(peakRssKiB, RssKiB());
        const long seen = LogLines(form_);
        if (seen != lines) {
            lines = seen;
            lastGrowth = now;
        }
    }

    double maxLateMs = 0;
    long peakRssKiB = 0;
    long lines = 0;
    Clock::time_point lastGrowth;

  private:
    const MainWindow& form_;
    QTimer timer_;
    Clock::time_point last_;
};

}  // namespace e2e
