// End-to-end driver: the real window, headless, listening on a free loopback
// port, with the traffic from kal-flood in a separate process.
//
//   kal-bench-e2e idle      idle RSS of the window after start
//   kal-bench-e2e loglines  RSS per logged line, up to 1M lines
//   kal-bench-e2e tcpidle   1,000 idle connections: RSS each, Disconnect time
//   kal-bench-e2e net       UDP and TCP floods to the window with a log file,
//                           the minimal receive loops, and listen on the
//                           100-connection flood (udp or tcp: one half of it)
//   kal-bench-e2e cli       the command line's listen in a process of its own:
//                           UDP and TCP floods, next to the minimal receive loops
//                           and, for TCP, the minimal line logger
//   kal-bench-e2e burst     2,000,000 datagrams from 4 senders at once to a
//                           batched recvmmsg loop, listen (text, JSON; a file,
//                           a pipe) and the window; 9-byte datagrams to listen
//   kal-bench-e2e logbound  a long unpaced UDP flood: the log's memory over time
//   kal-bench-e2e replies   UDP request/reply round trips to listen --reply and to
//                           the window replying with its log shown, next to a
//                           minimal responder (lockstep RTT, 1 and 100 clients);
//                           100 TCP connections in lockstep to listen --reply,
//                           next to a minimal TCP responder
//   kal-bench-e2e conversation  a TCP send the device answers at once: click to
//                           the answer in the window's log, and send-tcp --wait;
//                           then 1,000 lines through connect as a coprocess,
//                           next to a minimal client
// Options: --flood PATH (kal-flood; default next to this program),
//          --logger PATH (kal-line-logger, the reference TCP line logger;
//          default next to this program),
//          --program PATH (Kalvorant-nettest; default ../app/ from here),
//          --scratch DIR (where listen's output and the window's log file go;
//          default the temp dir),
//          --seconds S (length of the logbound flood; default 120),
//          --figures FILE (append the figures there), --quick (small counts).
// KALVORANT_HEAP_TUNING picks the window's heap tuning at start, as in the
// program (tools/heap-tuning.sh). The parts of the driver are in bench/e2e/.
//
// Logged messages are counted from what the window shows: each received
// message is two lines of MemoLog (the message and the separator); in the UDP
// floods from the window's log file, which also holds the loss lines. The
// command line's are counted from its output in the same way.
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/StartUp.h"
#include "bench/BenchReport.h"
#include "bench/e2e/Scenarios.h"

using namespace e2e;

int main(int argc, char** argv) {
    TuneWindowHeap(argv);  // as the program's main does
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    Options o;
    o.flood = QFileInfo(QCoreApplication::applicationDirPath() + "/kal-flood").filePath();
    o.logger = QFileInfo(QCoreApplication::applicationDirPath() + "/kal-line-logger").filePath();
    o.program = QFileInfo(QCoreApplication::applicationDirPath() + "/../app/Kalvorant-nettest")
                    .absoluteFilePath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            o.quick = true;
        else if (a == "--flood" && i + 1 < argc)
            o.flood = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--logger" && i + 1 < argc)
            o.logger = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--program" && i + 1 < argc)
            o.program = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--scratch" && i + 1 < argc)
            o.scratch = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--figures" && i + 1 < argc)
            o.figures = argv[++i];
        else if (o.scenario.empty())
            o.scenario = a;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    bench::FigureFile out;
    int rc = 2;
    if (o.scenario == "idle")
        rc = RunIdle(o, out);
    else if (o.scenario == "loglines")
        rc = RunLogLines(o, out);
    else if (o.scenario == "tcpidle")
        rc = RunTcpIdle(o, out);
    else if (o.scenario == "net" || o.scenario == "udp" || o.scenario == "tcp")
        rc = RunNet(o, out, o.scenario != "tcp", o.scenario != "udp");
    else if (o.scenario == "cli")
        rc = RunCli(o, out);
    else if (o.scenario == "burst")
        rc = RunBurst(o, out);
    else if (o.scenario == "logbound")
        rc = RunLogBound(o, out);
    else if (o.scenario == "replies")
        rc = RunReplies(o, out);
    else if (o.scenario == "conversation")
        rc = RunConversation(o, out) | RunConnectRoundTrips(o, out);
    else
        std::fprintf(
            stderr,
            "usage: kal-bench-e2e idle|tcpidle|loglines|net|udp|tcp|cli|burst|logbound|replies|"
            "conversation "
            "[--quick]\n"
            "       [--figures F] [--flood PATH] [--logger PATH] [--program PATH] [--scratch DIR]\n"
            "       [--seconds S]\n");
    if (!out.Write(o.figures)) rc = 1;
    return rc;
}
