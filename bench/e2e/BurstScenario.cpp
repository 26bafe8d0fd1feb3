// The burst scenario: four senders at once against a batched receive loop, listen and the window.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bench/e2e/MinimalReceivers.h"
#include "bench/e2e/OutputTally.h"
#include "bench/e2e/Scenarios.h"
#include "bench/e2e/Traffic.h"
#include "bench/e2e/WindowDriver.h"
#include "bench/e2e/WindowFloods.h"

namespace e2e {
namespace {

constexpr long kSenders = 4;

struct ListenRun {
    long sent = -1;
    OutputTally tally{false};
    double rate = 0;  // messages per second, from the flood's start to the last growth
    long peakRssKiB = -1;
    bool ok = false;
};

// One kal-flood run (floodArgs without the port) against a fresh listen, its
// standard output to a file or to a named pipe this driver reads as fast as
// it can; tallied once listen has stopped.
ListenRun RunListen(const Options& o, const QTemporaryDir& scratch, bool json, bool pipe,
                    QStringList floodArgs) {
    ListenRun r;
    r.tally = OutputTally(json);
    const QString output = scratch.filePath(pipe ? "listen.fifo" : "listen-stdout.txt");
    std::unique_ptr<PipeReader> reader;
    if (pipe) {
        reader = std::make_unique<PipeReader>(output, json);
        if (!reader->Ok()) return r;
    }
    ListenProcess listen(o.program);
    if (!listen.Start(output, json ? QStringList{"--format", "json"} : QStringList{})) return r;
    floodArgs.insert(1, "--port");
    floodArgs.insert(2, QString::number(listen.port));
    Flood flood(o.flood);
    if (!flood.Start(floodArgs)) return r;
    // Done once quiet for longer than the second between two loss reports:
    // the last report of the burst is in as well.
    Clock::time_point lastGrowth;
    const bool drained = WaitDrained(listen, flood, 1.5, lastGrowth);
    if (!drained) std::fprintf(stderr, "listen still writing after 180 s\n");
    r.peakRssKiB = listen.PeakRssKiB();
    flood.Finish(20);
    const bool stopped = listen.Stop();
    r.tally = reader ? reader->Finish() : TallyFile(output, json);
    if (!pipe) QFile::remove(output);
    r.sent = flood.sent;
    r.rate = double(r.tally.messages) / std::max(1e-6, Seconds(lastGrowth - flood.started));
    r.ok = stopped && r.sent > 0 && r.tally.lines >= 0;
    std::fprintf(stderr,
                 "listen%s to a %s, %s: %ld of %ld logged, reported lost %lld, lines not "
                 "written %lld, peak RSS %ld KiB%s\n",
                 json ? " --format json" : "", pipe ? "pipe" : "file",
                 qPrintable(floodArgs.join(' ')), r.tally.messages, r.sent, r.tally.lost,
                 r.tally.unwritten, r.peakRssKiB, stopped ? "" : ", did not stop cleanly");
    return r;
}

// The rows of one receiver of the burst: what it caught next to the
// reference, whether every datagram is logged or reported lost, its memory.
void AddBurstRows(bench::FigureFile& out, const std::string& key, const std::string& name,
                  long sent, long logged, long long lost, long long unwritten, double rate,
                  long peakRssKiB, const SinkResult& ref) {
    const std::string head = "Burst, " + std::to_string(kSenders) + " senders, " + name + ": ";
    out.Add(key + "_rate", rate, "msg/s", head + "messages logged per second");
    if (ref.ok)
        out.Add(key + "_vs_ref", double(logged) / double(ref.caught), "ratio",
                head + "logged " + std::to_string(logged) + " / the recvmmsg loop's " +
                    std::to_string(ref.caught));
    // Every datagram is logged, or reported lost by the system's queue, or
    // reported as lines its output could not take.
    const long long missing = sent - logged - lost - unwritten;
    out.Add(key + "_accounted", double(logged + lost + unwritten) / double(std::max(1L, sent)),
            "ratio",
            head + "(logged + reported lost " + std::to_string(lost) + " + reported not written " +
                std::to_string(unwritten) + ") / sent " + std::to_string(sent) + ": " +
                (missing == 0 ? std::string("exact") : "off by " + std::to_string(missing)));
    if (peakRssKiB >= 0) out.Add(key + "_peak_rss", peakRssKiB / 1024.0, "MB", head + "peak RSS");
}

}  // namespace

int RunBurst(const Options& o, bench::FigureFile& out) {
    QTemporaryDir scratch((o.scratch.isEmpty() ? QDir::tempPath() : o.scratch) +
                          "/kal-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    int rc = 0;
    const long count = o.quick ? 100000 : 2000000;
    const QStringList burst{"udp", "--count",   QString::number(count),   "--size",
                            "64",  "--senders", QString::number(kSenders)};

    const SinkResult ref = BurstSink(o, count, kSenders);
    if (ref.ok) {
        out.Add("burst_send_rate", ref.sendRate, "msg/s",
                "Burst, 4 senders with sendmmsg: datagrams sent per second");
        out.Add("burst_ref_rate", ref.rate, "msg/s",
                "Burst: batched recvmmsg loop (64 a call, 8 MiB queue), caught per second");
        out.Add("burst_ref_caught", ref.received, "ratio",
                "Burst: batched recvmmsg loop, caught/sent");
    } else {
        std::fprintf(stderr, "batched recvmmsg loop failed\n");
        rc = 1;
    }

    struct ListenCase {
        bool json, pipe;
        const char* key;
        const char* name;
    };
    for (const ListenCase& c :
         {ListenCase{false, false, "burst_text_file", "listen to a file"},
          ListenCase{false, true, "burst_text_pipe", "listen to a pipe"},
          ListenCase{true, false, "burst_json_file", "listen --format json to a file"},
          ListenCase{true, true, "burst_json_pipe", "listen --format json to a pipe"}}) {
        const ListenRun r = RunListen(o, scratch, c.json, c.pipe, burst);
        if (!r.ok) {
            std::fprintf(stderr, "burst against %s failed\n", c.name);
            rc = 1;
            continue;
        }
        AddBurstRows(out, c.key, c.name, r.sent, r.tally.messages, r.tally.lost,
                     r.tally.UnwrittenMessages(), r.rate, r.peakRssKiB, ref);
    }

    {
        // The window as a technician runs it to keep what arrives: with a log file.
        QString lastError;
        auto form = NewWindow(&lastError);
        const QString logFile = scratch.filePath("window-log.txt");
        form->Guard([&] { form->Engine().OpenLogFile(logFile); });
        std::uint16_t port = 0;
        Monitor monitor(*form);
        FloodResult r;
        if (lastError.isEmpty() && Connect(*form, lastError, port))
            r = UdpFlood(o, *form, monitor, port, count, 0, logFile,
                         {"--senders", QString::number(kSenders)});
        form->Engine().FlushLogFile();
        if (!r.ok || !form->Engine().LogFileHealthy()) {
            std::fprintf(stderr, "burst against the window failed\n");
            rc = 1;
        } else {
            AddBurstRows(out, "burst_window", "the window with a log file", r.sent, r.logged,
                         r.lost, 0, r.rate, r.peakRssKiB, ref);
            out.Add("burst_window_late", r.lateMs, "ms",
                    "Burst, the window: worst lateness of the 10 ms timer");
        }
    }

    // Small datagrams from one sender: a JSON record costs more than a text
    // line, and what that costs shows as datagrams not caught.
    const long small = o.quick ? 20000 : 200000;
    const QStringList nine{"udp", "--count", QString::number(small), "--size", "9"};
    const ListenRun text = RunListen(o, scratch, false, false, nine);
    const ListenRun json = RunListen(o, scratch, true, false, nine);
    if (text.ok && json.ok && text.tally.messages > 0) {
        out.Add(
            "json_9b_text_logged", double(text.tally.messages) / double(text.sent), "ratio",
            "UDP 9 B, one sender, listen to a file: logged/sent of " + std::to_string(text.sent));
        out.Add("json_9b_json_logged", double(json.tally.messages) / double(json.sent), "ratio",
                "UDP 9 B, one sender, listen --format json to a file: logged/sent of " +
                    std::to_string(json.sent));
        out.Add("json_9b_vs_text", double(json.tally.messages) / double(text.tally.messages),
                "ratio", "UDP 9 B, one sender: listen --format json logged / listen text logged");
    } else {
        std::fprintf(stderr, "listen on the 9-byte flood failed\n");
        rc = 1;
    }
    return rc;
}

}  // namespace e2e
