// One UDP flood against the window with a log file, counted from that file.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "bench/e2e/Harness.h"
#include "bench/e2e/WindowDriver.h"

namespace e2e {

struct FloodResult {
    long sent = 0;
    long logged = 0;  // messages
    double rate = 0;  // messages per second
    double lateMs = 0;
    long peakRssKiB = 0;
    // From the log file, over this flood: its lines, the datagrams the loss
    // lines reported, and the lines the view accounts for (held, or counted
    // in its notice of lines it let go).
    long fileLines = 0;
    long long lost = 0;
    long viewLines = 0;
    long long systemDrops = -1;  // RcvbufErrors meanwhile, all sockets
    bool ok = false;
};

// One UDP flood of count datagrams of 64 bytes (paced at rate a second, 0
// unpaced; floodArgs added to kal-flood's) against the window, whose log goes
// to logFile too. Logged messages are counted from the file. The rate runs
// from the flood's start to the last line shown, so a backlog drained after
// the sender ended counts too.
FloodResult UdpFlood(const Options& o, MainWindow& form, Monitor& monitor, std::uint16_t port,
                     long count, long rate, const QString& logFile,
                     const QStringList& floodArgs = {});

}  // namespace e2e
