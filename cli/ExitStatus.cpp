// How a command ends: the exit statuses a script can tell apart, and the
// line that says why on standard error.
#include "cli/ExitStatus.h"

#include <cstdio>

namespace cli {

void PrintError(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    std::fprintf(stderr, "Kalvorant-nettest: %s\n", bytes.constData());
    std::fflush(stderr);
}

}  // namespace cli
