// Shows the engine's log in the window: follows it, finds in it, saves it.
#include "ui/LogPresenter.h"

#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "engine/LogText.h"
#include "ui/FindBar.h"
#include "ui/Heap.h"
#include "ui/ObjectNames.h"

LogPresenter::LogPresenter(QPlainTextEdit* log)
    : log_(log),
      logBox_(log),
      followTimer_(new QTimer(this)),
      releaseTimer_(new QTimer(this)),
      pausedTimer_(new QTimer(this)) {}

void LogPresenter::Attach(QWidget* window) {
    followTimer_->setSingleShot(true);
    connect(followTimer_, &QTimer::timeout, this, [this] { Follow(); });
    releaseTimer_->setSingleShot(true);
    connect(releaseTimer_, &QTimer::timeout, this, [this] {
        releasePending_ = false;
        follower_.ReleaseSpareBlocks();
        ReleaseFreedHeap();
    });
    log_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowMenu(position); });
    // Ctrl+F, Ctrl+P and Ctrl+S are the window's actions' own keys.
    findBar_ = new FindBar(log_);
    const std::pair<QKeySequence, void (FindBar::*)()> finds[] = {
        {QKeySequence(Qt::Key_F3), &FindBar::FindNext},
        {QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindBar::FindPrevious},
    };
    for (const auto& [keys, action] : finds)
        connect(new QShortcut(keys, window), &QShortcut::activated, findBar_, action);
    connect(new QShortcut(QKeySequence(Qt::Key_Pause), window), &QShortcut::activated, this,
            [this] { SetPaused(!paused_); });
    // Shift+F10 opens the log's menu as the Menu key does, at the caret.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), log_);
    menuKey->setContext(Qt::WidgetShortcut);
    connect(menuKey, &QShortcut::activated, this, [this] {
        const QRect caret = log_->cursorRect();
        const QRect area = log_->viewport()->rect();
        ShowMenu(area.contains(caret.center()) ? caret.center() : area.topLeft());
    });
    // Whether the view still follows shows once a change has settled: a
    // move of the caret scrolls after it, lines coming in grow the range first.
    const auto settled = [this] {
        if (std::exchange(noticePending_, true)) return;
        QTimer::singleShot(0, this, [this] {
            noticePending_ = false;
            ShowViewNotice();
        });
    };
    QScrollBar* bar = log_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, settled);
    connect(bar, &QScrollBar::rangeChanged, this, settled);
    connect(log_, &QPlainTextEdit::cursorPositionChanged, this, settled);
    connect(log_, &QPlainTextEdit::selectionChanged, this, settled);
    // The box scrolls itself (Ctrl+End, a find) with the bar's signals held back.
    connect(log_, &QPlainTextEdit::updateRequest, this, [settled](const QRect&, int dy) {
        if (dy != 0) settled();
    });
    pausedNotice_ = new QLabel(log_);
    pausedNotice_->setObjectName(QLatin1String(object_names::pausedNotice));
    pausedNotice_->setTextFormat(Qt::PlainText);
    pausedNotice_->setAutoFillBackground(true);
    pausedNotice_->setFrameStyle(QFrame::Box | QFrame::Plain);
    pausedNotice_->setMargin(2);
    pausedNotice_->hide();
    connect(pausedTimer_, &QTimer::timeout, this, [this] { ShowViewNotice(); });

    // The lines waiting for the view are bounded like the view.
    follower_.SetLimits(LogBox::kMaxLines, LogBox::kMaxCharacters);
    // Called on a logging thread. By name rather than with a functor: the queued
    // call then carries no object of ours across threads, whose hand-over inside
    // Qt's event queue ThreadSanitizer cannot see (Qt is not built with it).
    follower_.SetWakeup(
        [this] { QMetaObject::invokeMethod(this, "StartFollowing", Qt::QueuedConnection); });
}

