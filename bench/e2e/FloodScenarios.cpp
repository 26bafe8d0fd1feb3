// The net scenario: UDP and TCP floods to the window, next to the baselines and listen.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/e2e/MinimalReceivers.h"
#include "bench/e2e/ProcReaders.h"
#include "bench/e2e/Scenarios.h"
#include "bench/e2e/Traffic.h"
#include "bench/e2e/WindowDriver.h"
#include "bench/e2e/WindowFloods.h"

namespace e2e {
namespace {

// Runs one TCP flood against the listening window and takes the figures from monitor, which
// watches the log grow. The wait ends when everything is logged, the sender is done, the log
// stalls or 90 s have passed; the sender is wound up only after the figures are copied. ok stays
// false if the sender does not start or reports nothing sent. connectSeconds may be null.
FloodResult TcpFlood(const Options& o, MainWindow& form, Monitor& monitor, std::uint16_t port,
                     long conns, long lines, double* connectSeconds) {
    FloodResult r;
    form.ClearLogClick();
    QCoreApplication::processEvents();
    const long rssBefore = RssKiB();
    Flood flood(o.flood);
    if (!flood.Start({"tcp", "--port", QString::number(port), "--conns", QString::number(conns),
                      "--lines", QString::number(lines), "--size", "64",
                      // Apart, so that the 1 s SYN retry after a full accept
                      // queue does not dominate; tcpidle measures that case.
                      "--connect-gap", "200"}))
        return r;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    // For 100 connections with 200 lines each this is 20000. The monitor's count is halved
    // wherever it is compared or stored, so the wait below is over at 40000 lines in the log.
    const long expected = conns * lines;
    WaitUntil(
        [&] {
            if (monitor.lines / 2 >= expected) return true;
            if (flood.Finished()) return true;
            // Stalled: everything written, nothing logged for three seconds.
            return flood.sent >= 0 && Seconds(Clock::now() - monitor.lastGrowth) > 3.0;
        },
        90);
    // One more sample by hand, so that the figures below include what came after the monitor's
    // latest one.
    monitor.Tick();
    r.sent = flood.sent;
    r.logged = monitor.lines / 2;
    // Measured to the last growth rather than to now, so the three seconds that detect a stall do
    // not lower the rate: 20000 lines logged within 0.5 s are 40000 lines/s either way. The floor
    // avoids a division by zero or a negative time when nothing was logged.
    r.rate = r.logged / std::max(1e-6, Seconds(monitor.lastGrowth - flood.WritingStarted()));
    r.lateMs = monitor.maxLateMs;
    r.peakRssKiB = monitor.peakRssKiB;
    if (connectSeconds) *connectSeconds = flood.connectSeconds;
    // Says that the sender reported its count, not that all of it was logged; a shortfall shows in
    // the ratio of logged to sent.
    r.ok = r.sent > 0;
    std::fprintf(stderr, "tcp %ld x %ld: rss before %ld KiB, peak %ld KiB\n", conns, lines,
                 rssBefore, r.peakRssKiB);
    flood.Finish(20);
    // The next run starts with every connection thread gone.
    WaitUntil([&] { return form.Engine().OpenTcpConnections() == 0; }, 20);
    return r;
}

}  // namespace

// One window, port and log file serve all floods in turn, so each has to be over before the next
// begins. A failed flood is printed and its figures are left out, while the others still run.
int RunNet(const Options& o, bench::FigureFile& out, bool udp, bool tcp) {
    // Declared before the window, so it is destroyed after it: the directory is removed once the
    // window that writes the log file in it is gone.
    QTemporaryDir scratch((o.scratch.isEmpty() ? QDir::tempPath() : o.scratch) +
                          "/kal-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    QString lastError;
    auto form = NewWindow(&lastError);
    // The window as a technician runs it to keep what arrives: with a log file.
    const QString logFile = scratch.filePath("window-log.txt");
    form->Guard([&] { form->Engine().OpenLogFile(logFile); });
    // Checked before connecting, so that no flood runs without the log file its figures are
    // counted from.
    if (!lastError.isEmpty()) return 1;
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    Monitor monitor(*form);
    const long count = o.quick ? 20000 : 200000;

    // UDP: unpaced, then paced.
    double worstLate = 0;
    if (udp) {
        struct UdpCase {
            long rate;
            const char* key;
            const char* name;
        };
        for (const UdpCase& c :
             {UdpCase{0, "udp_unpaced", "unpaced"}, UdpCase{10000, "udp_10k", "paced 10k/s"},
              UdpCase{50000, "udp_50k", "paced 50k/s"}}) {
            FloodResult r = UdpFlood(o, *form, monitor, port, count, c.rate, logFile);
            if (!r.ok) {
                std::fprintf(stderr, "UDP flood %s failed\n", c.name);
                continue;
            }
            const std::string k = c.key, n = c.name;
            out.Add(k + "_rate", r.rate, "msg/s", "UDP " + n + ": datagrams logged per second");
            out.Add(k + "_logged", double(r.logged) / double(r.sent), "ratio",
                    "UDP " + n + ": in the log file/sent of " + std::to_string(r.sent));
            // With 200000 sent, 199000 in the file and 1000 reported lost this is 0, "exact". A
            // positive value is datagrams nobody accounted for, a negative one means more were
            // counted than sent.
            const long long missing = r.sent - r.logged - r.lost;
            out.Add(
                k + "_accounted", double(r.logged + r.lost) / double(r.sent), "ratio",
                "UDP " + n + ": (in the file " + std::to_string(r.logged) + " + reported lost " +
                    std::to_string(r.lost) + ") / sent: " +
                    (missing == 0 ? std::string("exact") : "off by " + std::to_string(missing)));
            // A negative count gets no row, while a count of zero drops does.
            if (r.systemDrops >= 0)
                out.Add(k + "_system_drops", double(r.systemDrops), "msg",
                        "UDP " + n + ": receive-queue drops the system counted meanwhile");
            // The floor of one line avoids a division by zero when nothing reached the file.
            out.Add(k + "_view_vs_file", double(r.viewLines) / double(std::max(1L, r.fileLines)),
                    "ratio",
                    "UDP " + n + ": lines the view accounts for / lines in the file (" +
                        std::to_string(r.fileLines) + ")");
            out.Add(k + "_late", r.lateMs, "ms",
                    "UDP " + n + ": worst lateness of the 10 ms timer");
            worstLate = std::max(worstLate, r.lateMs);
            // Only the unpaced flood is compared: at a fixed pace the sender sets the rate, and
            // the ratio would say little about the receiver.
            if (c.rate == 0) {
                // The same flood against the minimal receive loop, side by side.
                const SinkResult sink = UdpSink(o, count);
                if (sink.ok) {
                    out.Add("udp_sink_rate", sink.rate, "msg/s",
                            "Minimal recv loop, same flood: datagrams received per second");
                    out.Add("udp_sink_received", sink.received, "ratio",
                            "Minimal recv loop: received/sent");
                    // Compares shares, not counts: 0.90 in the file against 0.95 caught by the
                    // loop gives about 0.95. Above 1 the window kept more than the loop did.
                    out.Add("udp_file_vs_sink",
                            double(r.logged) / double(r.sent) / std::max(1e-9, sink.received),
                            "ratio",
                            "UDP unpaced: share in the window's log file / share the minimal "
                            "recv loop caught");
                    out.Add("udp_vs_sink", r.rate / sink.rate, "ratio",
                            "UDP unpaced: our logged rate / minimal recv loop rate");
                }
            }
        }
        out.Add("udp_late_max", worstLate, "ms", "UDP: worst timer lateness over all floods");
    }
    if (!tcp) return 0;

    // TCP: many connections sending lines at once.
    struct TcpCase {
        long conns, lines;
        const char* key;
    };
    // Shared by the cases of 1 and 1000 connections: 100000 lines on one, or 100 lines on each of
    // 1000. The 100-connection case has its own count and sends 500000 in a full run.
    const long totalLines = o.quick ? 20000 : 100000;
    // The 100-connection case is compared with the command line's listen on
    // the same flood; both have to run for seconds, since listen's output is
    // written in 50 ms steps.
    const long linesPer100 = o.quick ? 200 : 5000;
    double tcpWorstLate = 0;
    for (const TcpCase& c : {TcpCase{1, totalLines, "tcp_1"}, TcpCase{100, linesPer100, "tcp_100"},
                             TcpCase{1000, totalLines / 1000, "tcp_1000"}}) {
        double connectSeconds = 0;
        // Read anew for each case, because memory from the earlier floods may still be resident
        // and would be charged to this one's connections.
        const long before = RssKiB();
        // Only the rise from here to the end of the flood is reported, so drops from before it do
        // not count.
        const long overflowsBefore = ListenOverflows();
        FloodResult r = TcpFlood(o, *form, monitor, port, c.conns, c.lines, &connectSeconds);
        if (!r.ok) {
            std::fprintf(stderr, "TCP flood %s failed\n", c.key);
            continue;
        }
        const std::string k = c.key, n = std::to_string(c.conns);
        out.Add(k + "_rate", r.rate, "lines/s",
                "TCP " + n + " connections: lines logged per second");
        out.Add(k + "_logged", double(r.logged) / double(std::max(1L, r.sent)), "ratio",
                "TCP " + n + " connections: logged/sent of " + std::to_string(r.sent));
        out.Add(k + "_peak_rss", r.peakRssKiB / 1024.0, "MB",
                "TCP " + n + " connections: peak RSS");
        out.Add(k + "_late", r.lateMs, "ms", "TCP " + n + " connections: worst timer lateness");
        tcpWorstLate = std::max(tcpWorstLate, r.lateMs);
        // The sender's arguments here repeat the size and connect gap that TcpFlood uses. Change
        // them together, or the rates no longer come from the same flood.
        if (c.conns == 100) {
            // The same flood against the command line's listen (standard output
            // to a file), then against the minimal TCP loop, side by side.
            const CliResult listen =
                CliFlood(o, scratch.filePath("listen-stdout.txt"),
                         {"tcp", "--conns", QString::number(c.conns), "--lines",
                          QString::number(c.lines), "--size", "64", "--connect-gap", "200"},
                         0);
            if (listen.ok) {
                out.Add("tcp_100_listen_rate", listen.rate, "lines/s",
                        "Command line listen, same 100 connections, stdout to a file: lines/s");
                out.Add("tcp_100_vs_listen", r.rate / listen.rate, "ratio",
                        "TCP 100 connections: the window's lines/s / listen's");
            } else {
                std::fprintf(stderr, "listen on the TCP flood failed\n");
            }
            const SinkResult sink = TcpSink(o, c.conns, c.lines);
            if (sink.ok) {
                out.Add("tcp_sink_rate", sink.rate, "lines/s",
                        "Minimal TCP read loop, 100 connections: lines received per second");
                out.Add("tcp_100_vs_sink", r.rate / sink.rate, "ratio",
                        "TCP 100 connections: our logged rate / minimal TCP loop rate");
            }
        }
        if (c.conns == 1000) {
            // The gaps alone take about 0.2 s (1000 x 200 us); time well beyond that went into the
            // connects themselves.
            out.Add("tcp_1000_connect", connectSeconds, "s",
                    "TCP 1,000 sending: time to open the connections, 200 us apart");
            out.Add("tcp_1000_overflows", double(ListenOverflows() - overflowsBefore), "SYNs",
                    "TCP 1,000 sending: SYNs dropped on a full accept queue");
            // From 100000 KiB before to a peak of 164000 KiB is 64 KiB per connection. The divisor
            // is this case's connection count and has to follow it.
            out.Add("tcp_1000_rss_per_conn_busy", (r.peakRssKiB - before) / 1000.0, "KiB",
                    "TCP 1,000 sending: (peak - before) RSS per connection, log included");
        }
    }
    out.Add("tcp_late_max", tcpWorstLate, "ms", "TCP: worst timer lateness over all floods");
    // Flushed before the check, so that a failure to write the last buffered lines is noticed too.
    form->Engine().FlushLogFile();
    if (!form->Engine().LogFileHealthy()) {
        std::fprintf(stderr, "the window's log file failed\n");
        return 1;
    }
    return 0;
}

}  // namespace e2e
