// The window's UDP flood: kal-flood against it, its log file tallied after.
#include "bench/e2e/WindowFloods.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include "bench/e2e/LogFiles.h"
#include "bench/e2e/ProcReaders.h"
#include "bench/e2e/Traffic.h"

namespace e2e {

FloodResult UdpFlood(const Options& o, MainWindow& form, Monitor& monitor, std::uint16_t port,
                     long count, long rate, const QString& logFile, const QStringList& floodArgs) {
    FloodResult r;
    form.ClearLogClick();
    QCoreApplication::processEvents();
    form.Engine().FlushLogFile();
    const qint64 fileStart = QFileInfo(logFile).size();
    const long long dropsBefore = UdpRcvbufErrors();
    Flood flood(o.flood);
    QStringList args{"udp",    "--port", QString::number(port), "--count", QString::number(count),
                     "--size", "64"};
    if (rate > 0) args << "--rate" << QString::number(rate);
    args << floodArgs;
    if (!flood.Start(args)) return r;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    const double cap = rate > 0 ? double(count) / double(rate) + 30 : 60;
    WaitUntil([&] { return flood.Finished(); }, cap);
    WaitUntil([&] { return flood.sent >= 0; }, 2);
    WaitUntil(
        [&] {
            if (!flood.Finished()) return false;
            if (flood.sent < 0 || monitor.lines / 2 >= flood.sent) return true;
            // Drained: nothing new for a second after the sender ended.
            return Seconds(Clock::now() - monitor.lastGrowth) > 1.0;
        },
        cap);
    monitor.Tick();
    const Clock::time_point lastShown = monitor.lastGrowth;
    // A loss is reported within a second of the last report: wait for it, then
    // let the view catch up with it.
    WaitUntil([] { return false; }, 1.2);
    monitor.Tick();
    form.Engine().FlushLogFile();
    const FileTally file = TallyLogFile(logFile, fileStart);
    const long long dropsAfter = UdpRcvbufErrors();
    r.sent = flood.sent;
    r.logged = file.messages;
    r.fileLines = file.lines;
    r.lost = file.lost;
    r.viewLines = monitor.lines;
    if (dropsBefore >= 0 && dropsAfter >= 0) r.systemDrops = dropsAfter - dropsBefore;
    r.rate = r.logged / std::max(1e-6, Seconds(lastShown - flood.started));
    r.lateMs = monitor.maxLateMs;
    r.peakRssKiB = monitor.peakRssKiB;
    r.ok = r.sent > 0;
    std::fprintf(stderr,
                 "udp %ld at %ld/s: sent %ld, in the file %ld (%ld lines), reported lost %lld, "
                 "system drops %lld, view %ld lines\n",
                 count, rate, r.sent, r.logged, r.fileLines, r.lost, r.systemDrops, r.viewLines);
    return r;
}

}  // namespace e2e
