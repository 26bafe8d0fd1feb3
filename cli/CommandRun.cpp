// Running one command: listening, sending, and the waits in between.
#include "cli/CommandRun.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "engine/FailureText.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "net/Error.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace cli {

namespace {

// Port 0 lets the system pick a port for each socket; then every one is named.
std::string PortsText(const std::vector<std::uint16_t>& udp,
                      const std::vector<std::uint16_t>& tcp) {
    std::vector<std::uint16_t> all = udp;
    all.insert(all.end(), tcp.begin(), tcp.end());
    if (all.empty()) return "no port";
    // One number serves when both protocols and both address families share it: four sockets on
    // 5000 give "UDP and TCP port 5000".
    if (std::all_of(all.begin(), all.end(), [&](std::uint16_t p) { return p == all.front(); }))
        return "UDP and TCP port " + std::to_string(all.front());
    // The second entry is taken as the IPv6 socket's port and named only when it differs: {40001,
    // 40002} gives "UDP port 40001 (IPv6 40002)", {40001, 40001} just "UDP port 40001".
    const auto one = [](const char* kind, const std::vector<std::uint16_t>& ports) {
        std::string text = std::string(kind) + " port " + std::to_string(ports.at(0));
        if (ports.size() > 1 && ports[1] != ports[0])
            text += " (IPv6 " + std::to_string(ports[1]) + ")";
        return text;
    };
    return one("UDP", udp) + " and " + one("TCP", tcp);
}

}  // namespace

// Checks both outputs but answers for standard output alone: a failing log file is reported and
// the run goes on. Each flag is set with its first failure and keeps later calls, one per tick of
// Wait, from repeating the message.
bool OutputWatch::StdoutHealthy() {
    if (!fileFailed_ && !engine_.LogFileHealthy()) {
        fileFailed_ = true;
        PrintError(QStringLiteral("cannot write to the log file \"%1\"; its lines wait (what does "
                                  "not fit is lost) and it is tried again every second")
                       .arg(logFile_));
    }
    if (!stdoutFailed_ && !view_.Healthy()) {
        stdoutFailed_ = true;
        readerGone_ = view_.ReaderGone();
        // A reader that has gone gets no message; RunCommandLine ends such a run by SIGPIPE
        // instead.
        if (readerGone_) return false;
        PrintError(QStringLiteral("cannot write to standard output; stopping"));
    }
    return !stdoutFailed_;
}

// Asks for a vanished reader before anything else. Setting stdoutFailed_ here makes StdoutHealthy
// skip its own standard output check, so the run stops without an error message, while a log file
// failure is still told.
bool OutputWatch::MayGoOn() {
    if (!stdoutFailed_ && view_.ReaderGone()) {
        stdoutFailed_ = true;
        readerGone_ = true;
    }
    return StdoutHealthy();
}

CommandRun::CommandRun(const Command& command, Output::Options options, int signalFd)
    : command_(command),
      view_(std::move(options)),
      engine_(view_),
      watch_(view_, engine_, command.logFile),
      signalFd_(signalFd),
      unreachableEvent_(net::MakeEvent()) {
    // Sends watch the same descriptor as Wait, so a stop signal during a connect or a read
    // surfaces as net::Cancelled, which Send and Connect catch. The descriptor belongs to
    // RunCommandLine, which keeps it open until this object is gone.
    engine_.Sends().SetStopDescriptor(signalFd_);
    engine_.Sends().SetConnectTimeLimit(std::chrono::milliseconds(command.connectTimeoutMs));
    engine_.SetVerify(command.verify, command.checkForm);
    // From standard output's own thread; it never waits for the log.
    view_.SetReport([this](const engine::LineWriter::Trouble& trouble) {
        engine::Note note = engine::WriterNote(trouble, engine::wording::kStandardOutput);
        engine_.Note(note.kind, std::move(note.args));
    });
}

