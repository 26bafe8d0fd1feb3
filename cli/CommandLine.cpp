#include "cli/CommandLine.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/Output.h"
#include "engine/Engine.h"
#include "engine/FailureText.h"
#include "net/Socket.h"

#ifndef KALVORANT_VERSION
#define KALVORANT_VERSION "unknown"
#endif

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The exit statuses a script can tell apart.
enum Status {
    kOk = 0,
    kSendFailed = 1,
    kUsage = 2,
    kWaitUnmet = 3,
    kCannotBind = 4,
    kCannotWrite = 5,
};

void PrintError(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    std::fprintf(stderr, "Kalvorant-nettest: %s\n", bytes.constData());
    std::fflush(stderr);
}

int UsageFailure(const QString& message) {
    PrintError(message);
    std::fprintf(stderr, "Try 'Kalvorant-nettest --help' for more information.\n");
    return kUsage;
}

// SIGINT and SIGTERM are taken through a signalfd, never by a handler:
// blocked here, before any thread starts, so every thread inherits the mask.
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

// Says each failing output once on standard error.
class OutputWatch {
  public:
    OutputWatch(const Output& view, const engine::Engine& engine, const QString& logFile)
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
    bool Failed() const { return fileFailed_ || stdoutFailed_; }

  private:
    const Output& view_;
    const engine::Engine& engine_;
    const QString logFile_;
    bool fileFailed_ = false;
    bool stdoutFailed_ = false;
};

// One run of the command line: the outputs, the engine and the stop signals.
class Run {
  public:
    Run(const Command& command, Output::Options options, int signalFd)
        : command_(command),
          view_(std::move(options)),
          engine_(view_),
          watch_(view_, engine_, command.logFile),
          signalFd_(signalFd) {
        engine_.Sends().SetStopDescriptor(signalFd_);
        engine_.Sends().SetConnectTimeLimit(std::chrono::milliseconds(command.connectTimeoutMs));
    }

    int Listen();
    int Send();
    // The stop signal taken, 0 for none.
    int StopSignal() const { return stopSignal_; }

  private:
    enum class End { Time, Over, Signal, OutputGone };

    // Waits until the deadline (none: no limit), a stop signal, the output's
    // end of the wait (unless ignoreEnd) or a standard output that has gone;
    // every tick looks at both outputs.
    End Wait(std::optional<Clock::time_point> deadline, bool ignoreEnd = false);
    int StartListeners();
    void StopListeners();
    void TakeSignal();
    int SendFailed();
    QString Target() const;

    const Command& command_;
    Output view_;
    engine::Engine engine_;
    OutputWatch watch_;
    const int signalFd_;
    int stopSignal_ = 0;
};

void Run::TakeSignal() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) == sizeof info)
        stopSignal_ = static_cast<int>(info.ssi_signo);
    else
        stopSignal_ = SIGTERM;
}

Run::End Run::Wait(std::optional<Clock::time_point> deadline, bool ignoreEnd) {
    using namespace std::chrono;
    constexpr milliseconds kTick{100};
    for (;;) {
        milliseconds wait = kTick;
        if (deadline) {
            const auto left = ceil<milliseconds>(*deadline - Clock::now());
            if (left <= milliseconds::zero()) return End::Time;
            wait = std::min(wait, left);
        }
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {view_.EndDescriptor(), POLLIN, 0}};
        const int ready = ::poll(fds, ignoreEnd ? 1 : 2, static_cast<int>(wait.count()));
        if (ready > 0 && fds[0].revents) {
            TakeSignal();
            return End::Signal;
        }
        if (ready > 0 && !ignoreEnd && fds[1].revents) return End::Over;
        // A reader of standard output that has gone ends the run as a stop
        // does ("listen | head -1"); a log file that fails is said once.
        if (!watch_.StdoutHealthy()) return End::OutputGone;
    }
}

