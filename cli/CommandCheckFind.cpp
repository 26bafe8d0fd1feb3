// check-find: which algorithm and form of the check table fit the frames a device sent.
#include <cstdio>
#include <string>

#include "cli/CommandRun.h"
#include "cli/ExitStatus.h"
#include "compose/CheckVerify.h"

namespace cli {

// Prints one line per fitting check, the algorithm's name and then its form, and turns the result
// into the exit status. At least one fit gives kOk and none gives kWaitUnmet with a message
// through Say, so a script can tell them apart without reading the output.
int CommandRun::CheckFind() {
    const std::vector<compose::CheckFit> fits = compose::FindFittingChecks(command_.frames);
    std::string out;
    for (const compose::CheckFit& fit : fits) {
        out += fit.algorithm->name;
        out += ' ';
        out += compose::CheckFormName(fit.form);
        out += '\n';
    }
    // The flush belongs to the test: fwrite may only fill the buffer, and a write error then shows
    // at the flush.
    if (!out.empty() &&
        (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0))
        return kCannotWrite;
    if (fits.empty()) {
        Say(QStringLiteral("check-find: no check algorithm of the table fits %1")
                .arg(command_.frames.size() == 1
                         ? QStringLiteral("the frame")
                         : QStringLiteral("all %1 frames").arg(command_.frames.size())));
        return kWaitUnmet;
    }
    return kOk;
}

}  // namespace cli
