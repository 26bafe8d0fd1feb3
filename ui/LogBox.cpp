// The log's text box.
#include "ui/LogBox.h"

#include <QColor>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <stdexcept>

namespace {
constexpr int kShownOnly = 1;  // QTextBlock user state of a hex dump's rows
}

LogBox::LogBox(QPlainTextEdit* memo) : memo_(memo) {}

void LogBox::Append(const QString& lines) {
    const bool following = Following();
    // Text appended after a hex dump would take on its fixed-width face.
    const bool afterDump = memo_->document()->lastBlock().userState() == kShownOnly;
    if (following && !afterDump) {
        memo_->appendPlainText(lines);
        Trim();
        memo_->moveCursor(QTextCursor::End);
        return;
    }
    // The user reads or holds a selection: the lines go in at the end, the
    // view stays on the same text even when older lines leave above it, and
    // the selection moves with its text.
    QScrollBar* bar = memo_->verticalScrollBar();
    QTextDocument* document = memo_->document();
    const QTextBlock top = document->findBlockByLineNumber(bar->value());
    const int lineInTop = bar->value() - top.firstLineNumber();
    const QTextCursor anchor(top);  // a cursor keeps its text through edits before it
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    // In the log's own face, whatever the text before it was drawn in.
    if (!document->isEmpty()) end.insertBlock(QTextBlockFormat(), QTextCharFormat());
    end.insertText(lines, QTextCharFormat());
    end.endEditBlock();
    if (following) {
        Trim();
        memo_->moveCursor(QTextCursor::End);
        return;
    }
    if (Trim()) bar->setValue(anchor.block().firstLineNumber() + lineInTop);
}

bool LogBox::Following() const {
    if (memo_->textCursor().hasSelection()) return false;
    const QScrollBar* bar = memo_->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

int LogBox::VisibleLines() const {
    return std::max(1,
                    memo_->viewport()->height() / std::max(1, memo_->fontMetrics().lineSpacing()));
}

std::optional<QString> LogBox::LineAt(const QPoint& position) const {
    if (memo_->document()->isEmpty()) return std::nullopt;
    const QTextCursor at = memo_->cursorForPosition(position);
    QTextCursor lineEnd = at;
    lineEnd.movePosition(QTextCursor::EndOfBlock);
    if (position.y() > memo_->cursorRect(lineEnd).bottom()) return std::nullopt;
    return at.block().text();
}

void LogBox::Clear() {
    memo_->clear();
    dropped_ = 0;
}

void LogBox::MarkLastBlocksShownOnly(int n) {
    QTextBlock block = memo_->document()->lastBlock();
    QTextBlock first = block;
    for (int i = 0; i < n && block.isValid(); ++i, block = block.previous()) {
        block.setUserState(kShownOnly);
        first = block;
    }
    // A dump's columns line up only in a fixed-width face.
    QTextCursor dump(memo_->document());
    dump.setPosition(first.position());
    dump.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextCharFormat fixed;
    fixed.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont),
                  QTextCharFormat::FontPropertiesSpecifiedOnly);
    dump.mergeCharFormat(fixed);
}

void LogBox::MarkLastBlocksStandOut(int n) {
    QTextBlock first = memo_->document()->lastBlock();
    for (int i = 1; i < n && first.previous().isValid(); ++i) first = first.previous();
    QTextCursor lines(memo_->document());
    lines.setPosition(first.position());
    lines.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // Dark red and bold: readable on the log's light ground, and not only by its colour.
    QTextCharFormat standOut;
    standOut.setForeground(QColor(0xB0, 0x00, 0x00));
    standOut.setFontWeight(QFont::Bold);
    lines.mergeCharFormat(standOut);
}

QString LogBox::LogText() const {
    QString text;
    bool first = true;
    for (QTextBlock block = memo_->document()->begin(); block.isValid(); block = block.next()) {
        if (block.userState() == kShownOnly) continue;
        if (!first) text += QLatin1Char('\n');
        text += block.text();
        first = false;
    }
    return text;
}

void LogBox::Skip(long long lines) {
    QTextDocument* document = memo_->document();
    long long held = document->isEmpty() ? 0 : document->blockCount();
    if (dropped_ > 0) --held;  // the notice
    dropped_ += held + lines;
    memo_->setPlainText(DroppedNotice(dropped_));
}

void LogBox::SetLimits(int maxLines, int maxCharacters) {
    maxLines_ = maxLines;
    maxCharacters_ = maxCharacters;
}

QString LogBox::DroppedNotice(long long lines) {
    return QStringLiteral("[%1 older lines removed from this view]").arg(lines);
}

bool LogBox::Trim() {
    QTextDocument* document = memo_->document();
    if (document->blockCount() <= maxLines_ && document->characterCount() <= maxCharacters_)
        return false;
    // A little below the bound, room for the notice included: trimming comes
    // once per few hundred lines rather than with every line, and each cut is
    // short enough not to hold up the window.
    const int keepLines = maxLines_ - std::max(1, maxLines_ / 200) - 1;
    const int keepCharacters = maxCharacters_ - std::max(1, maxCharacters_ / 200) -
                               int(DroppedNotice(dropped_).size()) - 32;
    const bool hadNotice = dropped_ > 0;

    QTextBlock first = document->firstBlock();
    if (hadNotice) first = first.next();  // the notice goes with them and comes back updated
    int lines = document->blockCount() - (hadNotice ? 1 : 0);
    int characters = document->characterCount() - (hadNotice ? document->firstBlock().length() : 0);
    long long removed = 0;
    // The newest line always stays, however long it is.
    while (first.isValid() && first.next().isValid() &&
           (lines > keepLines || characters > keepCharacters)) {
        characters -= first.length();
        --lines;
        ++removed;
        first = first.next();
    }
    if (removed == 0) return false;
    dropped_ += removed;

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(0);
    cursor.setPosition(first.position(), QTextCursor::KeepAnchor);
    cursor.insertText(DroppedNotice(dropped_) + QLatin1Char('\n'));
    cursor.endEditBlock();
    return true;
}

void SaveTextFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot save the log to \"%1\": %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}
