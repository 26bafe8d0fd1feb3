// The run command: a sequence file's steps against a device, ending in a verdict.
#include <QFileInfo>

#include "cli/CommandRun.h"
#include "cli/ExitStatus.h"
#include "engine/FailureText.h"
#include "engine/Sequence.h"
#include "engine/SequenceReport.h"
#include "engine/SequenceRun.h"
#include "net/Wait.h"

namespace cli {

int CommandRun::Run() {
    engine::Sequence sequence;
    try {
        sequence = engine::ReadSequenceFile(command_.text);
    } catch (const engine::SequenceError& error) {
        // Nothing is sent for a file with a fault anywhere in it.
        Say(QStringLiteral("run: ") + error.Message());
        return kUsage;
    }
    if (!command_.logFile.isEmpty()) {
        try {
            engine_.OpenLogFile(command_.logFile);
        } catch (...) {
            Say(engine::CurrentFailureMessage());
            return kCannotWrite;
        }
    }
    // As send-udp --wait: the device answers where the run listens, and the
    // tool's own datagrams are no answer.
    listenPort_ = sequence.ListenPort();
    HearAnswersOnly();
    if (const int status = StartListeners(); status != kOk) return status;
    if (const std::vector<std::uint16_t> ports = engine_.UdpPorts(); !ports.empty())
        ownPort_ = ports.front();
    const QString name = QFileInfo(command_.text).fileName();
    const std::size_t steps = sequence.steps.size();
    if (!command_.quiet) {
        std::fprintf(stderr, "Kalvorant-nettest: running %s (%zu %s), listening on port %u.\n",
                     name.toUtf8().constData(), steps, steps == 1 ? "step" : "steps",
                     unsigned(ownPort_.load()));
        std::fflush(stderr);
    }

    engine::SequenceRun run(engine_, std::move(sequence), name);
    // --verify checks every answer; else the file's verify lines say what is checked.
    run.SetVerifyInLog(command_.verify == compose::CheckChoice::None);
    const std::function<bool()> carryOn = [this] { return watch_.StdoutHealthy(); };
    const engine::SequenceRun::End end = run.Run(signalFd_, carryOn);
    if (end == engine::SequenceRun::End::Stopped && net::CancelSet{signalFd_}.Raised())
        TakeSignal();
    StopListeners();
    view_.Flush();
    const bool written = watch_.StdoutHealthy() && !watch_.Failed();

    if (!command_.junitPath.isEmpty()) {
        const QString failure = engine::WriteJUnitReport(command_.junitPath, name, run.Verdicts());
        if (!failure.isEmpty()) {
            Say(QStringLiteral("run: cannot write the JUnit report \"%1\": %2")
                    .arg(command_.junitPath, failure));
            return kCannotWrite;
        }
    }
    if (stopSignal_ != 0) return kOk;
    if (!written) return kCannotWrite;
    if (run.Passed() == static_cast<int>(steps)) return kOk;
    Say(QStringLiteral("run: %1 of %2 steps passed").arg(run.Passed()).arg(steps));
    return kWaitUnmet;
}

}  // namespace cli
