// The command line's entry: arguments, standard input, and the stop signals.
#include "cli/CommandLine.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QRegularExpression>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/CommandRun.h"
#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Output.h"
#include "net/Socket.h"

#ifndef KALVORANT_VERSION
#define KALVORANT_VERSION "unknown"
#endif

namespace cli {

namespace {

int UsageFailure(const QString& message) {
    PrintError(message);
    std::fprintf(stderr, "Try 'Kalvorant-nettest --help' for more information.\n");
    return kUsage;
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) are taken through a
// signalfd, never by a handler: blocked here, before any thread starts, so
// every thread inherits the mask. Each ends the run with its lines written.
// A SIGHUP ignored from the start (nohup) stays ignored.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN)
        sigaddset(&set, SIGHUP);
    return set;
}

// A reader of standard output that has gone ends the program as it ends cat:
// quietly, by SIGPIPE (status 141 in a shell), once the rest is flushed.
int EndByBrokenPipe() {
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    raise(SIGPIPE);
    return 128 + SIGPIPE;
}

// The status after printing the help or the version.
int PrintedStatus() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kOk;
    return errno == EPIPE ? EndByBrokenPipe() : kCannotWrite;
}

// Reads all of standard input.
std::optional<QByteArray> ReadStandardInput() {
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
    return bytes;
}

}  // namespace

int RunCommandLine(const std::vector<QString>& args) {
    // A reader that has gone is a failed write, noticed by the run, which then
    // ends by SIGPIPE itself once its log file has what it logged.
    signal(SIGPIPE, SIG_IGN);
    Command command;
    try {
        command = ParseArguments(args);
    } catch (const UsageError& error) {
        return UsageFailure(QString::fromUtf8(error.what()));
    }
    switch (command.kind) {
        case Command::Kind::Help:
            std::fputs(
                (command.helpFor ? HelpText(*command.helpFor) : HelpText()).toUtf8().constData(),
                stdout);
            return PrintedStatus();
        case Command::Kind::Version:
            std::printf("Kalvorant-nettest %s\n", KALVORANT_VERSION);
            return PrintedStatus();
        default:
            break;
    }
    if (command.textFromStdin) {
        std::optional<QByteArray> input = ReadStandardInput();
        if (!input) return UsageFailure(QStringLiteral("cannot read the TEXT from standard input"));
        if (command.exactBytes) {
            // Exact bytes: every one as it came, a final line break too.
            command.bytes = input->toStdString();
        } else {
            // A text: its final line break is not part of it.
            if (input->endsWith('\n')) input->chop(1);
            if (input->endsWith('\r')) input->chop(1);
            command.text = QString::fromUtf8(*input);
        }
    }

    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A script's "&" job starts with SIGINT ignored, and an ignored signal is
    // discarded rather than queued; blocked, the default action never runs.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    if (sigismember(&stop, SIGHUP) == 1) signal(SIGHUP, SIG_DFL);
    const net::Socket signalFd(::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK));

    Output::Options options;
    options.json = command.format == Command::Format::Json;
    options.hex = command.hex;
    options.escapeControls = !options.json && ::isatty(STDOUT_FILENO) == 1;
    if (command.expect) {
        // With --bytes it searches the bytes, one character each: the
        // expression's own characters stand for their UTF-8 bytes, as in a
        // --bytes TEXT.
        options.expect = QRegularExpression(
            command.exactBytes ? QString::fromLatin1(command.expect->toUtf8()) : *command.expect);
        options.expectBytes = command.exactBytes;
    }
    options.count = command.count;
    // A send's wait needs an answer to every send.
    if (command.IsSend() && command.waitMs)
        options.answersNeeded = static_cast<std::uint64_t>(command.repeat);
    options.countRequests =
        (command.IsSend() && command.waitMs) || command.kind == Command::Kind::Connect;

    int status = kOk;
    int stopSignal = 0;
    bool readerGone = false;
    {
        CommandRun run(command, std::move(options), signalFd.get());
        status = (run.*FindCommand(command.kind)->run)();
        stopSignal = run.StopSignal();
        readerGone = run.ReaderGone();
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
    if (readerGone) return EndByBrokenPipe();
    return status;
}

}  // namespace cli
