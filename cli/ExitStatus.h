#pragma once

// How a command ends: the exit statuses a script can tell apart, and the
// line that says why on standard error.

#include <QString>

namespace cli {

enum ExitStatus {
    kOk = 0,
    kSendFailed = 1,
    kUsage = 2,
    kWaitUnmet = 3,
    kCannotBind = 4,
    kCannotWrite = 5,
};

// "Kalvorant-nettest: " + message on standard error.
void PrintError(const QString& message);

}  // namespace cli