// The receive filter and the report both capture this, so both are taken away before the members
// go. The report is cleared only after Close, so trouble met while the last lines are written
// still reaches the engine, and the lost lines are counted after that.
CommandRun::~CommandRun() {
    engine_.SetReceiveFilter(nullptr);
    view_.Close();
    view_.SetReport(nullptr);
    if (const std::uint64_t lost = view_.LinesLost(); lost != 0 && !watch_.ReaderGone())
        PrintError(QStringLiteral("%1 lines not written to standard output (it did not keep up)")
                       .arg(lost));
}

// Reading takes the signal off the descriptor, and its number is what RunCommandLine later raises
// again. The descriptor does not block, so if nothing can be read SIGTERM stands in and the run
// still ends as stopped.
void CommandRun::TakeSignal() {
    signalfd_siginfo info{};
    if (::read(signalFd_, &info, sizeof info) == sizeof info)
        stopSignal_ = static_cast<int>(info.ssi_signo);
    else
        stopSignal_ = SIGTERM;
}

// Sleeps in ticks of at most 100 ms so that the outputs are looked at even when nothing arrives.
// With a deadline 250 ms away it wakes at about 100, 200 and 250 ms and then returns End::Time.
// Without a deadline, only a signal, the end descriptor, an unreachable port or a lost output ends
// it.
CommandRun::End CommandRun::Wait(std::optional<Clock::time_point> deadline, bool ignoreEnd) {
    constexpr std::chrono::milliseconds kTick{100};
    for (;;) {
        const Clock::time_point tick = Clock::now() + kTick;
        // A deadline already past returns before the descriptors are polled. A signal pending at
        // that moment is not lost: RunCommandLine reads the descriptor once more when the run took
        // none.
        if (deadline && Clock::now() >= *deadline) return End::Time;
        try {
            // With ignoreEnd the descriptor is -1, so a met --count or --expect does not cut the
            // wait short.
            const int ready = net::WaitFor(ignoreEnd ? -1 : view_.EndDescriptor(), POLLIN,
                                           net::CancelSet{signalFd_, unreachableEvent_.get()},
                                           deadline ? std::min(*deadline, tick) : tick);
            if (ready > 0) return End::Over;
        } catch (const net::Cancelled&) {
            // Either descriptor of the cancel set can bring us here. The signal is tested first,
            // so a stop wins over an unreachable port when both are raised.
            if (!net::CancelSet{signalFd_}.Raised() && portUnreachable_)
                return End::PortUnreachable;
            TakeSignal();
            return End::Signal;
        }
        // A reader of standard output that has gone ends the run as a stop
        // does ("listen | head -1"); a log file that fails is said once.
        if (!watch_.MayGoOn()) return End::OutputGone;
    }
}

// An explicit listenPort_ comes first, then --local-port, then the command's own port. So a
// send-udp --wait to port 5000 without --local-port listens on 5000 itself.
QString CommandRun::ListenPort() const {
    if (listenPort_) return *listenPort_;
    return command_.localPort ? QString::number(*command_.localPort) : command_.port;
}

// Flushes first, so that the message follows the lines it refers to when both outputs go to one
// terminal.
void CommandRun::Say(const QString& message) {
    view_.Flush();
    PrintError(message);
}

// Returns kOk with the listeners running, or says why not and returns kCannotBind with them
// stopped, so callers may return its status directly.
int CommandRun::StartListeners() {
    engine_.SetBroadcastEnabled(command_.broadcastPermitted);
    // Stays 0 when the failure was not a net::BindError; the reason is then worked out from the
    // port and the user.
    int code = 0;
    engine_.SetReceivedLineEnd(command_.lineEnd);
    try {
        engine_.StartListeners(ListenPort());
        return kOk;
    } catch (const net::BindError& failure) {
        code = failure.code();
    } catch (...) {
    }
    // A half start (UDP bound, TCP refused) is undone: nothing stays bound.
    try {
        engine_.StopListeners();
    } catch (...) {
    }
    const int port = ListenPort().toInt();
    QString why;
    // Without a code, port 80 for a user who is not root counts as a lack of privileges, while
    // port 5000 falls through to "cannot be bound (refused)".
    if (code == net::kWsaAccess || (code == 0 && port > 0 && port < 1024 && ::geteuid() != 0))
        why = QStringLiteral("ports below 1024 need privileges (root or CAP_NET_BIND_SERVICE)");
    else if (code == net::kWsaAddressInUse)
        why = QStringLiteral("the port is in use (by another program, or another run of this one)");
    else
        why = QStringLiteral("the port cannot be bound (%1)")
                  .arg(code != 0 ? engine::SocketReason(code) : QStringLiteral("refused"));
    // A send need not listen where the device sends to.
    if (command_.IsSend() && !command_.localPort)
        why += QStringLiteral("; --local-port 0 listens on any free port");
    if (command_.kind == Command::Kind::Run)
        why += QStringLiteral("; a line \"local-port 0\" in the file listens on any free port");
    Say(QStringLiteral("%1: cannot listen on port %2: %3").arg(command_.name, ListenPort(), why));
    return kCannotBind;
}

