// The cli scenario: the command line's listen against the window's floods.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "bench/e2e/LineLogger.h"
#include "bench/e2e/MinimalReceivers.h"
#include "bench/e2e/Scenarios.h"
#include "bench/e2e/Traffic.h"

namespace e2e {

// The command line's listen against the floods the window gets, each next to
// the minimal receive loop on the same flood.
int RunCli(const Options& o, bench::FigureFile& out) {
    QTemporaryDir scratch((o.scratch.isEmpty() ? QDir::tempPath() : o.scratch) +
                          "/kal-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    const QString file = scratch.filePath("listen-stdout.txt");
    // Longer than the window's flood: the command line logs it all in about a
    // second, and the output is written in 50 ms steps.
    const long count = o.quick ? 20000 : 500000;
    const QString n = QString::number(count);
    int rc = 0;

    const SinkResult sink = UdpSink(o, count);
    if (sink.ok) {
        out.Add("cli_udp_sink_rate", sink.rate, "msg/s",
                "Minimal recv loop, next to the command line: datagrams per second");
    } else {
        std::fprintf(stderr, "minimal recv loop failed\n");
        rc = 1;
    }
    // The file first: its size per message counts the /dev/null run.
    const CliResult toFile = CliFlood(o, file, {"udp", "--count", n, "--size", "64"}, 0);
    const double bytesPerMessage = toFile.messages > 0 ? double(toFile.bytes) / toFile.messages : 0;
    const CliResult toNull =
        CliFlood(o, QProcess::nullDevice(), {"udp", "--count", n, "--size", "64"}, bytesPerMessage);
    struct UdpCase {
        const CliResult& r;
        const char* key;
        const char* name;
    };
    for (const UdpCase& c : {UdpCase{toNull, "cli_udp_null", "stdout to /dev/null"},
                             UdpCase{toFile, "cli_udp_file", "stdout to a file"}}) {
        const std::string k = c.key, name = c.name;
        if (!c.r.ok) {
            std::fprintf(stderr, "command line UDP flood, %s, failed\n", c.name);
            rc = 1;
            continue;
        }
        out.Add(k + "_rate", c.r.rate, "msg/s",
                "Command line, UDP unpaced, " + name + ": datagrams logged per second");
        out.Add(
            k + "_logged", double(c.r.messages) / double(c.r.sent), "ratio",
            "Command line, UDP unpaced, " + name + ": logged/sent of " + std::to_string(c.r.sent));
        if (sink.ok)
            out.Add(k + "_vs_sink", c.r.rate / sink.rate, "ratio",
                    "Command line, UDP unpaced, " + name + ": logged rate / minimal loop rate");
    }

    // JSON records cost their formatting on top; the same flood to a file.
    const CliResult json = CliFlood(o, file, {"udp", "--count", n, "--size", "64"}, 0, true);
    if (json.ok) {
        out.Add("cli_udp_json_rate", json.rate, "msg/s",
                "Command line --format json, UDP unpaced, stdout to a file: records per second");
        out.Add("cli_udp_json_logged", double(json.messages) / double(json.sent), "ratio",
                "Command line --format json, UDP unpaced: records/sent of " +
                    std::to_string(json.sent));
        if (sink.ok)
            out.Add("cli_udp_json_vs_sink", json.rate / sink.rate, "ratio",
                    "Command line --format json, UDP unpaced, stdout to a file: record rate / "
                    "minimal loop rate");
    } else {
        std::fprintf(stderr, "command line UDP flood with --format json failed\n");
        rc = 1;
    }

    const long paced = o.quick ? 20000 : 200000;
    const CliResult r50k = CliFlood(
        o, file, {"udp", "--count", QString::number(paced), "--size", "64", "--rate", "50000"}, 0);
    if (r50k.ok) {
        out.Add("cli_udp_50k_logged", double(r50k.messages) / double(r50k.sent), "ratio",
                "Command line, UDP paced 50k/s, stdout to a file: logged/sent of " +
                    std::to_string(r50k.sent));
    } else {
        std::fprintf(stderr, "command line UDP flood at 50k/s failed\n");
        rc = 1;
    }

    // TCP: 100 connections, five times the window's lines for the same reason.
    const long conns = 100, lines = o.quick ? 200 : 5000;
    const SinkResult tcpSink = TcpSink(o, conns, lines);
    if (tcpSink.ok)
        out.Add("cli_tcp_sink_rate", tcpSink.rate, "lines/s",
                "Minimal TCP read loop, next to the command line: lines per second");
    const CliResult tcp = CliFlood(o, file,
                                   {"tcp", "--conns", QString::number(conns), "--lines",
                                    QString::number(lines), "--size", "64", "--connect-gap", "200"},
                                   0);
    if (tcp.ok) {
        out.Add("cli_tcp_100_rate", tcp.rate, "lines/s",
                "Command line, TCP 100 connections, stdout to a file: lines logged per second");
        out.Add("cli_tcp_100_logged", double(tcp.messages) / double(tcp.sent), "ratio",
                "Command line, TCP 100 connections: logged/sent of " + std::to_string(tcp.sent));
        if (tcpSink.ok)
            out.Add("cli_tcp_100_vs_sink", tcp.rate / tcpSink.rate, "ratio",
                    "Command line, TCP 100 connections: logged rate / minimal TCP loop rate");
    } else {
        std::fprintf(stderr, "command line TCP flood failed\n");
        rc = 1;
    }
    // The same flood to the minimal line logger, which writes the same lines
    // into a file: what logging them costs at the least.
    const CliResult logger =
        LoggerFlood(o, scratch.filePath("logger-out.txt"),
                    {"tcp", "--conns", QString::number(conns), "--lines", QString::number(lines),
                     "--size", "64", "--connect-gap", "200"});
    if (logger.ok) {
        out.Add("cli_tcp_logger_rate", logger.rate, "lines/s",
                "Minimal line logger (epoll, stdio), TCP 100 connections, to a file: lines/s");
        if (tcp.ok)
            out.Add("cli_tcp_100_vs_logger", tcp.rate / logger.rate, "ratio",
                    "Command line, TCP 100 connections, to a file: lines/s / minimal line "
                    "logger's");
    } else {
        std::fprintf(stderr, "minimal line logger on the TCP flood failed\n");
        rc = 1;
    }
    return rc;
}

}  // namespace e2e
