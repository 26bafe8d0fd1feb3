// The "Sequences..." panel: the file in an editor, Run and Stop, and the steps' verdicts as they
// come.
#include "ui/SequencesPanel.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStringDecoder>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "net/Wait.h"

namespace {

// The columns from left to right, in the order of the header labels and of the texts array in
// Refresh; kColumns is their count.
enum Column { kStep, kVerdict, kTime, kReason, kColumns };

// As the command line takes a sequence file.
constexpr qint64 kLargestFile = 1024 * 1024;

// A waiting step has an empty verdict. The switch has no default, so a compiler can warn about a
// state that is added without a text.
QString StateText(SequenceLive::State state) {
    switch (state) {
        case SequenceLive::State::Waiting:
            return {};
        case SequenceLive::State::Running:
            return QStringLiteral("running");
        case SequenceLive::State::Passed:
            return QStringLiteral("passed");
        case SequenceLive::State::Failed:
            return QStringLiteral("failed");
        case SequenceLive::State::NotRun:
            return QStringLiteral("not run");
    }
    return {};
}

}  // namespace

// Each run gets its own object and with it its own stop event, so a stop raised for one run cannot
// end the next.
SequenceLive::SequenceLive() : stop(net::MakeEvent()) {}

// Lays out the panel and connects its buttons. The functions for choosing paths, starting a run
// and showing errors are left for the owner to set; each is tested before it is called. The timer
// is set up here but started by RunClick.
SequencesPanel::SequencesPanel(QWidget* parent)
    : QDialog(parent),
      editor_(new QPlainTextEdit(this)),
      table_(new QTableWidget(0, kColumns, this)),
      status_(new QLabel(this)),
      open_(new QPushButton(QStringLiteral("&Open..."), this)),
      save_(new QPushButton(QStringLiteral("&Save..."), this)),
      run_(new QPushButton(QStringLiteral("&Run"), this)),
      stop_(new QPushButton(QStringLiteral("S&top"), this)),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("SequencesDialog"));
    setWindowTitle(QStringLiteral("Sequences"));
    editor_->setObjectName(QStringLiteral("EditSequence"));
    editor_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, so the keyboard can leave the editor; steps are indented
    // with spaces.
    editor_->setTabChangesFocus(true);
    editor_->setPlaceholderText(
        QStringLiteral("target 127.0.0.1 64937\ncheck none\n\nstep ping\n  send udp PING\n"
                       "  expect ^PONG\n  within 1000"));
    editor_->setAccessibleName(QStringLiteral("Sequence file"));
    editor_->setAccessibleDescription(
        QStringLiteral("The sequence's settings and steps, one line each, as run FILE takes them"));
    table_->setObjectName(QStringLiteral("SequenceSteps"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Step"), QStringLiteral("Verdict"),
                                       QStringLiteral("Time"), QStringLiteral("Reason")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setSectionResizeMode(kReason, QHeaderView::Stretch);
    table_->setAccessibleName(QStringLiteral("Steps and their verdicts"));
    table_->setAccessibleDescription(
        QStringLiteral("Each step of the last run: passed, failed, running or not run, its "
                       "time and why it failed"));

    const struct {
        QPushButton* button;
        const char* name;
        const char* description;
    } buttons[] = {
        {open_, "ButtonSequenceOpen", "Reads a sequence file into the editor"},
        {save_, "ButtonSequenceSave", "Writes the editor's text to a sequence file"},
        {run_, "ButtonSequenceRun",
         "Runs the steps against the device; listens on the run's port if not connected"},
        {stop_, "ButtonSequenceStop", "Ends the run; the step under way gets no verdict"},
    };
    // One description serves both the tooltip and screen readers, so the two cannot drift apart.
    for (const auto& b : buttons) {
        b.button->setObjectName(QString::fromUtf8(b.name));
        // Keeps Enter in the dialog from pressing a button, Run above all.
        b.button->setAutoDefault(false);
        b.button->setAccessibleDescription(QString::fromUtf8(b.description));
        b.button->setToolTip(QString::fromUtf8(b.description));
    }
    auto* done = new QPushButton(QStringLiteral("&Close"), this);
    done->setObjectName(QStringLiteral("ButtonSequencesDone"));
    done->setAutoDefault(false);
    done->setAccessibleDescription(QStringLiteral("Closes this panel; a run goes on"));
    status_->setObjectName(QStringLiteral("LabelSequenceStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);

    auto* row = new QHBoxLayout;
    for (QPushButton* button : {open_, save_, run_, stop_}) row->addWidget(button);
    row->addStretch();
    row->addWidget(done);
    auto* split = new QSplitter(Qt::Vertical, this);
    // Neither the editor nor the table can be dragged down to nothing.
    split->setChildrenCollapsible(false);
    split->addWidget(editor_);
    split->addWidget(table_);
    auto* all = new QVBoxLayout(this);
    all->addLayout(row);
    all->addWidget(split, 1);
    all->addWidget(status_);
    resize(640, 520);

    connect(open_, &QPushButton::clicked, this, &SequencesPanel::OpenClick);
    connect(save_, &QPushButton::clicked, this, &SequencesPanel::SaveClick);
    connect(run_, &QPushButton::clicked, this, &SequencesPanel::RunClick);
    connect(stop_, &QPushButton::clicked, this, &SequencesPanel::StopClick);
    connect(done, &QPushButton::clicked, this, &QDialog::close);
    // The verdicts as they come, at the pace of the eye, not of the run.
    timer_->setInterval(50);
    connect(timer_, &QTimer::timeout, this, &SequencesPanel::Refresh);
    UpdateButtons();
}

QString SequencesPanel::Text() const {
    return editor_->toPlainText();
}

void SequencesPanel::SetText(const QString& text) {
    editor_->setPlainText(text);
}

// The name used in the title, the status and error messages: the path's last part, so
// /tmp/ping.seq gives ping.seq, or a fixed name until a file has been opened or saved.
QString SequencesPanel::SequenceName() const {
    return path_.isEmpty() ? QStringLiteral("untitled.seq") : QFileInfo(path_).fileName();
}

void SequencesPanel::ShowStatus(const QString& text) {
    status_->setText(text);
    // The accessible name follows the text, so that a screen reader gets the same status.
    status_->setAccessibleName(text);
}

// Reads and checks the whole file before touching the panel: on any refusal the editor, path_ and
// the title stay as they were. Returns false after a refusal, whether or not ShowError is set to
// report it.
bool SequencesPanel::OpenFile(const QString& path) {
    QFile file(path);
    const auto refuse = [&](const QString& why) {
        if (ShowError) ShowError(QStringLiteral("%1: %2").arg(path, why));
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the sequence file: ") + file.errorString());
    // Counted by what is read: a device or a pipe says its size is 0.
    const QByteArray content = file.read(kLargestFile + 1);
    // A read that fails midway may still return some bytes, so the error is tested before the
    // content is used.
    if (file.error() != QFileDevice::NoError)
        return refuse(QStringLiteral("cannot read the sequence file: ") + file.errorString());
    // One byte more than the limit was asked for, which tells a full file from one too large:
    // 1048576 bytes pass, 1048577 are refused, and the rest of a huge file is never read.
    if (content.size() > kLargestFile)
        return refuse(QStringLiteral("the sequence file is larger than 1 MiB"));
    // Stateless, because the content comes in one piece: a character cut off at the end counts as
    // an error instead of being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(content);
    // Has a meaning only after the conversion to QString above, which is what runs the decoder.
    if (decoder.hasError()) return refuse(QStringLiteral("the sequence file is not UTF-8 text"));
    // A byte order mark left in place would become part of the first line.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    path_ = path;
    editor_->setPlainText(text);
    setWindowTitle(QStringLiteral("Sequences - %1").arg(SequenceName()));
    ShowStatus(QStringLiteral("Opened %1").arg(path));
    return true;
}

void SequencesPanel::OpenClick() {
    const QString path = ChooseOpenPath ? ChooseOpenPath() : QString();
    if (!path.isEmpty()) OpenFile(path);
}

// Writes the editor's text as it is, without parsing it, so an unfinished sequence can be saved. A
// failure leaves path_ and the title unchanged.
void SequencesPanel::SaveClick() {
    const QString path = ChooseSavePath ? ChooseSavePath() : QString();
    if (path.isEmpty()) return;
    // Whole or not at all: a full disk leaves the file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(editor_->toPlainText().toUtf8()) < 0 ||
        !file.commit()) {
        if (ShowError)
            ShowError(QStringLiteral("%1: cannot write the sequence file: %2")
                          .arg(path, file.errorString()));
        return;
    }
    // From here on the saved file gives the name shown in messages and for later runs.
    path_ = path;
    setWindowTitle(QStringLiteral("Sequences - %1").arg(SequenceName()));
    ShowStatus(QStringLiteral("Saved %1").arg(path));
}

// Parses the text, prepares the shared live state and the table, and hands both sequence and state
// to StartRun. A run under way, marked by a non-null live_, makes a further call do nothing. From
// then on Refresh follows the run by timer until it is done.
void SequencesPanel::RunClick() {
    if (live_ || !StartRun) return;
    engine::Sequence sequence;
    try {
        sequence = engine::ParseSequence(editor_->toPlainText());
    } catch (const engine::SequenceError& error) {
        // Nothing is sent for a text with a fault anywhere in it.
        const QString message =
            QStringLiteral("%1:%2: %3").arg(SequenceName()).arg(error.Line()).arg(error.Message());
        // Reads as file, line and reason, in the form ping.seq:3: reason.
        ShowStatus(message);
        if (ShowError) ShowError(message);
        return;
    }
    auto live = std::make_shared<SequenceLive>();
    for (const engine::SequenceStep& step : sequence.steps)
        live->steps.push_back({step.name, SequenceLive::State::Waiting, {}, {}});
    // Going through 0 rows drops the previous run's cells. Every new cell then gets an item,
    // because Refresh uses item(r, c) without a null test.
    table_->setRowCount(0);
    table_->setRowCount(int(live->steps.size()));
    for (int r = 0; r < table_->rowCount(); ++r)
        for (int c = 0; c < kColumns; ++c) table_->setItem(r, c, new QTableWidgetItem);
    // Kept for the closing status: another file may be opened while the run goes on.
    runName_ = SequenceName();
    live_ = live;
    ShowStatus(QStringLiteral("Running %1").arg(runName_));
    // The steps are filled in before this call, so the state is complete when the runner receives
    // it. If the start is refused, live_ is cleared again, which lets Run be used once more.
    if (!StartRun(std::move(sequence), runName_, live)) {
        live_.reset();
        ShowStatus(QStringLiteral("%1 did not start").arg(runName_));
        UpdateButtons();
        return;
    }
    UpdateButtons();
    timer_->start();
}

// Only raises the event and does not wait. The buttons change later, when Refresh finds the run
// marked done.
void SequencesPanel::StopClick() {
    if (live_) net::RaiseEvent(live_->stop.get());
}

// Copies the run's state under the lock and paints from the copy, so that the runner is not held
// up by the table. Once the run is done, it also ends the panel's side of it.
void SequencesPanel::Refresh() {
    if (!live_) return;
    std::vector<SequenceLive::Step> steps;
    bool done = false;
    int passed = 0;
    {
        std::lock_guard<std::mutex> lock(live_->mutex);
        steps = live_->steps;
        done = live_->done;
        passed = live_->passed;
    }
    // Bounded by both the steps and the rows, so neither is read past its end.
    for (std::size_t i = 0; i < steps.size() && int(i) < table_->rowCount(); ++i) {
        const SequenceLive::Step& step = steps[i];
        const int r = int(i);
        SequenceLive::State state = step.state;
        // What a finished run never reached.
        if (done &&
            (state == SequenceLive::State::Waiting || state == SequenceLive::State::Running))
            state = SequenceLive::State::NotRun;
        // A time is shown only with a verdict; a running or unreached step has none to show.
        const bool finished =
            state == SequenceLive::State::Passed || state == SequenceLive::State::Failed;
        const QString texts[kColumns] = {
            step.name, StateText(state),
            finished ? QStringLiteral("%1 ms").arg(step.time.count()) : QString(), step.reason};
        // Unchanged cells are left alone, which spares repaints at twenty ticks a second; a reason
        // also becomes the tooltip, as it may be cut in its column.
        for (int c = 0; c < kColumns; ++c)
            if (table_->item(r, c)->text() != texts[c]) {
                table_->item(r, c)->setText(texts[c]);
                if (c == kReason) table_->item(r, c)->setToolTip(texts[c]);
            }
    }
    // Tested after the rows are painted, so the last verdicts reach the table before the run is
    // let go.
    if (!done) return;
    timer_->stop();
    // Cleared before RunEnded is called, so a handler that starts another run is not turned away
    // by RunClick. The count below comes from the local copy, which outlives this.
    live_.reset();
    ShowStatus(QStringLiteral("Sequence %1: %2 of %3 steps passed")
                   .arg(runName_)
                   .arg(passed)
                   .arg(steps.size()));
    UpdateButtons();
    if (RunEnded) RunEnded();
}

// The buttons follow from live_ alone: Run without a run, Stop with one. It has to be called after
// live_ is set or cleared, or they would show the earlier state.
void SequencesPanel::UpdateButtons() {
    run_->setEnabled(!live_);
    stop_->setEnabled(live_ != nullptr);
}