// Does not throw when stopping fails: the failure becomes an error line, written before the
// flushes so that they carry it too. Callers count answers only after this call.
void CommandRun::StopListeners() {
    try {
        engine_.StopListeners();
    } catch (...) {
        engine_.AppendErrorLine(engine::CurrentFailureMessage());
    }
    // What standard output could not take is said in the log file too.
    const bool out = view_.Flush();
    view_.ReportLoss();
    engine_.FlushLogFile();
    // A second flush for lines added since the first; skipped when the first one failed, as
    // another try would only wait again.
    if (out) view_.Flush();
}

// The order matters: the log file is opened before a port is bound, so its failure leaves nothing
// to undo, and the reply rules are in place before the first message can arrive. The time limit
// starts only once the ports are bound and the groups joined.
int CommandRun::Listen() {
    if (!command_.logFile.isEmpty()) {
        try {
            engine_.OpenLogFile(command_.logFile);
        } catch (...) {
            Say(engine::CurrentFailureMessage());
            return kCannotWrite;
        }
    }
    if (!command_.replyRules.empty()) {
        engine::ReplySettings settings;
        settings.rules = command_.replyRules;
        settings.check = command_.check;
        settings.checkForm = command_.checkForm;
        settings.defaultDelayMs = command_.replyDelayMs.value_or(0);
        if (command_.replyRate) settings.maxPerSecond = *command_.replyRate;
        if (command_.replyMaxSize) settings.maxUdpBytes = *command_.replyMaxSize;
        if (command_.replyBudget) settings.budgetPerSecond = *command_.replyBudget;
        if (command_.replyBudgetBytes) settings.budgetBytesPerSecond = *command_.replyBudgetBytes;
        engine_.Replies().Configure(settings);
        engine_.Replies().SetEnabled(true);
    }
    // Both steps stop the listeners themselves when they fail, so returning here leaves no port
    // bound.
    if (const int status = StartListeners(); status != kOk) return status;
    if (const int status = JoinGroups(); status != kOk) return status;
    const std::string ports = PortsText(engine_.UdpPorts(), engine_.TcpPorts());
    // What the system granted of the receive queue asked for: a burst larger
    // than this is dropped by the system (and reported as "Lost:").
    if (!command_.quiet) {
        std::fprintf(
            stderr,
            "Kalvorant-nettest: listening on %s (UDP receive queue %d KiB); Ctrl+C stops.\n",
            ports.c_str(), engine_.UdpReceiveQueueBytes() / 1024);
        std::fflush(stderr);
    }

    std::optional<Clock::time_point> deadline;
    // Going through duration<double> keeps fractions of a second: 1.5 sets the deadline 1500 ms
    // ahead.
    if (command_.timeoutS)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*command_.timeoutS));
    const End end = Wait(deadline);
    StopListeners();
    // Called for its effect: a write that failed during the last flush is recorded and told before
    // Failed() is asked below.
    watch_.StdoutHealthy();
    if (end == End::Signal) return kOk;
    if (watch_.Failed()) return kCannotWrite;
    // Asked after StopListeners, so messages handed over while stopping count as well. A time
    // limit that runs out without --count or --expect is a normal end.
    if ((command_.count || command_.expect) && !view_.Satisfied()) {
        const std::uint64_t received = view_.ReceivedCount();
        Say(QStringLiteral("listen: %1 %2 received, %3")
                .arg(received)
                .arg(received == 1 ? QStringLiteral("message") : QStringLiteral("messages"))
                .arg(command_.expect ? QStringLiteral("none matched")
                                     : QStringLiteral("fewer than asked for")));
        return kWaitUnmet;
    }
    return kOk;
}

