// The log's find bar.
#include "ui/FindBar.h"

#include <utility>

#include <QCheckBox>
#include <QColor>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include "ui/LineEdit.h"
#include "ui/ObjectNames.h"

namespace {

// One slice of a search holds the window this long at most (a little more
// for a single line of megabytes); a full log takes a handful of slices.
constexpr qint64 kSliceNs = 4'000'000;
// Lines whose text is fetched between two looks at the clock.
constexpr int kBlocksPerClockLook = 64;
// Highlights are drawn for what is in view; this many at most, so that a
// view full of one huge line stays cheap.
constexpr int kMaxMarks = 2000;
// A selection longer than this is not taken as the text to find.
constexpr int kMaxNeedleFromSelection = 1000;

}  // namespace

FindBar::FindBar(QPlainTextEdit* log)
    : QFrame(log),
      log_(log),
      findEdit_(new QLineEdit(this)),
      previousButton_(new QToolButton(this)),
      nextButton_(new QToolButton(this)),
      matchCaseCheck_(new QCheckBox(QStringLiteral("Match case"), this)),
      statusLabel_(new QLabel(this)),
      closeButton_(new QToolButton(this)),
      slicer_(new QTimer(this)),
      highlighter_(new QTimer(this)) {
    setObjectName(QLatin1String(object_names::findBar));
    findEdit_->setObjectName(QLatin1String(object_names::findEdit));
    previousButton_->setObjectName(QLatin1String(object_names::previousButton));
    nextButton_->setObjectName(QLatin1String(object_names::nextButton));
    matchCaseCheck_->setObjectName(QLatin1String(object_names::matchCaseCheck));
    statusLabel_->setObjectName(QLatin1String(object_names::statusLabel));
    closeButton_->setObjectName(QLatin1String(object_names::closeButton));

    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    // Clicks on the bar stay on it: the log underneath would move its caret.
    setAttribute(Qt::WA_NoMousePropagation);
    setContextMenuPolicy(Qt::PreventContextMenu);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 3, 4, 3);
    row->setSpacing(4);
    for (QWidget* part : std::initializer_list<QWidget*>{
             findEdit_, previousButton_, nextButton_, matchCaseCheck_, statusLabel_, closeButton_})
        row->addWidget(part);
    findEdit_->setMinimumWidth(160);
    findEdit_->setPlaceholderText(QStringLiteral("Find in log"));
    KeepFirstLineOnly(findEdit_);
    previousButton_->setArrowType(Qt::UpArrow);
    nextButton_->setArrowType(Qt::DownArrow);
    closeButton_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    for (QToolButton* button : {previousButton_, nextButton_, closeButton_}) {
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::TabFocus);
    }
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setMinimumWidth(
        statusLabel_->fontMetrics().horizontalAdvance(QStringLiteral("Continued from the bottom")));

    findEdit_->setToolTip(
        QStringLiteral("Text to find in the log (Enter: next, Shift+Enter: previous, Esc: close)"));
    previousButton_->setToolTip(QStringLiteral("Previous match (Shift+F3)"));
    nextButton_->setToolTip(QStringLiteral("Next match (Enter, F3)"));
    matchCaseCheck_->setToolTip(QStringLiteral("Tell upper and lower case apart"));
    closeButton_->setToolTip(QStringLiteral("Close the find bar (Esc)"));
    // Arrows and an icon say nothing to a screen reader; the tooltips describe.
    for (const auto& [part, name] : {std::pair<QWidget*, const char*>{findEdit_, "Find in log"},
                                     {previousButton_, "Previous match"},
                                     {nextButton_, "Next match"},
                                     {matchCaseCheck_, "Match case"},
                                     {statusLabel_, "Find status"},
                                     {closeButton_, "Close find bar"}})
        part->setAccessibleName(QString::fromUtf8(name));

    connect(findEdit_, &QLineEdit::textEdited, this, [this] { Start(true, true); });
    connect(matchCaseCheck_, &QCheckBox::toggled, this, [this] { Start(true, true); });
    connect(previousButton_, &QToolButton::clicked, this, &FindBar::FindPrevious);
    connect(nextButton_, &QToolButton::clicked, this, &FindBar::FindNext);
    connect(closeButton_, &QToolButton::clicked, this, &FindBar::Close);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::Close);
    findEdit_->installEventFilter(this);

    slicer_->setInterval(0);
    connect(slicer_, &QTimer::timeout, this, &FindBar::Slice);
    // Highlights follow the view: scrolled, resized or given new lines.
    highlighter_->setSingleShot(true);
    highlighter_->setInterval(15);
    connect(highlighter_, &QTimer::timeout, this, &FindBar::Highlight);
    connect(log_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &FindBar::ScheduleHighlight);
    connect(log_, &QPlainTextEdit::textChanged, this, &FindBar::ScheduleHighlight);
    log_->installEventFilter(this);

    hide();
}

