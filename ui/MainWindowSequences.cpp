// The window's sequences: the panel, each run as one job on the TCP send thread, its own listening.
#include <QFileDialog>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/FailureText.h"
#include "engine/SequenceRun.h"
#include "engine/Utf16.h"
#include "engine/Wording.h"
#include "ui/MainWindow.h"
#include "ui/SequencesPanel.h"

namespace {

using State = SequenceLive::State;

// Whatever becomes of the job, run or dropped by a cancel, the panel hears
// that the run is over: the last copy of the job says so as it goes.
struct SaysDone {
    std::shared_ptr<SequenceLive> live;
    ~SaysDone() {
        if (!live) return;
        std::lock_guard<std::mutex> lock(live->mutex);
        live->done = true;
    }
};

void Report(SequenceLive& live, std::size_t index, const engine::StepVerdict& verdict, bool done) {
    std::lock_guard<std::mutex> lock(live.mutex);
    if (index >= live.steps.size()) return;
    SequenceLive::Step& step = live.steps[index];
    if (!done) {
        step.state = State::Running;
        return;
    }
    step.state = !verdict.ran ? State::NotRun : verdict.passed ? State::Passed : State::Failed;
    step.time = verdict.time;
    // Its own copy: the run's string stays on the run's thread.
    step.reason = QString(verdict.reason.constData(), verdict.reason.size());
    live.passed += verdict.passed ? 1 : 0;
}

}  // namespace

SequencesPanel* MainWindow::Sequences() {
    return sequences_;
}

void MainWindow::OpenSequences() {
    if (!sequences_) {
        sequences_ = new SequencesPanel(this);
        sequences_->setWindowFlag(Qt::Window);
        SequencesPanel* const panel = sequences_;
        panel->ShowError = [this](const QString& message) { ShowError(message); };
        panel->ChooseOpenPath = [panel] {
            return QFileDialog::getOpenFileName(panel, QStringLiteral("Open sequence file"),
                                                QString(),
                                                QStringLiteral("Sequence files (*.seq);;All (*)"));
        };
        panel->ChooseSavePath = [panel] {
            return QFileDialog::getSaveFileName(panel, QStringLiteral("Save sequence file"),
                                                QString(),
                                                QStringLiteral("Sequence files (*.seq);;All (*)"));
        };
        // The port listened on for a run alone, and the run's name; none while
        // the window's own listening serves it.
        auto ownPort = std::make_shared<std::optional<std::pair<std::uint16_t, QString>>>();
        panel->StartRun = [this, panel, ownPort](engine::Sequence sequence, const QString& name,
                                                 std::shared_ptr<SequenceLive> live) {
            // A run needs no Connect: the answers come to the run's port.
            if (!engine_.UdpActive()) {
                try {
                    engine_.StartListeners(sequence.ListenPort());
                } catch (...) {
                    ShowError(engine::CurrentFailureMessage());
                    return false;
                }
                const std::vector<std::uint16_t> ports = engine_.UdpPorts();
                const std::uint16_t port = ports.empty() ? std::uint16_t(0) : ports.front();
                *ownPort = std::pair{port, name};
                engine_.Note(engine::NoteKind::SequenceListens,
                             {ToU16(name), engine::wording::Number(port)});
                panel->ShowStatus(
                    QStringLiteral("Running %1, listening on port %2 for it").arg(name).arg(port));
            }
            const std::string note = QStringLiteral("Sequence %1").arg(name).toStdString();
            auto done = std::make_shared<SaysDone>();
            done->live = live;
            engine_.PostSend(
                engine::Engine::SendKind::Tcp,
                [&engine = engine_, sequence = std::move(sequence), name = ToU16(name), live,
                 done](engine::Sender& sender) mutable {
                    // Stop ends a send under way as it ends a wait.
                    sender.SetStopDescriptor(live->stop.get());
                    try {
                        engine::SequenceRun run(engine, std::move(sequence), ToQ(name));
                        run.SetStepReport(
                            [&live](std::size_t index, const engine::StepVerdict& verdict,
                                    bool over) { Report(*live, index, verdict, over); });
                        run.Run(live->stop.get(), {});
                    } catch (...) {
                        engine.AppendErrorLine(engine::CurrentFailureMessage());
                    }
                    sender.SetStopDescriptor(-1);
                    std::lock_guard<std::mutex> lock(live->mutex);
                    live->done = true;
                },
                note);
            return true;
        };
        panel->RunEnded = [this, ownPort] {
            if (!*ownPort) return;
            const auto [port, name] = **ownPort;
            ownPort->reset();
            // Unless a Disconnect has ended them meanwhile.
            if (!engine_.UdpActive()) return;
            StopListeners();
            engine_.Note(engine::NoteKind::SequenceListensEnded,
                         {ToU16(name), engine::wording::Number(port)});
        };
    }
    sequences_->show();
    sequences_->raise();
    sequences_->activateWindow();
}
