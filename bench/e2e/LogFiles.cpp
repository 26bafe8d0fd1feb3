// Counting lines and messages in the files the program wrote.
#include "bench/e2e/LogFiles.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <vector>

namespace e2e {

// Counts what is in a file by reading it from disk, either as bare line feeds or line by line with
// a look at the text. The tally can be repeated on a growing file: the end it returns is the
// offset to pass as from next time.
long CountLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return -1;
    std::vector<char> buffer(1 << 16);
    long lines = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), qint64(buffer.size()));
        if (got <= 0) break;
        lines += long(std::count(buffer.data(), buffer.data() + got, '\n'));
    }
    return lines;
}

FileTally TallyLogFile(const QString& path, qint64 from) {
    FileTally t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return t;
    static const QByteArray kMessage = " -> kal-flood ";
    static const QByteArray kLost = " - Lost: ";
    static const QByteArray kLostTail = " UDP datagrams (receive queue full)";
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // end has not moved past this piece, so the next tally reads the line again once it is
        // whole.
        if (!line.endsWith('\n')) break;  // a line still being written
        t.end = file.pos();
        ++t.lines;
        if (line.contains(kMessage)) {
            ++t.messages;
        } else {
            const qsizetype at = line.indexOf(kLost);
            const qsizetype tail = line.indexOf(kLostTail);
            // With the count between both markers, " - Lost: 12 UDP datagrams (receive queue
            // full)" adds 12.
            if (at >= 0 && tail > at)
                t.lost += line.mid(at + kLost.size(), tail - at - kLost.size()).toLongLong();
        }
    }
    // With no complete line found, the next tally starts at the same place.
    if (t.end == 0) t.end = from;
    return t;
}

}  // namespace e2e
