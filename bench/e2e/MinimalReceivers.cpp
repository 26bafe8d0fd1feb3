// The program's floods, sent to the minimal receivers instead.
#include "bench/e2e/MinimalReceivers.h"

#include <QString>

#include <cstdio>

#include "bench/e2e/Traffic.h"

namespace e2e {

SinkResult UdpSink(const Options& o, long count) {
    SinkResult r;
    MinimalReceiver sink;
    Flood flood(o.flood);
    if (!sink.port || !flood.Start({"udp", "--port", QString::number(sink.port), "--count",
                                    QString::number(count), "--size", "64"}))
        return r;
    WaitUntil([&] { return flood.Finished(); }, 60);
    // The sender's report can come after its end is seen, on a loaded machine.
    WaitUntil([&] { return flood.sent >= 0; }, 2);
    WaitUntil([&] { return Seconds(Clock::now() - sink.Last()) > 0.5; }, 5);
    r.rate = sink.Count() / std::max(1e-6, Seconds(sink.Last() - flood.started));
    r.received = double(sink.Count()) / double(std::max(1L, flood.sent));
    r.caught = sink.Count();
    r.ok = flood.sent > 0 && sink.Count() > 0;
    if (!r.ok)
        std::fprintf(stderr, "minimal recv loop on port %u: %ld received, sender reported %ld\n",
                     unsigned(sink.port), sink.Count(), flood.sent);
    return r;
}

SinkResult BurstSink(const Options& o, long count, long senders) {
    SinkResult r;
    BatchedReceiver sink;
    Flood flood(o.flood);
    if (!sink.port || !flood.Start({"udp", "--port", QString::number(sink.port), "--count",
                                    QString::number(count), "--size", "64", "--senders",
                                    QString::number(senders)}))
        return r;
    WaitUntil([&] { return flood.Finished(); }, 60);
    WaitUntil([&] { return flood.sent >= 0; }, 2);
    WaitUntil([&] { return Seconds(Clock::now() - sink.Last()) > 0.5; }, 5);
    r.caught = sink.Count();
    r.sendRate = double(flood.sent) / std::max(1e-6, flood.sendSeconds);
    r.rate = double(r.caught) / std::max(1e-6, Seconds(sink.Last() - flood.started));
    r.received = double(r.caught) / double(std::max(1L, flood.sent));
    r.ok = flood.sent > 0 && r.caught > 0;
    std::fprintf(stderr, "batched recvmmsg loop, %ld senders: %ld of %ld caught\n", senders,
                 r.caught, flood.sent);
    return r;
}

// The minimal TCP loop reads 100,000 lines in a few milliseconds, too short a
// time to measure: the same connections send the same lines over and over,
// about this many in all, and the rate (lines per second) is compared.
constexpr long kTcpSinkLines = 4000000;

// conns connections writing lines each against the minimal TCP loop, opened
// as for the program's own runs.
SinkResult TcpSink(const Options& o, long conns, long lines) {
    SinkResult r;
    MinimalTcpReceiver sink;
    Flood flood(o.flood);
    const long repeat = std::max(1L, kTcpSinkLines / std::max(1L, conns * lines));
    if (!sink.port ||
        !flood.Start({"tcp", "--port", QString::number(sink.port), "--conns",
                      QString::number(conns), "--lines", QString::number(lines), "--size", "64",
                      "--connect-gap", "200", "--repeat", QString::number(repeat)}))
        return r;
    const long expected = conns * lines * repeat;
    WaitUntil(
        [&] {
            if (sink.Lines() >= expected || flood.Finished()) return true;
            return flood.sent >= 0 && Seconds(Clock::now() - sink.Last()) > 1.0;
        },
        60);
    r.rate = sink.Lines() / std::max(1e-6, Seconds(sink.Last() - flood.WritingStarted()));
    r.received = double(sink.Lines()) / double(std::max(1L, flood.sent));
    r.ok = flood.sent > 0 && sink.Lines() > 0;
    std::fprintf(stderr, "minimal tcp loop %ld x %ld x %ld: %ld lines in %.3f s\n", conns, lines,
                 repeat, sink.Lines(), Seconds(sink.Last() - flood.WritingStarted()));
    flood.Finish(20);
    return r;
}

}  // namespace e2e
