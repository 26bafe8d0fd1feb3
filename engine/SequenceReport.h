#pragma once

// A sequence's verdicts as a JUnit XML report, the form CI systems read test results in.

#include <QByteArray>
#include <QString>

#include <vector>

#include "engine/SequenceRun.h"

namespace engine {

// One testsuite named suite, one testcase per step in order: its time, a
// failure element with the reason for one that failed, skipped for one the run
// did not reach.
QByteArray JUnitReport(const QString& suite, const std::vector<StepVerdict>& verdicts);

// Writes the report to path whole or not at all; the error's words, empty on success.
QString WriteJUnitReport(const QString& path, const QString& suite,
                         const std::vector<StepVerdict>& verdicts);

}  // namespace engine
