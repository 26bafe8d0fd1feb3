#include "cli/CommandLine.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "engine/LineWriter.h"

#ifndef KALVORANT_VERSION
#define KALVORANT_VERSION "unknown"
#endif

namespace cli {

namespace {

// Standard output shows the log: every line as the window would append it.
class StdoutView : public engine::LogView {
  public:
    StdoutView() : out_(STDOUT_FILENO, false) {}
    void LogLine(const QString& line) override { out_.Write(line); }
    void ErrorLine(const QString& line) override { out_.Write(line); }
    void Flush() { out_.Flush(); }
    bool Healthy() const { return out_.Healthy(); }

  private:
    engine::LineWriter out_;
};

void PrintError(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    std::fprintf(stderr, "Kalvorant-nettest: %s\n", bytes.constData());
    std::fflush(stderr);
}

// SIGINT and SIGTERM are taken by sigtimedwait, never by a handler: blocked
// here, before any thread starts, so every thread inherits the mask.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Port 0 lets the system pick a port for each socket; then every one is named.
std::string PortsText(const std::vector<std::uint16_t>& udp,
                      const std::vector<std::uint16_t>& tcp) {
    std::vector<std::uint16_t> all = udp;
    all.insert(all.end(), tcp.begin(), tcp.end());
    if (all.empty()) return "no port";
    if (std::all_of(all.begin(), all.end(), [&](std::uint16_t p) { return p == all.front(); }))
        return "UDP and TCP port " + std::to_string(all.front());
    const auto one = [](const char* kind, const std::vector<std::uint16_t>& ports) {
        std::string text = std::string(kind) + " port " + std::to_string(ports.at(0));
        if (ports.size() > 1 && ports[1] != ports[0])
            text += " (IPv6 " + std::to_string(ports[1]) + ")";
        return text;
    };
    return one("UDP", udp) + " and " + one("TCP", tcp);
}

// Says each failing output once on standard error; any of them makes the
// run end with status 1.
class OutputWatch {
  public:
    OutputWatch(const StdoutView& view, const engine::Engine& engine, const QString& logFile)
        : view_(view), engine_(engine), logFile_(logFile) {}
    bool StdoutHealthy() {
        if (!fileFailed_ && !engine_.LogFileHealthy()) {
            fileFailed_ = true;
            PrintError(QStringLiteral("cannot write to the log file \"%1\"; its lines are lost")
                           .arg(logFile_));
        }
        if (!stdoutFailed_ && !view_.Healthy()) {
            stdoutFailed_ = true;
            PrintError(QStringLiteral("cannot write to standard output; stopping"));
        }
        return !stdoutFailed_;
    }
    void Fail() { failed_ = true; }
    int Status() const { return failed_ || fileFailed_ || stdoutFailed_ ? 1 : 0; }

  private:
    const StdoutView& view_;
    const engine::Engine& engine_;
    const QString logFile_;
    bool fileFailed_ = false;
    bool stdoutFailed_ = false;
    bool failed_ = false;
};

int Listen(const Command& command) {
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A script's "&" job starts with SIGINT ignored, and an ignored signal is
    // discarded rather than waited for; blocked, the default action never runs.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);

    StdoutView view;
    engine::Engine engine(view);
    if (!command.logFile.isEmpty()) {
        try {
            engine.OpenLogFile(command.logFile);
        } catch (...) {
            PrintError(engine::CurrentFailureMessage());
            return 1;
        }
    }
    engine.SetBroadcastEnabled(command.broadcastPermitted);
    try {
        engine.StartListeners(command.port);
    } catch (...) {
        const QString message = engine::CurrentFailureMessage();
        // A half start (UDP bound, TCP refused) is undone: nothing stays bound.
        try {
            engine.StopListeners();
        } catch (...) {
        }
        PrintError(message);
        return 1;
    }
    const std::string ports = PortsText(engine.Udp().BoundPorts(), engine.Tcp().BoundPorts());
    std::fprintf(stderr, "Kalvorant-nettest: listening on %s; Ctrl+C stops.\n", ports.c_str());
    std::fflush(stderr);

    // Waits for SIGINT or SIGTERM, looking every tick at the two outputs: a
    // reader of standard output that has gone ends the run as a stop does
    // ("listen | head -1"); a log file that fails is said once and logging
    // goes on.
    OutputWatch watch(view, engine, command.logFile);
    constexpr timespec kTick{0, 100'000'000};
    while (sigtimedwait(&stop, nullptr, &kTick) < 0 && watch.StdoutHealthy()) {
    }
    try {
        engine.StopListeners();
    } catch (...) {
        engine.AppendErrorLine(engine::CurrentFailureMessage());
        watch.Fail();
    }
    engine.FlushLogFile();
    view.Flush();
    watch.StdoutHealthy();
    return watch.Status();
}

int Send(const Command& command) {
    StdoutView view;
    engine::Engine engine(view);
    const engine::SendTarget target{command.port, command.to, command.broadcast};
    bool sent = false;
    switch (command.kind) {
        case Command::Kind::SendUdp:
            sent = engine.SendUdpMessage(command.text, target, command.check);
            break;
        case Command::Kind::SendTcp:
            sent = engine.SendTcpLine(command.text, target, command.check);
            break;
        case Command::Kind::Telegram:
            sent = engine.SendOrderTelegram(command.telegram, target, command.check);
            break;
        default:
            break;
    }
    view.Flush();
    if (!view.Healthy()) {
        PrintError(QStringLiteral("cannot write to standard output"));
        return 1;
    }
    return sent ? 0 : 1;
}

}  // namespace

int RunCommandLine(const std::vector<QString>& args) {
    // A reader that has gone is a failed write, noticed and said, not the end
    // of the process.
    signal(SIGPIPE, SIG_IGN);
    Command command;
    try {
        command = ParseArguments(args);
    } catch (const UsageError& error) {
        PrintError(QString::fromUtf8(error.what()));
        std::fprintf(stderr, "Try 'Kalvorant-nettest --help' for more information.\n");
        return 2;
    }
    switch (command.kind) {
        case Command::Kind::Help:
            std::fputs(HelpText().toUtf8().constData(), stdout);
            return 0;
        case Command::Kind::Version:
            std::printf("Kalvorant-nettest %s\n", KALVORANT_VERSION);
            return 0;
        case Command::Kind::Listen:
            return Listen(command);
        default:
            return Send(command);
    }
}

}  // namespace cli