int Run::StartListeners() {
    engine_.SetBroadcastEnabled(command_.broadcastPermitted);
    try {
        engine_.StartListeners(command_.port);
    } catch (...) {
        // A half start (UDP bound, TCP refused) is undone: nothing stays bound.
        try {
            engine_.StopListeners();
        } catch (...) {
        }
        PrintError(QStringLiteral("%1: cannot listen on port %2: the port is in use or not "
                                  "allowed")
                       .arg(command_.name, command_.port));
        return kCannotBind;
    }
    return kOk;
}

void Run::StopListeners() {
    try {
        engine_.StopListeners();
    } catch (...) {
        engine_.AppendErrorLine(engine::CurrentFailureMessage());
    }
    engine_.FlushLogFile();
    view_.Flush();
}

int Run::Listen() {
    if (!command_.logFile.isEmpty()) {
        try {
            engine_.OpenLogFile(command_.logFile);
        } catch (...) {
            PrintError(engine::CurrentFailureMessage());
            return kCannotWrite;
        }
    }
    if (const int status = StartListeners(); status != kOk) return status;
    const std::string ports = PortsText(engine_.Udp().BoundPorts(), engine_.Tcp().BoundPorts());
    // What the system granted of the receive queue asked for: a burst larger
    // than this is dropped by the system (and reported as "Lost:").
    std::fprintf(stderr,
                 "Kalvorant-nettest: listening on %s (UDP receive queue %d KiB); Ctrl+C stops.\n",
                 ports.c_str(), engine_.Udp().ReceiveQueueBytes() / 1024);
    std::fflush(stderr);

    std::optional<Clock::time_point> deadline;
    if (command_.timeoutS)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*command_.timeoutS));
    const End end = Wait(deadline);
    StopListeners();
    watch_.StdoutHealthy();
    if (end == End::Signal) return kOk;
    if (watch_.Failed()) return kCannotWrite;
    if ((command_.count || command_.expect) && !view_.Satisfied()) {
        PrintError(QStringLiteral("listen: %1 messages received, %2")
                       .arg(view_.ReceivedCount())
                       .arg(command_.expect ? QStringLiteral("none matched")
                                            : QStringLiteral("fewer than asked for")));
        return kWaitUnmet;
    }
    return kOk;
}

QString Run::Target() const {
    if (command_.broadcast) return QStringLiteral("255.255.255.255:") + command_.port;
    const bool six = command_.to.contains(QLatin1Char(':')) && !command_.to.startsWith('[');
    return (six ? QLatin1Char('[') + command_.to + QLatin1Char(']') : command_.to) +
           QLatin1Char(':') + command_.port;
}

int Run::SendFailed() {
    const auto& failure = engine_.Sends().LastFailure();
    PrintError(
        QStringLiteral("%1 to %2: %3")
            .arg(command_.name, Target(), failure ? failure->reason : QStringLiteral("failed")));
    return kSendFailed;
}

