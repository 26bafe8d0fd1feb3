// Running one command: listening, sending, and the waits in between.
#include "cli/CommandRun.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "engine/FailureText.h"
#include "net/Wait.h"

namespace cli {

namespace {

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

}  // namespace

bool OutputWatch::StdoutHealthy() {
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

CommandRun::CommandRun(const Command& command, Output::Options options, int signalFd)
    : command_(command),
      view_(std::move(options)),
      engine_(view_),
      watch_(view_, engine_, command.logFile),
      signalFd_(signalFd) {
    engine_.Sends().SetStopDescriptor(signalFd_);
    engine_.Sends().SetConnectTimeLimit(std::chrono::milliseconds(command.connectTimeoutMs));
}

void CommandRun::TakeSignal() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) == sizeof info)
        stopSignal_ = static_cast<int>(info.ssi_signo);
    else
        stopSignal_ = SIGTERM;
}

CommandRun::End CommandRun::Wait(std::optional<Clock::time_point> deadline, bool ignoreEnd) {
    constexpr std::chrono::milliseconds kTick{100};
    for (;;) {
        const Clock::time_point tick = Clock::now() + kTick;
        if (deadline && Clock::now() >= *deadline) return End::Time;
        try {
            const int ready = net::WaitFor(ignoreEnd ? -1 : view_.EndDescriptor(), POLLIN,
                                           net::CancelSet{signalFd_},
                                           deadline ? std::min(*deadline, tick) : tick);
            if (ready > 0) return End::Over;
        } catch (const net::Cancelled&) {
            TakeSignal();
            return End::Signal;
        }
        // A reader of standard output that has gone ends the run as a stop
        // does ("listen | head -1"); a log file that fails is said once.
        if (!watch_.StdoutHealthy()) return End::OutputGone;
    }
}

int CommandRun::StartListeners() {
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

void CommandRun::StopListeners() {
    try {
        engine_.StopListeners();
    } catch (...) {
        engine_.AppendErrorLine(engine::CurrentFailureMessage());
    }
    engine_.FlushLogFile();
    view_.Flush();
}

int CommandRun::Listen() {
    if (!command_.logFile.isEmpty()) {
        try {
            engine_.OpenLogFile(command_.logFile);
        } catch (...) {
            PrintError(engine::CurrentFailureMessage());
            return kCannotWrite;
        }
    }
    if (!command_.replyRules.empty()) {
        engine::ReplySettings settings;
        settings.rules = command_.replyRules;
        settings.check = command_.check;
        settings.defaultDelayMs = command_.replyDelayMs.value_or(0);
        if (command_.replyRate) settings.maxPerSecond = *command_.replyRate;
        engine_.Replies().Configure(settings);
        engine_.Replies().SetEnabled(true);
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

QString CommandRun::Target() const {
    if (command_.broadcast) return QStringLiteral("255.255.255.255:") + command_.port;
    const bool six = command_.to.contains(QLatin1Char(':')) && !command_.to.startsWith('[');
    return (six ? QLatin1Char('[') + command_.to + QLatin1Char(']') : command_.to) +
           QLatin1Char(':') + command_.port;
}

int CommandRun::SendFailed() {
    const auto& failure = engine_.Sends().LastFailure();
    PrintError(
        QStringLiteral("%1 to %2: %3")
            .arg(command_.name, Target(), failure ? failure->reason : QStringLiteral("failed")));
    return kSendFailed;
}

int CommandRun::Send() {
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

}  // namespace cli
