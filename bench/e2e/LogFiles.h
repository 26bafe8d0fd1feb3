// Counts what an output or log file holds: lines, kal-flood's messages, reported losses.
#pragma once

#include <QString>

namespace e2e {

// Line feeds in a file, -1 if it cannot be read.
long CountLines(const QString& path);

// What a log file holds past a byte offset: its lines, the messages of
// kal-flood's payload among them, and the datagrams its loss lines report.
struct FileTally {
    long lines = 0;
    long messages = 0;
    long long lost = 0;
    qint64 end = 0;  // the file's size when read
};

FileTally TallyLogFile(const QString& path, qint64 from);

}  // namespace e2e