int Run::Send() {
    const bool tcp = command_.kind == Command::Kind::SendTcp;
    const engine::SendTarget target{command_.port, command_.to, command_.broadcast};
    // The command line reaches IPv6 too; send-tcp --wait reads the answers on
    // its connection, send-udp --wait listens where a device answers (and
    // sends from there).
    const engine::SendOptions options{true, tcp && command_.waitMs.has_value()};
    engine::Sender& sends = engine_.Sends();
    if (command_.waitMs && !tcp) {
        if (const int status = StartListeners(); status != kOk) return status;
    }
    const auto finish = [&](int status) -> int {
        if (engine_.UdpActive() || engine_.TcpActive()) StopListeners();
        view_.Flush();
        if (!watch_.StdoutHealthy()) return kCannotWrite;
        return status;
    };

    bool answered = false;
    try {
        for (int i = 0; i < command_.repeat; ++i) {
            if (i > 0 && command_.intervalMs > 0) {
                const End end =
                    Wait(Clock::now() + std::chrono::milliseconds(command_.intervalMs), true);
                if (end == End::Signal) return finish(kOk);
                if (end == End::OutputGone) return finish(kCannotWrite);
            }
            bool sent = false;
            switch (command_.kind) {
                case Command::Kind::SendUdp:
                    sent = engine_.SendUdpMessage(command_.text, target, command_.check, options);
                    break;
                case Command::Kind::Telegram:
                    sent = engine_.SendOrderTelegram(command_.telegram, target, command_.check,
                                                     options);
                    break;
                default:
                    sent = engine_.SendTcpLine(command_.text, target, command_.check, options);
                    break;
            }
            if (!sent) return finish(SendFailed());
            if (tcp && command_.waitMs) {
                const auto deadline = Clock::now() + std::chrono::milliseconds(*command_.waitMs);
                sends.ReadTcpReplies(deadline, [&] { return view_.Satisfied(); });
                sends.CloseTcp();
                answered = view_.Satisfied();
            }
        }
    } catch (const net::Cancelled&) {
        TakeSignal();
        return finish(kOk);
    }

    if (!command_.waitMs) return finish(kOk);
    if (!tcp) {
        if (!view_.Satisfied()) {
            const End end =
                Wait(Clock::now() + std::chrono::milliseconds(*command_.waitMs), !command_.expect);
            if (end == End::Signal) return finish(kOk);
            if (end == End::OutputGone) return finish(kCannotWrite);
        }
    }
    answered = command_.expect ? view_.Satisfied() : view_.ReceivedCount() > 0;
    if (!answered) {
        PrintError(QStringLiteral("%1 to %2: %3 within %4 ms")
                       .arg(command_.name, Target(),
                            command_.expect ? QStringLiteral("no answer matched")
                                            : QStringLiteral("no answer"))
                       .arg(*command_.waitMs));
        return finish(kWaitUnmet);
    }
    return finish(kOk);
}

// Reads TEXT from standard input; its final line break is not part of it.
std::optional<QString> ReadStandardInput() {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.append(buffer, n);
    }
    if (bytes.endsWith('\n')) bytes.chop(1);
    if (bytes.endsWith('\r')) bytes.chop(1);
    return QString::fromUtf8(bytes);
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
        return UsageFailure(QString::fromUtf8(error.what()));
    }
    switch (command.kind) {
        case Command::Kind::Help:
            std::fputs(HelpText().toUtf8().constData(), stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kCannotWrite;
        case Command::Kind::Version:
            std::printf("Kalvorant-nettest %s\n", KALVORANT_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kOk : kCannotWrite;
        default:
            break;
    }
    if (command.textFromStdin) {
        const std::optional<QString> text = ReadStandardInput();
        if (!text) return UsageFailure(QStringLiteral("cannot read the TEXT from standard input"));
        command.text = *text;
    }

    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A script's "&" job starts with SIGINT ignored, and an ignored signal is
    // discarded rather than queued; blocked, the default action never runs.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    const net::Socket signalFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));

    Output::Options options;
    options.json = command.format == Command::Format::Json;
    options.hex = command.hex;
    options.escapeControls = !options.json && ::isatty(STDOUT_FILENO) == 1;
    if (command.expect) options.expect = QRegularExpression(*command.expect);
    options.count = command.count;
    options.watchReceived = command.expect || command.count || command.waitMs;

    int status = kOk;
    int stopSignal = 0;
    {
        Run run(command, std::move(options), signalFd.get());
        status = command.kind == Command::Kind::Listen ? run.Listen() : run.Send();
        stopSignal = run.StopSignal();
    }  // everything stopped and flushed
    // A stop that came while nothing waited for it (during a send) counts too.
    signalfd_siginfo info{};
    if (stopSignal == 0 && ::read(signalFd.get(), &info, sizeof info) == sizeof info)
        stopSignal = static_cast<int>(info.ssi_signo);
    if (stopSignal != 0) {
        // Shells and loops must see the interrupt: end by the same signal.
        std::fflush(stdout);
        signal(stopSignal, SIG_DFL);
        raise(stopSignal);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    }
    return status;
}

}  // namespace cli
