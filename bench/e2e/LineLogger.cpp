// Driving kal-line-logger: start it, read its port, flood it, stop it by closing its input.
#include "bench/e2e/LineLogger.h"

#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "bench/e2e/LogFiles.h"
#include "bench/e2e/ProcReaders.h"

namespace e2e {

// Measures how fast a logger process takes in one flood and returns the counts, the rate and a
// verdict. The logger must announce its port before the flood can start, and both then run until
// the sender is done and the output has stopped growing. Lines are counted only after the logger
// has been told to end, so the file is complete by then. An early failure returns the default
// result.
CliResult LoggerFlood(const Options& o, const QString& output, QStringList floodArgs) {
    CliResult r;
    QProcess logger;
    logger.setProgram(o.logger);
    logger.setArguments({"--out", output});
    logger.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    logger.start();
    if (!logger.waitForStarted(5000)) {
        std::fprintf(stderr, "%s did not start\n", qPrintable(o.logger));
        return r;
    }
    QByteArray said;
    WaitUntil(
        [&] {
            // Output may arrive in pieces, so it is gathered until a line feed shows up or the
            // process ends.
            said += logger.readAllStandardOutput();
            return said.contains('\n') || logger.state() == QProcess::NotRunning;
        },
        10);
    const QList<QByteArray> words = said.trimmed().split(' ');
    // "port 5000" gives 5000; any other shape gives 0 and is refused below.
    const int port = words.size() == 2 && words[0] == "port" ? words[1].toInt() : 0;
    if (port <= 0) {
        std::fprintf(stderr, "kal-line-logger said no port: %s\n", said.constData());
        logger.kill();
        logger.waitForFinished(2000);
        return r;
    }
    const qint64 pid = logger.processId();
    const long long baseline = WrittenBytes(pid);
    // The port goes in after the first argument, so "tcp --conns 4" becomes "tcp --port 5000
    // --conns 4". floodArgs must therefore hold at least one entry.
    floodArgs.insert(1, "--port");
    floodArgs.insert(2, QString::number(port));
    Flood flood(o.flood);
    if (!flood.Start(floodArgs)) return r;
    long long seen = 0;
    auto lastGrowth = Clock::now();
    std::optional<Clock::time_point> senderDone;
    WaitUntil(
        [&] {
            const long long now = WrittenBytes(pid) - baseline;
            if (now != seen) {
                seen = now;
                lastGrowth = Clock::now();
            }
            if (!senderDone && (flood.sent >= 0 || flood.Finished())) senderDone = Clock::now();
            // The quiet second counts from the later event: with the sender done at 3.0 s and the
            // last growth at 4.2 s, the wait ends just after 5.2 s. The rate below uses
            // lastGrowth, so this idle second does not lower it.
            return senderDone && Seconds(Clock::now() - std::max(lastGrowth, *senderDone)) > 1.0;
        },
        180);
    r.bytes = seen;
    flood.Finish(20);
    logger.closeWriteChannel();
    const bool ended = logger.waitForFinished(15000) &&
                       logger.exitStatus() == QProcess::NormalExit && logger.exitCode() == 0;
    if (!ended) {
        logger.kill();
        logger.waitForFinished(2000);
    }
    r.sent = flood.sent;
    // An unreadable file gives -1, which halves to 0 and so fails the check on messages below.
    r.messages = CountLines(output) / 2;
    r.rate = r.messages / std::max(1e-6, Seconds(lastGrowth - flood.WritingStarted()));
    r.ok = ended && r.sent > 0 && r.messages > 0;
    std::fprintf(stderr, "kal-line-logger > %s, %s: %ld of %ld logged, %lld bytes, %.3f s%s\n",
                 qPrintable(output), qPrintable(floodArgs.join(' ')), r.messages, r.sent, r.bytes,
                 Seconds(lastGrowth - flood.WritingStarted()),
                 ended ? "" : ", did not end cleanly");
    return r;
}

}  // namespace e2e
