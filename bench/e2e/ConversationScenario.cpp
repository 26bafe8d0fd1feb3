// A TCP send that the device answers: from the click to the answer in the
// window's log, next to send-tcp --wait from its start to the answer printed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/e2e/Scenarios.h"
#include "bench/e2e/WindowDriver.h"
#include "tests/ui/Controls.h"

namespace e2e {

namespace {

// Answers each connection's line at once, then reads to the end of the
// stream and closes, one connection after the other.
void ServeOneAnswerEach(int listener, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd one{listener, POLLIN, 0};
        if (::poll(&one, 1, 50) <= 0) continue;
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string received;
        char buffer[512];
        // received is not cleared after the answer, so its line end would match again on later
        // reads; this flag keeps it to one answer per connection.
        bool answered = false;
        // Goes on reading after the answer until the peer closes, fails or stays silent for 5 s.
        // Closing with unread bytes in the queue could reset the connection and cost the client
        // its answer.
        for (;;) {
            pollfd peer{fd, POLLIN, 0};
            if (::poll(&peer, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, std::size_t(n));
            if (!answered && received.find('\n') != std::string::npos) {
                ::send(fd, "OK\r\n", 4, MSG_NOSIGNAL);
                answered = true;
            }
        }
        ::close(fd);
    }
}

// Walks back over at most the last four blocks, which keeps the repeated polling cheap. It cannot
// tell rounds apart, so the log has to be cleared before each send.
bool AnswerShown(const MainWindow& form) {
    QTextBlock block = Controls(form).MemoLog->document()->lastBlock();
    for (int i = 0; i < 4 && block.isValid(); ++i, block = block.previous())
        if (block.text().contains(QLatin1String("[TCP] 127.0.0.1 -> OK"))) return true;
    return false;
}

struct Spread {
    double median = 0, worst = 0;
};

// Median as the upper middle value, and the largest as the worst: of 20 samples, indexes 10 and
// 19. No samples give zeros.
Spread SpreadOf(std::vector<double> ms) {
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

// Runs the command line's rounds first, then the window's, against the same device. The first
// round without an answer ends the run with 1 before any figure is recorded.
int RunConversation(const Options& o, bench::FigureFile& out) {
    const int rounds = o.quick ? 5 : 20;
    LoopbackDevice device(16, ServeOneAnswerEach);
    const QString port = QString::number(device.Port());

    std::vector<double> cli;
    for (int i = 0; i < rounds; ++i) {
        QProcess send;
        // Started before the process is, so each command line sample includes loading and starting
        // the program; the window's samples have no such share.
        const auto start = Clock::now();
        send.start(o.program, {"send-tcp", "--to", "127.0.0.1", "--port", port, "--check", "none",
                               "--wait", "5000", "--expect", "^OK", "PING"});
        QByteArray printed;
        // Collects the output, since the answer may arrive split over several reads. Ends once it
        // is there, or when waitForReadyRead gives up after 10 s or because the process has ended.
        while (!printed.contains("[TCP] 127.0.0.1 -> OK") && send.waitForReadyRead(10000))
            printed += send.readAllStandardOutput();
        // Taken before waitForFinished, so that the process's exit is not part of the sample.
        const double ms = Seconds(Clock::now() - start) * 1e3;
        send.waitForFinished(10000);
        if (!printed.contains("[TCP] 127.0.0.1 -> OK")) {
            std::fprintf(stderr, "send-tcp --wait printed no answer\n");
            return 1;
        }
        cli.push_back(ms);
    }

    QString lastError;
    auto form = NewWindow(&lastError);
    Controls(*form).EditIpAddress->setText(QStringLiteral("127.0.0.1"));
    Controls(*form).EditPort->setText(port);
    Controls(*form).EditMessageTcpIp->setText(QStringLiteral("PING"));
    // The condition never holds, so this waits out the 0.3 s before the first timed click.
    WaitUntil([] { return false; }, 0.3);
    std::vector<double> window;
    for (int i = 0; i < rounds; ++i) {
        // Outside the timed span, and needed for it: the answer of the round before would
        // otherwise satisfy AnswerShown at once.
        form->ClearLogClick();
        const auto start = Clock::now();
        form->SendTcpClick();
        if (!WaitUntil([&] { return AnswerShown(*form); }, 10)) {
            std::fprintf(stderr, "the window logged no answer: %s\n", qPrintable(lastError));
            return 1;
        }
        window.push_back(Seconds(Clock::now() - start) * 1e3);
        // The send's wait ends as the device closes: the next click starts afresh.
        WaitUntil([] { return false; }, 0.05);
    }
    const Spread c = SpreadOf(cli), w = SpreadOf(window);
    const std::string n = std::to_string(rounds);
    out.Add("conv_window_ms", w.median, "ms",
            "TCP send answered: click to the answer in the window's log, median of " + n);
    out.Add("conv_window_max_ms", w.worst, "ms",
            "TCP send answered: click to the answer in the window's log, worst of " + n);
    out.Add("conv_cli_ms", c.median, "ms",
            "TCP send answered: send-tcp --wait start to the answer printed, median of " + n);
    out.Add("conv_cli_max_ms", c.worst, "ms",
            "TCP send answered: send-tcp --wait start to the answer printed, worst of " + n);
    if (c.median > 0)
        out.Add("conv_window_vs_cli", w.median / c.median, "ratio",
                "TCP send answered: window's median / send-tcp --wait's");
    return 0;
}

}  // namespace e2e
