// The reference TCP line logger (kal-line-logger) run as a process, against the same flood as
// listen.
#pragma once

#include <QString>
#include <QStringList>

#include "bench/e2e/Harness.h"
#include "bench/e2e/Traffic.h"

namespace e2e {

// One kal-flood TCP run (floodArgs without the port) against a fresh
// kal-line-logger writing into output, timed as CliFlood times listen: from
// the flood's first write to the last growth of what the logger wrote.
// Messages are the lines of output, halved (a line and its separator).
CliResult LoggerFlood(const Options& o, const QString& output, QStringList floodArgs);

}  // namespace e2e
