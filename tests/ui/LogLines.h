#pragma once

// The window's log as the tests read it: lines without their timestamps, and
// a wait for a received message that ends only once the message is whole.
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTest>

#include "ui/MainWindow.h"

// The line the log writes after each received message.
inline const QString kSeparator(93, QLatin1Char('-'));

// The view's lines with the timestamp cut off; a line without one is kept
// whole. Sends run off the UI thread: what they wrote is taken in first.
inline QStringList LogLines(MainWindow& form) {
    if (!form.WaitForSends()) ADD_FAILURE() << "sends still running";
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d.\\d\\d.\\d\\d.\\d\\d\\d - "));
    const auto* memo = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    if (!memo) {
        ADD_FAILURE() << "no MemoLog";
        return {};
    }
    QStringList lines = memo->toPlainText().split(QLatin1Char('\n'));
    if (lines == QStringList{QString()}) return {};
    for (QString& line : lines) line.remove(stamp);
    return lines;
}

// How many received messages whose line starts with `start` the lines show
// whole, their separator after them.
inline qsizetype WholeMessages(const QStringList& lines, const QString& start) {
    qsizetype whole = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].startsWith(start) && lines[i + 1] == kSeparator) ++whole;
    return whole;
}

// Waits until the view shows `line` followed by its separator. The receiving
// thread hands the two to the view one after the other, so a look can come
// between them: waiting for the line alone may end before the message is whole.
inline bool WaitForMessage(MainWindow& form, const QString& line, int ms = 10000) {
    return QTest::qWaitFor(
        [&] {
            const QStringList lines = LogLines(form);
            for (qsizetype i = lines.indexOf(line); i >= 0; i = lines.indexOf(line, i + 1))
                if (i + 1 < lines.size() && lines[i + 1] == kSeparator) return true;
            return false;
        },
        ms);
}
