#include "ui/LogBox.h"

#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <stdexcept>

LogBox::LogBox(QPlainTextEdit* memo) : memo_(memo) {}

void LogBox::Append(const QString& lines) {
    memo_->appendPlainText(lines);
    Trim();
    memo_->moveCursor(QTextCursor::End);
}

void LogBox::Clear() {
    memo_->clear();
    dropped_ = 0;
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

void LogBox::Trim() {
    QTextDocument* document = memo_->document();
    if (document->blockCount() <= maxLines_ && document->characterCount() <= maxCharacters_) return;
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
    if (removed == 0) return;
    dropped_ += removed;

    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(0);
    cursor.setPosition(first.position(), QTextCursor::KeepAnchor);
    cursor.insertText(DroppedNotice(dropped_) + QLatin1Char('\n'));
    cursor.endEditBlock();
}

void SaveTextFile(const QString& path, const QString& text) {
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot save the log to \"%1\": %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}
