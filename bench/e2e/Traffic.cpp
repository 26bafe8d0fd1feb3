// A flood against the command line's listen, counted from what it wrote.
#include "bench/e2e/Traffic.h"

#include <algorithm>
#include <cmath>

#include "bench/e2e/LogFiles.h"

namespace e2e {

bool WaitDrained(const ListenProcess& listen, const Flood& flood, double quietSeconds,
                 Clock::time_point& lastGrowth) {
    long long seen = 0;
    lastGrowth = Clock::now();
    // Quiet is counted from the later of the last growth and the moment the
    // sender was seen done: connecting can take longer than the quiet second
    // (a SYN dropped on a full accept queue is retried after one second).
    std::optional<Clock::time_point> senderDone;
    return WaitUntil(
        [&] {
            const long long now = listen.Written();
            if (now != seen) {
                seen = now;
                lastGrowth = Clock::now();
            }
            if (!senderDone && (flood.sent >= 0 || flood.Finished())) senderDone = Clock::now();
            return senderDone &&
                   Seconds(Clock::now() - std::max(lastGrowth, *senderDone)) > quietSeconds;
        },
        180);
}

CliResult CliFlood(const Options& o, const QString& output, QStringList floodArgs,
                   double bytesPerMessage, bool json) {
    CliResult r;
    ListenProcess listen(o.program);
    if (!listen.Start(output, json ? QStringList{"--format", "json"} : QStringList{})) return r;
    floodArgs.insert(1, "--port");
    floodArgs.insert(2, QString::number(listen.port));
    Flood flood(o.flood);
    if (!flood.Start(floodArgs)) return r;
    // Drained: the sender is done and nothing new for a second (the output
    // is written at least every 50 ms).
    Clock::time_point lastGrowth;
    const bool done = WaitDrained(listen, flood, 1.0, lastGrowth);
    if (!done) std::fprintf(stderr, "listen still writing after 180 s\n");
    r.bytes = listen.Written();
    flood.Finish(20);
    const bool stopped = listen.Stop();
    r.sent = flood.sent;
    const auto from = floodArgs.front() == "tcp" ? flood.WritingStarted() : flood.started;
    if (output == QProcess::nullDevice()) {
        r.messages = bytesPerMessage > 0 ? std::lround(double(r.bytes) / bytesPerMessage) : 0;
    } else {
        r.messages = json ? std::max(0L, CountLines(output) - 1) : CountLines(output) / 2;
    }
    r.rate = r.messages / std::max(1e-6, Seconds(lastGrowth - from));
    r.ok = stopped && r.sent > 0 && r.messages > 0;
    std::fprintf(stderr, "listen > %s, %s: %ld of %ld logged, %lld bytes, %.3f s%s\n",
                 qPrintable(output), qPrintable(floodArgs.join(' ')), r.messages, r.sent, r.bytes,
                 Seconds(lastGrowth - from), stopped ? "" : ", did not stop cleanly");
    return r;
}

}  // namespace e2e
