// The window's own scenarios: idle memory, memory per line, idle connections, the log's bound.
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/e2e/ProcReaders.h"
#include "bench/e2e/Scenarios.h"
#include "bench/e2e/Traffic.h"
#include "bench/e2e/WindowDriver.h"
#include "tests/ui/Controls.h"

namespace e2e {

int RunIdle(const Options&, bench::FigureFile& out) {
    auto form = NewWindow(nullptr);
    // Let the first paint, fonts and the accessibility bridge settle.
    WaitUntil([] { return false; }, 1.0);
    out.Add("idle_rss_mb", RssKiB() / 1024.0, "MB", "Idle RSS of the window after start");
    return 0;
}

int RunLogLines(const Options& o, bench::FigureFile& out) {
    auto form = NewWindow(nullptr);
    form->Engine().AddPeer(QStringLiteral("127.0.0.1"));
    WaitUntil([] { return false; }, 0.5);
    const long before = RssKiB();
    const long target = o.quick ? 100000 : 1000000;
    const QString message = QStringLiteral(
        "[UDP] 127.0.0.1 -> kal-flood 000000001 klmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab");
    const QString separator(93, QLatin1Char('-'));
    const auto start = Clock::now();
    const auto cap = start + std::chrono::seconds(150);
    long written = 0;
    while (written < target && Clock::now() < cap) {
        form->AddToLog(written % 2 == 0 ? message : separator);
        if (++written % 256 == 0) QCoreApplication::processEvents();
    }
    const double elapsed = Seconds(Clock::now() - start);
    WaitUntil([] { return false; }, 0.3);
    const long after = RssKiB();
    out.Add("log_lines_written", double(LogLines(*form)), "lines",
            "Lines logged for the RSS figure below (the log holds at most 100,000)");
    out.Add("log_rss_per_line", (after - before) * 1024.0 / double(std::max(1L, written)), "B",
            "RSS per logged line");
    out.Add("log_fill_rate", written / elapsed, "lines/s", "AddToLog rate while filling the log");
    return 0;
}

// 1,000 idle connections in a fresh process (no thread stacks cached from
// earlier runs): RSS per connection, then the Disconnect click.
int RunTcpIdle(const Options& o, bench::FigureFile& out) {
    QString lastError;
    auto form = NewWindow(&lastError);
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    WaitUntil([] { return false; }, 0.5);
    const long before = RssKiB();
    const long threadsBefore = ProcStatus("Threads");
    const long overflowsBefore = ListenOverflows();
    const long conns = o.quick ? 200 : 1000;
    Flood flood(o.flood);
    if (!flood.Start({"tcp", "--port", QString::number(port), "--conns", QString::number(conns),
                      "--lines", "0"}))
        return 1;
    const bool open =
        WaitUntil([&] { return long(form->Engine().OpenTcpConnections()) >= conns; }, 90);
    WaitUntil([] { return false; }, 0.5);
    const long during = RssKiB();
    const long threads = ProcStatus("Threads") - threadsBefore;
    if (!open) {
        std::fprintf(stderr, "only %zu of %ld connections opened\n",
                     form->Engine().OpenTcpConnections(), conns);
        return 1;
    }
    const std::string n = std::to_string(conns);
    out.Add("tcp_connect_time", flood.connectSeconds, "s",
            "TCP: time to open " + n + " connections one after the other");
    out.Add("tcp_listen_overflows", double(ListenOverflows() - overflowsBefore), "SYNs",
            "TCP: SYNs dropped on a full accept queue meanwhile");
    out.Add("tcp_rss_per_conn", double(during - before) / double(conns), "KiB",
            "TCP: RSS per open idle connection (" + n + " open)");
    out.Add("tcp_threads_per_conn", double(threads) / double(conns), "threads",
            "TCP: threads per open connection");
    const auto t0 = Clock::now();
    Controls(*form).ButtonConnectPort->click();
    const double ms = Seconds(Clock::now() - t0) * 1e3;
    if (Controls(*form).ButtonConnectPort->text() != QStringLiteral("Connect") ||
        form->Engine().OpenTcpConnections() != 0) {
        std::fprintf(stderr, "Disconnect left connections open\n");
        return 1;
    }
    out.Add("disconnect_1000", ms, "ms", "Disconnect click with " + n + " idle connections open");
    flood.Finish(20);
    return 0;
}

// An unpaced UDP flood to the window for a long time, far more lines than the
// log keeps: its memory has to level off once the oldest lines leave.
int RunLogBound(const Options& o, bench::FigureFile& out) {
    QString lastError;
    auto form = NewWindow(&lastError);
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    WaitUntil([] { return false; }, 0.5);
    const long rssStart = RssKiB();
    // Far above what the log may hold; it only keeps the machine usable when
    // the log keeps everything.
    constexpr long kRssCapKiB = 4L << 20;
    const double seconds = o.seconds > 0 ? o.seconds : (o.quick ? 5 : 120);
    Monitor monitor(*form);
    Flood flood(o.flood);
    if (!flood.Start({"udp", "--port", QString::number(port), "--size", "64", "--duration",
                      QString::number(seconds)}))
        return 1;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    // RSS and the log's lines after each quarter of the flood: the curve.
    std::vector<std::pair<long, long>> quarters;
    QTimer quarter;
    QObject::connect(&quarter, &QTimer::timeout, [&] {
        if (quarters.size() < 3) quarters.emplace_back(RssKiB(), LogLinesHeld(*form));
    });
    quarter.start(int(seconds * 250));
    bool capped = false;
    WaitUntil(
        [&] {
            capped = monitor.peakRssKiB > kRssCapKiB;
            return capped || flood.Finished();
        },
        seconds + 30);
    if (capped) std::fprintf(stderr, "RSS passed %ld MiB: flood stopped early\n", kRssCapKiB >> 10);
    flood.Finish(2);
    quarter.stop();
    const double flooded = Seconds(Clock::now() - flood.started);
    // The end is read once the window has taken in what was still waiting in
    // the socket buffer and in the log's queue: the log no longer grows.
    WaitUntil([&] { return Seconds(Clock::now() - monitor.lastGrowth) > 1.0; }, 30);
    monitor.Tick();
    const long rssEnd = RssKiB();
    const std::string secs = std::to_string(std::lround(flooded));
    const std::string head = "Log bound, UDP unpaced " + secs + " s: ";
    // Every message is two lines; lines that left the log, or never reached
    // the view, are counted in its notice.
    const long logged = LogLines(*form);
    out.Add("logbound_messages", logged / 2.0, "msg",
            head + "messages logged (lines held and counted in the notice, halved)");
    const long held = LogLinesHeld(*form);
    out.Add("logbound_lines_end", double(held), "lines", head + "lines held by MemoLog at the end");
    out.Add("logbound_turnover", double(logged) / double(std::max(1L, held)), "ratio",
            head + "lines logged / lines held at the end");
    out.Add("logbound_rss_start", rssStart / 1024.0, "MB", head + "RSS before");
    static const char* const kQuarter[] = {"1/4", "1/2", "3/4"};
    for (std::size_t i = 0; i < quarters.size(); ++i) {
        const std::string q = std::to_string(i + 1);
        out.Add("logbound_rss_q" + q, quarters[i].first / 1024.0, "MB",
                head + "RSS after " + kQuarter[i] + " of the flood");
        out.Add("logbound_lines_q" + q, double(quarters[i].second), "lines",
                head + "lines held after " + kQuarter[i] + " of the flood");
    }
    const long rssMid = quarters.size() >= 2 ? quarters[1].first : -1;
    out.Add("logbound_rss_end", rssEnd / 1024.0, "MB", head + "RSS at the end");
    out.Add("logbound_rss_peak", monitor.peakRssKiB / 1024.0, "MB", head + "peak RSS");
    if (rssMid > 0)
        out.Add("logbound_rss_growth", double(rssEnd) / double(rssMid), "ratio",
                head + "RSS at the end / half way");
    // While the flood lasts: a view that lags behind holds few lines until
    // the flood ends, and then fills up to its bound.
    if (quarters.size() >= 3 && quarters[0].first > 0)
        out.Add("logbound_rss_flood_growth", double(quarters[2].first) / double(quarters[0].first),
                "ratio", head + "RSS after 3/4 / after 1/4 of the flood");
    out.Add("logbound_late", monitor.maxLateMs, "ms", head + "worst lateness of the 10 ms timer");
    // Stopped early, the figures still show the growth; the target says the rest.
    return 0;
}

}  // namespace e2e