// The first group that cannot be joined ends the command: the listeners are stopped before the
// message, and the remaining groups are not tried.
int CommandRun::JoinGroups() {
    for (const Command::Join& join : command_.joins) {
        const std::optional<std::u16string> why =
            engine_.JoinGroup(ToU16(join.group), join.interfaceName.toStdString());
        if (!why) continue;
        StopListeners();
        Say(QStringLiteral("listen: cannot join %1%2: %3")
                .arg(join.group,
                     join.interfaceName.isEmpty() ? QString()
                                                  : QStringLiteral(" on ") + join.interfaceName,
                     ToQ(*why)));
        return kCannotBind;
    }
    return kOk;
}

void CommandRun::Summarize() {
    // A reader that went away ends the run without a word.
    if (view_.ReaderGone()) return;
    // Taken after the sockets are closed, so the numbers are final. JSON puts the summary among
    // the output lines even with --quiet; the text form is a message, which --quiet drops.
    const WaitSummary summary = view_.Summary();
    if (command_.format == Command::Format::Json)
        view_.WriteSummary(summary);
    else if (!command_.quiet)
        Say(SummaryLine(summary));
}

// The target as messages show it; sends use command_.to unchanged. Brackets keep an IPv6 address
// apart from its port: "::1" with 5000 gives "[::1]:5000", and an address already in brackets gets
// no second pair.
QString CommandRun::Target() const {
    if (command_.broadcast) return QStringLiteral("255.255.255.255:") + command_.port;
    const bool six = command_.to.contains(QLatin1Char(':')) && !command_.to.startsWith('[');
    return (six ? QLatin1Char('[') + command_.to + QLatin1Char(']') : command_.to) +
           QLatin1Char(':') + command_.port;
}

// Says the reason and returns kSendFailed, so callers can pass the call straight to finish: the
// message comes first, then the closing and the summary.
int CommandRun::SendFailed() {
    const auto& failure = engine_.Sends().LastFailure();
    QString reason = failure ? failure->reason : QStringLiteral("failed");
    // Linux refuses a link-local address without its interface as an invalid argument.
    const QString host =
        command_.to.startsWith(QLatin1Char('[')) ? command_.to.mid(1) : command_.to;
    // For "[fe80::1]" the leading bracket is already gone and section() cuts at the closing one,
    // so the hint reads "such as fe80::1%eth0". An address that already has a "%" keeps the
    // system's reason.
    if (failure && failure->code == net::kWsaInvalidArgument &&
        host.startsWith(QLatin1String("fe80:"), Qt::CaseInsensitive) &&
        !host.contains(QLatin1Char('%')))
        reason = QStringLiteral("a link-local address needs its interface, such as %1%eth0 (10022)")
                     .arg(host.section(QLatin1Char(']'), 0, 0));
    Say(QStringLiteral("%1 to %2: %3").arg(command_.name, Target(), reason));
    return kSendFailed;
}

// Begins with "; " because it is appended to a finished message; without wrong check values it
// adds nothing.
QString CommandRun::WrongChecksText() const {
    const std::uint64_t wrong = view_.WrongChecks();
    if (wrong == 0) return {};
    return wrong == 1 ? QStringLiteral("; 1 answer had a wrong check value")
                      : QStringLiteral("; %1 answers had a wrong check value").arg(wrong);
}

