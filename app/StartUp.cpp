/*
 * Prepares the process before the rest of the program runs: it raises the descriptor limit, fills
 * closed standard descriptors and picks the window's heap settings. glibc reads its tunables only
 * while a process starts, so the huge page path sets them in the environment and executes the same
 * binary again. The second pass finds a marker, restores the environment and goes on.
 * TuneWindowHeap must therefore run before any work that a restart would lose or repeat.
 */
#include "app/StartUp.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

bool KeepStandardDescriptorsTaken() {
    for (int fd = 0; fd < 3; ++fd) {
        // open gives the lowest free number, so going upwards makes it return fd itself: with 0
        // taken and 1 closed, it returns 1.
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF &&
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            return false;
    }
    return true;
}

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
// Set for the second start only; it carries the caller's GLIBC_TUNABLES, if any.
constexpr char kRestarted[] = "KALVORANT_RESTARTED";
constexpr char kCallerTunables[] = "KALVORANT_CALLER_GLIBC_TUNABLES";

bool HugePagesOnRequestOnly() {
    // The kernel lists the modes on one line with the active one in brackets, as in "always
    // [madvise] never"; an unreadable file counts as no.
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    return std::getline(mode, line) && line.find("[madvise]") != std::string::npos;
}

void PutBackCallerTunables() {
    // A saved value, even an empty one, means the caller had the variable set; without one it was
    // unset and is removed again.
    if (const char* caller = std::getenv(kCallerTunables)) {
        setenv(kTunables, caller, 1);
        unsetenv(kCallerTunables);
    } else {
        unsetenv(kTunables);
    }
    unsetenv(kRestarted);
}

}  // namespace

void StartWithHugePageHeap(char* argv[]) {
    if (std::getenv(kRestarted)) {
        PutBackCallerTunables();
        return;
    }
    const char* caller = std::getenv(kTunables);
    const std::string callerTunables = caller ? caller : "";
    if (callerTunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
    if (!HugePagesOnRequestOnly()) return;
    if (caller) setenv(kCallerTunables, caller, 1);
    const std::string tunables = callerTunables.empty()
                                     ? "glibc.malloc.hugetlb=1"
                                     : callerTunables + ":glibc.malloc.hugetlb=1";
    setenv(kTunables, tunables.c_str(), 1);
    setenv(kRestarted, "1", 1);
    // By its own path, not /proc/self/exe: the process keeps its name for ps and pkill.
    char self[4096];
    // readlink writes no terminating zero, so one byte is held back for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        // Hands on the environment as changed above, and returns only on failure.
        execv(self, argv);
    }
    PutBackCallerTunables();  // no second start: go on as we are
}

void TuneWindowHeap(char* argv[]) {
    const char* chosen = std::getenv("KALVORANT_HEAP_TUNING");
    const std::string tuning = chosen ? chosen : "";
    if (tuning == "none") return;
    if (tuning == "mallopt") {
#if defined(__GLIBC__)
        constexpr int kSixteenMiB = 16 << 20;
        mallopt(M_MMAP_THRESHOLD, kSixteenMiB);
        mallopt(M_TRIM_THRESHOLD, kSixteenMiB);
#endif
        return;
    }
    // Said once: the second start of the default reads the same setting.
    if (!tuning.empty() && tuning != "hugetlb" && !std::getenv(kRestarted))
        std::fprintf(stderr,
                     "Kalvorant-nettest: KALVORANT_HEAP_TUNING=\"%s\" is not hugetlb, mallopt or "
                     "none; using hugetlb\n",
                     tuning.c_str());
    StartWithHugePageHeap(argv);
}