void FindBar::Open() {
    const QTextCursor selection = log_->textCursor();
    if (selection.hasSelection()) {
        const QString text = selection.selectedText();
        // One line of the log, not a block of lines.
        if (text.size() <= kMaxNeedleFromSelection && !text.contains(QChar::ParagraphSeparator) &&
            !text.contains(QChar::LineSeparator))
            findEdit_->setText(text);
    }
    show();
    Place();
    raise();
    findEdit_->setFocus(Qt::ShortcutFocusReason);
    findEdit_->selectAll();
    ScheduleHighlight();
}

void FindBar::Close() {
    if (!isVisible()) return;
    slicer_->stop();
    match_ = QTextCursor();
    hide();
    log_->setCenterOnScroll(false);
    log_->setExtraSelections({});
    log_->setFocus(Qt::ShortcutFocusReason);
}

void FindBar::FindNext() {
    if (!isVisible()) Open();
    Start(true, false);
}

void FindBar::FindPrevious() {
    if (!isVisible()) Open();
    Start(false, false);
}

bool FindBar::Searching() const {
    return slicer_->isActive();
}

QString FindBar::Status() const {
    return statusLabel_->text();
}

Qt::CaseSensitivity FindBar::Case() const {
    return matchCaseCheck_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

void FindBar::SetStatus(const QString& text) {
    statusLabel_->setText(text);
}

// Where a search starts: at the selection or caret when it is in view (the
// start of the selection while the text is typed, so that a match grows with
// it), else at the top of the view going down or its bottom going up.
void FindBar::Start(bool forward, bool fromSelectionStart) {
    slicer_->stop();
    needle_ = findEdit_->text();
    case_ = Case();
    forward_ = forward;
    phase_ = Phase::BeforeWrap;
    if (needle_.isEmpty()) {
        match_ = QTextCursor();
        SetStatus(QString());
        Highlight();
        emit Finished(false);
        return;
    }
    QTextDocument* document = log_->document();
    const QTextCursor caret = log_->textCursor();
    const QRect view = log_->viewport()->rect();
    int from;
    if (view.intersects(log_->cursorRect(caret))) {
        from = forward && !fromSelectionStart ? caret.selectionEnd() : caret.selectionStart();
    } else if (forward) {
        from = log_->cursorForPosition(view.topLeft()).block().position();
    } else {
        const QTextBlock last = log_->cursorForPosition(view.bottomRight()).block();
        from = last.position() + last.length() - 1;
    }
    origin_ = QTextCursor(document);
    origin_.setPosition(from);
    at_ = origin_;
    Slice();
    if (Searching()) SetStatus(QStringLiteral("Searching..."));
}

// Walks the log's lines from at_ until a match, an end or the slice's time.
// Going down a match starts at or after at_; going up it starts before at_.
// After the wrap only matches on the near side of the origin count. Positions
// are plain numbers within a slice: placing a cursor lays out its line.
void FindBar::Slice() {
    QElapsedTimer clock;
    clock.start();
    QTextDocument* document = log_->document();
    const int length = int(needle_.size());
    const int origin = origin_.position();
    int at = at_.position();
    QTextBlock block = document->findBlock(at);
    for (int blocks = 1;; ++blocks) {
        if (!block.isValid()) {
            if (phase_ == Phase::AfterWrap) return NotFound();
            phase_ = Phase::AfterWrap;
            block = forward_ ? document->firstBlock() : document->lastBlock();
            at = forward_ ? 0 : document->characterCount() - 1;
        }
        const QString text = block.text();
        const int base = block.position();
        const bool after = phase_ == Phase::AfterWrap;
        if (forward_) {
            const qsizetype index = text.indexOf(needle_, qMax(0, at - base), case_);
            if (index >= 0) {
                if (after && base + index >= origin) return NotFound();
                return Found(base + int(index), length);
            }
            if (after && base + text.size() >= origin) return NotFound();
            block = block.next();
            if (block.isValid()) at = block.position();
        } else {
            const qsizetype last = qMin(text.size() - length, qsizetype(at - base - 1));
            const qsizetype index = last >= 0 ? text.lastIndexOf(needle_, last, case_) : -1;
            if (index >= 0) {
                if (after && base + index < origin) return NotFound();
                return Found(base + int(index), length);
            }
            if (after && base <= origin) return NotFound();
            block = block.previous();
            if (block.isValid()) at = block.position() + block.length() - 1;
        }
        if ((blocks % kBlocksPerClockLook == 0 || text.size() > 65536) &&
            clock.nsecsElapsed() >= kSliceNs) {
            if (!block.isValid()) {
                // The next slice begins at the other end.
                if (phase_ == Phase::AfterWrap) return NotFound();
                phase_ = Phase::AfterWrap;
                at = forward_ ? 0 : document->characterCount() - 1;
            }
            at_.setPosition(at);
            slicer_->start();
            return;
        }
    }
}

void FindBar::Found(int position, int length) {
    slicer_->stop();
    QTextCursor match(log_->document());
    match.setPosition(position);
    match.setPosition(position + length, QTextCursor::KeepAnchor);
    log_->setTextCursor(match);
    match_ = match;
    // The match shows above the bar, which covers the view's bottom lines: a
    // match near the end scrolls past the last line if it has to.
    QRect shown = log_->viewport()->rect();
    shown.setBottom(shown.bottom() - height());
    if (!shown.contains(log_->cursorRect(match))) {
        log_->centerCursor();
        if (!shown.contains(log_->cursorRect(match))) {
            log_->setCenterOnScroll(true);
            log_->centerCursor();
        }
    }
    if (phase_ == Phase::AfterWrap)
        SetStatus(forward_ ? QStringLiteral("Continued from the top")
                           : QStringLiteral("Continued from the bottom"));
    else
        SetStatus(QString());
    Highlight();
    emit Finished(true);
}

void FindBar::NotFound() {
    slicer_->stop();
    match_ = QTextCursor();
    SetStatus(QStringLiteral("Not found"));
    Highlight();
    emit Finished(false);
}

void FindBar::ScheduleHighlight() {
    if (isVisible()) highlighter_->start();
}

// Every match in view in one colour, the current one in a stronger one.
void FindBar::Highlight() {
    QList<QTextEdit::ExtraSelection> marks;
    const QString needle = findEdit_->text();
    if (!isVisible() || needle.isEmpty()) {
        log_->setExtraSelections(marks);
        return;
    }
    const Qt::CaseSensitivity cs = Case();
    QTextCharFormat any;
    any.setBackground(QColor(0xff, 0xe8, 0x6e));
    any.setForeground(Qt::black);
    const QRect view = log_->viewport()->rect();
    QTextBlock block = log_->cursorForPosition(view.topLeft()).block();
    const int end = log_->cursorForPosition(view.bottomRight()).block().position();
    for (; block.isValid() && block.position() <= end && marks.size() < kMaxMarks;
         block = block.next()) {
        const QString text = block.text();
        for (qsizetype i = text.indexOf(needle, 0, cs); i >= 0 && marks.size() < kMaxMarks;
             i = text.indexOf(needle, i + needle.size(), cs)) {
            QTextEdit::ExtraSelection mark{QTextCursor(block), any};
            mark.cursor.setPosition(block.position() + int(i));
            mark.cursor.setPosition(block.position() + int(i + needle.size()),
                                    QTextCursor::KeepAnchor);
            marks.append(mark);
        }
    }
    if (match_.hasSelection()) {
        QTextCharFormat current;
        current.setBackground(QColor(0xff, 0x96, 0x32));
        current.setForeground(Qt::black);
        marks.append({match_, current});
    }
    log_->setExtraSelections(marks);
}

void FindBar::Place() {
    const QRect area = log_->viewport()->geometry();
    const QSize hint = sizeHint();
    const int width = qMin(hint.width(), area.width());
    setGeometry(area.right() + 1 - width, area.bottom() + 1 - hint.height(), width, hint.height());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == log_) {
        if (event->type() == QEvent::Resize) {
            Place();
            ScheduleHighlight();
        } else if (event->type() == QEvent::KeyPress && isVisible() &&
                   static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
        return false;
    }
    if (watched == findEdit_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                FindPrevious();
            else
                FindNext();
            return true;
        }
    }
    return false;
}