// Installs a filter that returns true for a message to be heard. It must be in place before the
// listeners start, since they may receive at once. The host's addresses are read once here and
// copied into the filter.
void CommandRun::HearAnswersOnly() {
    const std::vector<net::Address> own = net::LocalAddresses();
    engine_.SetReceiveFilter([this, own](const net::ReceivedMessage& message) {
        if (message.kind == net::ReceivedMessage::Kind::Unreachable) {
            // The flag is set before the event is raised, because Wait looks at the flag as soon
            // as the event wakes it.
            portUnreachable_ = true;
            net::RaiseEvent(unreachableEvent_.get());
            return false;
        }
        using Kind = net::ReceivedMessage::Kind;
        if (message.kind != Kind::Udp && message.kind != Kind::Empty &&
            message.kind != Kind::EmptyMore)
            return true;
        // Its own datagram heard back (a broadcast, a send to its own port)
        // is no answer: from one of this host's addresses and the sending port.
        const net::Address from{message.from, sizeof message.from};
        // Both port and address must match to drop a datagram, so a device simulated on this host
        // under another port is still heard.
        if (from.Port() != ownPort_.load()) return true;
        for (const net::Address& address : own)
            if (net::SameHost(address, from)) return false;
        return true;
    });
}

// For send-udp with a wait, the listeners start before the first send so that a quick answer finds
// them open, and one wait follows the last send. For send-tcp, each send has its own connection
// and its own wait inside the loop. The answers are compared with the number of sends at the end.
int CommandRun::Send() {
    const bool tcp = command_.kind == Command::Kind::SendTcp;
    const bool udpWait = command_.waitMs && !tcp;
    const engine::SendTarget target{command_.port, command_.to, command_.broadcast};
    // The command line reaches IPv6 too and may send directed broadcasts;
    // send-tcp --wait reads the answers on its connection, send-udp --wait
    // listens where a device answers (and sends from there).
    engine::SendOptions options;
    options.anyFamily = true;
    options.keepOpen = tcp && command_.waitMs.has_value();
    options.mayBroadcast = true;
    // With a UDP wait the listener holds this port already (see ListenPort), so it is not passed
    // on to be bound again.
    if (command_.localPort && !udpWait) options.localPort = *command_.localPort;
    options.ttl = command_.ttl.value_or(-1);
    options.multicastLoop = command_.multicastLoop;
    if (!command_.interfaceName.isEmpty()) {
        options.interfaceIndex = net::InterfaceIndex(command_.interfaceName.toStdString());
        // Index 0 means there is no such interface. Nothing has been opened yet, so a plain return
        // is enough here.
        if (options.interfaceIndex == 0) {
            Say(QStringLiteral("%1: no network interface \"%2\"")
                    .arg(command_.name, command_.interfaceName));
            return kUsage;
        }
    }
    options.bytes = command_.bytes;
    options.checkForm = command_.checkForm;
    options.lineEnd = command_.tcpLineEnd;
    options.receivedLineEnd = command_.lineEnd;
    engine::Sender& sends = engine_.Sends();
    if (udpWait) {
        HearAnswersOnly();
        if (const int status = StartListeners(); status != kOk) return status;
        const std::vector<std::uint16_t> ports = engine_.UdpPorts();
        // Read back from the socket because --local-port 0 lets the system choose; the filter
        // needs the real number to recognise our own datagrams.
        if (!ports.empty()) ownPort_ = ports.front();
        // A target that is one host: its ICMP port unreachable is a failed send.
        if (!command_.broadcast) engine_.ReportPortUnreachable();
    }
    bool began = false;  // a send was tried: the wait has its summary
    // Every way out after the setup goes through here. Stopping the listeners first lets late
    // answers into the summary, and a failed standard output replaces whatever status was passed
    // in.
    const auto finish = [&](int status) -> int {
        if (engine_.UdpActive() || engine_.TcpActive()) StopListeners();
        if (began && command_.waitMs) Summarize();
        view_.Flush();
        if (!watch_.StdoutHealthy()) return kCannotWrite;
        return status;
    };
    const auto unreachable = [&]() -> int {
        // Recorded as an error line in the output as well as said, so the lines show the failure
        // too.
        engine_.AppendErrorLine(ToQ(net::SocketFailureMessage(net::kWsaConnRefused)),
                                net::kWsaConnRefused, QStringLiteral("port unreachable"));
        Say(QStringLiteral("%1 to %2: port unreachable (nothing listens there)")
                .arg(command_.name, Target()));
        return finish(kSendFailed);
    };

    const std::uint64_t needed = static_cast<std::uint64_t>(command_.repeat);
    try {
        // --interval is a period: send i starts i intervals after the first.
        const Clock::time_point first = Clock::now();
        for (int i = 0; i < command_.repeat; ++i) {
            // Sends nobody will see the lines of are not made ("--repeat 20000 | head -1").
            if (i > 0 && !watch_.MayGoOn()) return finish(kCannotWrite);
            if (i > 0 && command_.intervalMs > 0) {
                // Counting from the first send avoids drift: with an interval of 1000, the send
                // with i = 3 is due 3000 ms after the first, however long the others took. If that
                // time has passed, Wait returns at once and the send goes out late. The end is
                // ignored so that an early match does not cut the remaining sends.
                const End end =
                    Wait(first + i * std::chrono::milliseconds(command_.intervalMs), true);
                if (end == End::Signal) return finish(kOk);
                if (end == End::OutputGone) return finish(kCannotWrite);
                if (end == End::PortUnreachable) return unreachable();
            }
            bool sent = false;
            // Set before the send, so an attempt that fails gets its summary too.
            began = true;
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
                // The time starts anew after each send: three sends with --wait 500 may wait up to
                // 1500 ms in all.
                const auto deadline = Clock::now() + std::chrono::milliseconds(*command_.waitMs);
                // Without --expect every line until the time or the close is
                // printed, unless nobody reads them any more.
                const engine::Sender::ReplyEnd end = sends.ReadTcpReplies(deadline, [&] {
                    return (command_.expect && view_.LatestAnswered()) || view_.ReaderGone();
                });
                sends.CloseTcp();
                if (!watch_.MayGoOn()) return finish(kCannotWrite);
                // A close without an answer to this send ends the command, and the remaining
                // repeats are not made. Running out of time does not: the loop goes on and the
                // missing answer shows in the final count.
                if (end == engine::Sender::ReplyEnd::Closed && !view_.LatestAnswered()) {
                    Say(QStringLiteral("%1 to %2: connection closed by the peer before an answer%3")
                            .arg(command_.name, Target(), WrongChecksText()));
                    return finish(kWaitUnmet);
                }
            }
        }
    } catch (const net::Cancelled&) {
        TakeSignal();
        return finish(kOk);
    }

    // Without --wait, having sent everything is success; no answer is looked for.
    if (!command_.waitMs) return finish(kOk);
    if (!tcp) {
        // Only --expect met ends the wait early (at once when the answers to
        // the sends met it); without it every device that answers is heard.
        const End end =
            Wait(Clock::now() + std::chrono::milliseconds(*command_.waitMs), !command_.expect);
        if (end == End::Signal) return finish(kOk);
        if (end == End::OutputGone) return finish(kCannotWrite);
    }
    // Tests the flag rather than the result of Wait, so a notice that arrived just as the time ran
    // out still makes this a failed send.
    if (portUnreachable_) return unreachable();
    // What the sockets still held at the end came within the wait: it counts.
    if (engine_.UdpActive() || engine_.TcpActive()) StopListeners();
    const std::uint64_t answers = view_.Answers();
    // With three sends and two answers the message says "answered 2 of 3"; a single send gets the
    // plainer wording.
    if (answers < needed) {
        QString what;
        if (needed > 1)
            what = QStringLiteral("answered %1 of %2").arg(answers).arg(needed);
        else
            what =
                command_.expect ? QStringLiteral("no answer matched") : QStringLiteral("no answer");
        Say(QStringLiteral("%1 to %2: %3 within %4 ms%5")
                .arg(command_.name, Target(), what)
                .arg(*command_.waitMs)
                .arg(WrongChecksText()));
        return finish(kWaitUnmet);
    }
    return finish(kOk);
}

}  // namespace cli
