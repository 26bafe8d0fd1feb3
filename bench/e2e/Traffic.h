// The traffic processes: kal-flood as the sender, the command line's listen as a receiver.
#pragma once

#include <signal.h>

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <optional>

#include "bench/e2e/Harness.h"
#include "bench/e2e/ProcReaders.h"

namespace e2e {

// One kal-flood run, its stdout parsed as it comes.
class Flood {
  public:
    explicit Flood(const QString& program) {
        process_.setProgram(program);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Read(); });
    }
    ~Flood() { Finish(5); }

    bool Start(const QStringList& args) {
        process_.setArguments(args);
        started = Clock::now();
        process_.start();
        return process_.waitForStarted(5000);
    }
    bool Finished() const { return process_.state() == QProcess::NotRunning; }
    // Ends the hold of a TCP run: its connections close when stdin ends.
    void CloseInput() { process_.closeWriteChannel(); }
    void Finish(double capSeconds) {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!WaitUntil([this] { return Finished(); }, capSeconds)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    // Where a TCP flood's rate starts: its first write (the connections are
    // open and the lines prepared), else the last connect.
    Clock::time_point WritingStarted() const {
        return writingAt.value_or(connectedAt.value_or(started));
    }

    Clock::time_point started;
    std::optional<Clock::time_point> connectedAt;
    std::optional<Clock::time_point> writingAt;
    long connected = -1;
    double connectSeconds = 0;
    long sent = -1;
    double sendSeconds = 0;

  private:
    void Read() {
        while (process_.canReadLine()) {
            const QList<QByteArray> f = process_.readLine().trimmed().split(' ');
            if (f.size() >= 3 && f[0] == "connected") {
                connectedAt = Clock::now();
                connected = f[1].toLong();
                connectSeconds = f[2].toDouble();
            } else if (f.size() >= 1 && f[0] == "writing") {
                writingAt = Clock::now();
            } else if (f.size() >= 3 && f[0] == "sent") {
                sent = f[1].toLong();
                sendSeconds = f[2].toDouble();
            }
        }
    }
    QProcess process_;
};

// The command line's listen in a process of its own, as a user runs it: no
// display, standard output to a file or to /dev/null.
class ListenProcess {
  public:
    explicit ListenProcess(const QString& program) {
        process_.setProgram(program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        process_.setProcessEnvironment(env);
    }
    ~ListenProcess() { Stop(); }

    // Starts on a free port and waits for its notice that it listens.
    bool Start(const QString& output, const QStringList& extraArgs = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = PickFreePort();
            if (port == 0) continue;
            process_.setStandardOutputFile(output);
            process_.setArguments(
                QStringList{"listen", "--port", QString::number(port), "--no-broadcast"} +
                extraArgs);
            process_.start();
            if (!process_.waitForStarted(5000)) break;
            QByteArray notice;
            WaitUntil(
                [&] {
                    notice += process_.readAllStandardError();
                    return notice.contains("listening on") ||
                           process_.state() == QProcess::NotRunning;
                },
                10);
            if (process_.state() == QProcess::Running && notice.contains("listening on")) {
                baseline_ = WrittenBytes(process_.processId());
                return baseline_ >= 0;
            }
            std::fprintf(stderr, "listen did not start: %s\n", notice.constData());
            Stop();
        }
        return false;
    }
    // Bytes written since the notice (every log line goes to standard output).
    long long Written() const {
        const long long now = WrittenBytes(process_.processId());
        return now < 0 ? -1 : now - baseline_;
    }
    // Its resident memory at its peak so far (VmHWM), -1 if unknown.
    long PeakRssKiB() const { return ProcStatus("VmHWM", process_.processId()); }
    // SIGINT, as Ctrl+C; true when it ended by itself, by that signal.
    bool Stop() {
        if (process_.state() == QProcess::NotRunning) return false;
        ::kill(pid_t(process_.processId()), SIGINT);
        const bool ended = process_.waitForFinished(15000);
        if (!ended) {
            std::fprintf(stderr, "listen did not end on SIGINT within 15 s\n");
            process_.kill();
            process_.waitForFinished(2000);
        }
        const QByteArray rest = process_.readAllStandardError();
        if (!rest.isEmpty()) std::fprintf(stderr, "listen: %s", rest.constData());
        // A stopped listen ends by the signal it got, so that shells see the interrupt.
        return ended && process_.exitStatus() == QProcess::CrashExit &&
               process_.exitCode() == SIGINT;
    }

    std::uint16_t port = 0;

  private:
    QProcess process_;
    long long baseline_ = 0;
};

// Waits (at most 180 s) until the flood's sender is done and listen has
// written nothing new for quietSeconds; lastGrowth: its output's last growth.
bool WaitDrained(const ListenProcess& listen, const Flood& flood, double quietSeconds,
                 Clock::time_point& lastGrowth);

struct CliResult {
    long sent = -1;
    long messages = 0;  // logged: each is two lines on the output
    long long bytes = 0;
    double rate = 0;  // messages per second
    bool ok = false;
};

// One kal-flood run (floodArgs without the port) against a fresh listen whose
// standard output goes to output. Progress is read from the bytes it has
// written; the rate runs from the flood's start (a TCP flood's first write) to
// the last growth. Counted from the file, or, for /dev/null, as bytes divided
// by bytesPerMessage.
// With json, listen writes JSON Lines: one line per message after its
// "listening" record.
CliResult CliFlood(const Options& o, const QString& output, QStringList floodArgs,
                   double bytesPerMessage, bool json = false);

}  // namespace e2e
