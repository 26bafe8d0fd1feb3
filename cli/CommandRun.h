#pragma once

// One run of a command: its outputs, its engine, and the waits that a stop
// signal or the output's end can cut short.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "cli/Arguments.h"
#include "cli/Output.h"
#include "engine/Engine.h"

namespace cli {

// Says each failing output once on standard error; a reader of standard
// output that has gone is no failure to explain, as for cat.
class OutputWatch {
  public:
    OutputWatch(const Output& view, const engine::Engine& engine, const QString& logFile)
        : view_(view), engine_(engine), logFile_(logFile) {}
    bool StdoutHealthy();
    // StdoutHealthy, and where more lines are to come, false as soon as the
    // reader has gone, before a write fails: the run is cut short then.
    bool MayGoOn();
    bool Failed() const { return fileFailed_ || stdoutFailed_; }
    bool ReaderGone() const { return readerGone_; }

  private:
    const Output& view_;
    const engine::Engine& engine_;
    const QString logFile_;
    bool fileFailed_ = false;
    bool stdoutFailed_ = false;
    bool readerGone_ = false;
};

class CommandRun {
  public:
    using Clock = std::chrono::steady_clock;

    // signalFd: readable once SIGINT, SIGTERM or SIGHUP has come.
    CommandRun(const Command& command, Output::Options options, int signalFd);
    // The filter reads members that go before the engine: it goes first.
    // Standard output's last lines go out, or are counted, while the log can still say so.
    ~CommandRun();

    int Listen();
    int Send();
    // Sends each line of standard input on one connection and prints the answers.
    int Connect();
    // Prints every check algorithm and form that fits all the frames.
    int CheckFind();
    // Runs the sequence file's steps, with a verdict after each.
    int Run();
    // The stop signal taken, 0 for none.
    int StopSignal() const { return stopSignal_; }
    // The run ended because standard output's reader went away.
    bool ReaderGone() const { return watch_.ReaderGone(); }

  private:
    enum class End { Time, Over, Signal, OutputGone, PortUnreachable };

    // Waits until the deadline (none: no limit), a stop signal, the output's
    // end of the wait (unless ignoreEnd) or a standard output that has gone;
    // every tick looks at both outputs.
    End Wait(std::optional<Clock::time_point> deadline, bool ignoreEnd = false);
    int StartListeners();
    // listen --join: every group, or the listeners stopped and the reason said.
    int JoinGroups();
    void StopListeners();
    void TakeSignal();
    int SendFailed();
    QString Target() const;
    // The counts and round trips a wait ends with: the last JSON record, or
    // a line on standard error (unless -q).
    void Summarize();
    // Standard output first, so that the line keeps its place after the lines it explains.
    void Say(const QString& message);
    // The port --wait and listen bind: --local-port where given, else --port.
    QString ListenPort() const;
    // A send's wait hears only answers: the tool's own datagrams are dropped,
    // and a port unreachable for the target ends the wait.
    void HearAnswersOnly();
    // "; 1 answer had a wrong check value" after a wait's shortfall; empty when none had.
    QString WrongChecksText() const;

    const Command& command_;
    Output view_;
    engine::Engine engine_;
    OutputWatch watch_;
    const int signalFd_;
    int stopSignal_ = 0;
    // Raised with portUnreachable_ by a listener thread.
    net::Socket unreachableEvent_;
    std::atomic<bool> portUnreachable_{false};
    // The UDP port this run sends from while it listens; 0 until bound.
    std::atomic<std::uint16_t> ownPort_{0};
    // run: the port its sequence listens on, in place of --local-port and --port.
    std::optional<QString> listenPort_;
};

}  // namespace cli
