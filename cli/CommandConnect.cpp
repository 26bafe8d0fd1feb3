// The connect command: a conversation with a TCP device over standard input.
#include "cli/CommandRun.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include "cli/ExitStatus.h"
#include "cli/Options.h"
#include "engine/FailureText.h"
#include "engine/Utf16.h"
#include "net/Error.h"
#include "net/Interfaces.h"
#include "net/Wait.h"

namespace cli {

int CommandRun::Connect() {
    const engine::SendTarget target{command_.port, command_.to, false};
    engine::SendOptions options;
    options.anyFamily = true;
    options.keepOpen = true;
    if (command_.localPort) options.localPort = *command_.localPort;
    options.lineEnd = command_.tcpLineEnd;
    options.checkForm = command_.checkForm;
    options.receivedLineEnd = command_.lineEnd;
    engine::Sender& sends = engine_.Sends();
    bool connected = false;  // the conversation, and so its summary, began
    const auto finish = [&](int status) -> int {
        sends.CloseTcp();
        if (connected) Summarize();
        view_.Flush();
        if (!watch_.StdoutHealthy()) return kCannotWrite;
        return status;
    };

    try {
        if (!sends.OpenTcp(target, options)) return finish(SendFailed());
    } catch (const net::Cancelled&) {
        TakeSignal();
        return finish(kOk);
    }
    connected = true;
    if (!command_.quiet) {
        std::fprintf(stderr,
                     "Kalvorant-nettest: connected to %s; each line of standard input goes "
                     "out.\n",
                     Target().toUtf8().constData());
        std::fflush(stderr);
    }

    const int wait = command_.waitMs.value_or(kConnectWaitMs);
    std::string pending;  // standard input read but not yet a whole line
    bool inputOpen = true;
    bool badLine = false;
    std::uint64_t lineNumber = 0;
    std::optional<Clock::time_point> deadline;
    // One line of standard input out, as send-tcp sends its TEXT; false when
    // the connection failed.
    const auto sendLine = [&](std::string line) -> bool {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        engine::SendOptions lineOptions = options;
        QString text;
        if (command_.exactBytes) {
            try {
                lineOptions.bytes = UnescapeBytes(QString::fromUtf8(line));
            } catch (const UsageError& error) {
                // Said and not sent; the lines after it still go.
                Say(QStringLiteral("connect: line %1 not sent: %2")
                        .arg(lineNumber)
                        .arg(QString::fromUtf8(error.what())));
                badLine = true;
                return true;
            }
        } else {
            text = QString::fromUtf8(line);
        }
        return sends.SendOnTcp(text, command_.check, lineOptions);
    };

    try {
        for (;;) {
            if (!watch_.MayGoOn()) return finish(kCannotWrite);
            // --expect as listen's: everything on the connection is the device's,
            // a greeting before the first line too.
            if (view_.Satisfied()) return finish(badLine ? kUsage : kOk);
            const Clock::time_point now = Clock::now();
            if (deadline && now >= *deadline) break;
            // Answers read while a line waited for room are printed at once.
            Clock::time_point until =
                now + std::chrono::milliseconds(sends.TcpHasUnread() ? 0 : 100);
            if (deadline) until = std::min(until, *deadline);
            const int timeoutMs =
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
            pollfd fds[4] = {{signalFd_, POLLIN, 0},
                             {view_.EndDescriptor(), POLLIN, 0},
                             {sends.TcpDescriptor(), POLLIN, 0},
                             {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
            if (::poll(fds, 4, timeoutMs) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[0].revents != 0) {
                TakeSignal();
                return finish(kOk);
            }
            // Input first: a device that closes after the last line has had all of it.
            if (fds[3].revents != 0) {
                char buffer[65536];
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n < 0 && errno != EINTR && errno != EAGAIN) {
                    Say(QStringLiteral("connect: cannot read standard input (%1)")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
                    return finish(kUsage);
                }
                if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                    std::string line = pending.substr(0, lf);
                    pending.erase(0, lf + 1);
                    if (!sendLine(std::move(line))) return finish(kSendFailed);
                }
                if (n == 0) {
                    // The last line needs no line break.
                    if (!pending.empty() && !sendLine(std::move(pending)))
                        return finish(kSendFailed);
                    pending.clear();
                    inputOpen = false;
                    // The device sees the end of the stream, as after send-tcp's line.
                    sends.ShutdownTcpSend();
                    deadline = Clock::now() + std::chrono::milliseconds(wait);
                }
            }
            if ((fds[2].revents != 0 || sends.TcpHasUnread()) &&
                sends.ReadTcpRepliesSoFar() == engine::Sender::ReplyEnd::Closed) {
                view_.Flush();
                if (inputOpen) {
                    Say(QStringLiteral("connect to %1: connection closed by the peer before "
                                       "standard input ended")
                            .arg(Target()));
                    return finish(kWaitUnmet);
                }
                break;
            }
        }
        // What came without a line end is the last answer.
        sends.ReadTcpReplies(Clock::now(), [] { return false; });
    } catch (const net::Cancelled&) {
        TakeSignal();
        return finish(kOk);
    }
    if (command_.expect && !view_.Satisfied()) {
        Say(QStringLiteral("connect to %1: no answer matched%2").arg(Target(), WrongChecksText()));
        return finish(kWaitUnmet);
    }
    return finish(badLine ? kUsage : kOk);
}

}  // namespace cli