// The engine hands every event here on the thread that logged it; its lines
// wait for the UI thread's next look.
void LogPresenter::Take(const engine::Event& event, const engine::TextOptions& text) {
    // A wrong or missing check value stands out from the lines around it.
    const auto* note = std::get_if<engine::Note>(&event.body);
    const bool marked = note && (note->kind == engine::NoteKind::WrongCheck ||
                                 note->kind == engine::NoteKind::NoCheck);
    engine::Utf16Lines lines(line_,
                             [this, marked](engine::LineKind kind, std::u16string_view line) {
                                 follower_.Push(line, kind == engine::LineKind::Log, false, marked);
                             });
    engine::FormatEvent(event, text, lines);
    // With "Show bytes" on, a received message's lines are followed in the
    // view by its raw bytes.
    if (!showBytes_.load(std::memory_order_relaxed)) return;
    const auto* received = std::get_if<engine::Received>(&event.body);
    if (!received || received->bytes.empty()) return;
    const std::string dump = engine::HexDump(received->bytes);
    const std::u16string units(dump.begin(), dump.end());
    follower_.Push(units, false, true);
}

void LogPresenter::StartFollowing() {
    if (followTimer_->isActive()) return;
    // The first line after a quiet spell shows at once; under a stream the
    // view looks once a frame.
    constexpr qint64 kFrameMs = 16;
    const qint64 since = lastLook_.isValid() ? lastLook_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        Follow();
    else
        followTimer_->start(int(kFrameMs - since));
}

// One look: the lines that came since the last, as many as one short
// insertion takes; the rest wait for the next frame. Lines the view's bound
// would have dropped anyway never reach it and are counted in its notice.
void LogPresenter::Follow() {
    if (paused_) {
        ShowViewNotice();
        return;
    }
    constexpr qint64 kFrameMs = 16;
    constexpr double kBudgetMs = 10.0;
    lastLook_.start();
    // While lines come faster than the view takes them, each look starts the
    // view anew, so a screenful is all that a look needs to take: the time
    // goes to the threads that receive instead.
    LogFollower::Chunk chunk =
        follower_.Take(overrun_ ? std::size_t(logBox_.VisibleLines()) : chunkLines_);
    overrun_ = chunk.skipped > 0;
    if (chunk.skipped > 0) logBox_.Skip(chunk.skipped);
    if (!chunk.lines.empty()) {
        QElapsedTimer took;
        took.start();
        // Runs of log lines go in as one insertion; a hex dump goes in by
        // itself, its blocks marked so that saving leaves them out, and a
        // marked notice by itself, drawn so that it stands out.
        const auto flagged = [&chunk](const std::vector<bool>& flags, std::size_t i) {
            return !flags.empty() && flags[i];
        };
        std::size_t begin = 0;
        while (begin < chunk.lines.size()) {
            const bool extra = flagged(chunk.extra, begin);
            const bool marked = flagged(chunk.marked, begin);
            std::size_t end = begin + 1;
            while (end < chunk.lines.size() && !extra && !marked && !flagged(chunk.extra, end) &&
                   !flagged(chunk.marked, end))
                ++end;
            qsizetype size = 0;
            for (std::size_t i = begin; i < end; ++i) size += chunk.lines[i].size() + 1;
            QString text;
            text.reserve(size);
            for (std::size_t i = begin; i < end; ++i) {
                if (i != begin) text += QLatin1Char('\n');
                text += chunk.lines[i];
            }
            WriteLogText(text);
            if (extra) logBox_.MarkLastBlocksShownOnly(int(text.count(QLatin1Char('\n'))) + 1);
            if (marked) logBox_.MarkLastBlocksStandOut(int(text.count(QLatin1Char('\n'))) + 1);
            begin = end;
        }
        // Aim the next chunk at the budget, growing or shrinking by at most
        // a factor of two a look.
        const double ms = std::max(0.05, took.nsecsElapsed() / 1e6);
        const double scaled = double(chunk.lines.size()) * kBudgetMs / ms;
        if (chunk.lines.size() == chunkLines_ || scaled < double(chunkLines_))
            chunkLines_ = std::clamp<std::size_t>(
                std::size_t(std::min(scaled, double(chunkLines_) * 2)), 64, std::size_t(200000));
    }
    if (chunk.refreshPeers) emit PeersMayHaveChanged();
    // Once a flood has been taken in, the lines that waited for the view are
    // freed; their pages go back (a few milliseconds, once per flood) when
    // the log has been quiet for a moment, so that what the view's own
    // trimming frees as the last lines come in goes back with them.
    const std::size_t taken = chunk.lines.size() + std::size_t(std::max(0LL, chunk.skipped));
    linesSinceQuiet_ += taken;
    if (chunk.remaining == 0) {
        if (linesSinceQuiet_ >= kReleaseAfterLines) releasePending_ = true;
        linesSinceQuiet_ = 0;
    }
    if (releasePending_ && taken > 0) releaseTimer_->start(kQuietBeforeReleaseMs);
    // The next look a frame after this one began: a view that is behind
    // catches up at the budget's share of each frame. While lines outrun the
    // view, ten looks a second show the stream as well (nobody reads it at
    // that speed), and the time goes to the threads that receive.
    constexpr qint64 kOverrunMs = 100;
    if (chunk.remaining > 0 && !followTimer_->isActive())
        followTimer_->start(
            int(std::max<qint64>(0, (overrun_ ? kOverrunMs : kFrameMs) - lastLook_.elapsed())));
}

// Appends lines as new last lines, with the caret moved to the end and the
// view scrolled to it.
void LogPresenter::WriteLogText(const QString& lines) {
    logBox_.Append(lines);
}

void LogPresenter::CatchUp() {
    while (!paused_ && follower_.Pending() > 0) Follow();
}

// What was logged before the log is cleared goes with the rest; the peer list
// still shows anew if a line came.
void LogPresenter::Clear() {
    while (follower_.Pending() > 0) {
        if (follower_.Take(follower_.Pending()).refreshPeers) emit PeersMayHaveChanged();
    }
    logBox_.Clear();
    follower_.ReleaseSpareBlocks();
    ReleaseFreedHeap();
    ShowViewNotice();
}

void LogPresenter::Save(const std::function<QString()>& choosePath) {
    Follow();
    const QString path = choosePath ? choosePath() : QString();
    if (path.isEmpty()) return;
    SaveTextFile(path, logBox_.LogText());
}

void LogPresenter::SetLimits(int maxLines, int maxCharacters) {
    logBox_.SetLimits(maxLines, maxCharacters);
    follower_.SetLimits(std::size_t(maxLines), std::size_t(maxCharacters));
}

void LogPresenter::SetShowBytes(bool on) {
    showBytes_ = on;
}

void LogPresenter::SetPaused(bool on) {
    if (paused_ == on) return;
    paused_ = on;
    if (on) {
        pausedTimer_->start(200);
        ShowViewNotice();
        return;
    }
    pausedTimer_->stop();
    Follow();
    ShowViewNotice();
}

bool LogPresenter::Following() const {
    return !paused_ && (log_->document()->isEmpty() || logBox_.Following());
}

// Paused, or no longer following (scrolled up, or a selection such as a
// find's match holds the view): said over the log's top right corner.
void LogPresenter::ShowViewNotice() {
    if (Following()) {
        pausedNotice_->hide();
        return;
    }
    const QString text =
        paused_
            ? QStringLiteral("View paused: %1 lines wait (Ctrl+P resumes)").arg(follower_.Waiting())
            : QStringLiteral("Not following new lines (Ctrl+End follows)");
    if (pausedNotice_->text() != text) pausedNotice_->setText(text);
    pausedNotice_->adjustSize();
    const QRect area = log_->viewport()->geometry();
    pausedNotice_->move(area.right() + 1 - pausedNotice_->width(), area.top());
    pausedNotice_->show();
    pausedNotice_->raise();
}

void LogPresenter::OpenFind() {
    findBar_->Open();
}

void LogPresenter::SetMenuActions(QList<QAction*> actions) {
    menuActions_ = std::move(actions);
}

void LogPresenter::TakeCaretLine() {
    if (log_->document()->isEmpty())
        menuLine_.reset();
    else
        menuLine_ = log_->textCursor().block().text();
}

// The window's actions only: a log is not edited, so the text box's own
// Undo, Cut, Paste and Delete have no place here.
void LogPresenter::ShowMenu(const QPoint& position) {
    auto menu = std::make_unique<QMenu>(log_);
    menuLine_ = logBox_.LineAt(position);
    menu->addActions(menuActions_);
    connect(menu.get(), &QMenu::aboutToShow, this, &LogPresenter::MenuAboutToShow);
    menu->exec(log_->viewport()->mapToGlobal(position));
}
