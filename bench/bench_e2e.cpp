// End-to-end driver: the real window, headless, listening on a free loopback
// port, with the traffic from kal-flood in a separate process.
//
//   kal-bench-e2e idle      idle RSS of the window after start
//   kal-bench-e2e loglines  RSS per logged line, up to 1M lines
//   kal-bench-e2e tcpidle   1,000 idle connections: RSS each, Disconnect time
//   kal-bench-e2e net       UDP and TCP floods to the window with a log file,
//                           the minimal receive loops, and listen on the
//                           100-connection flood (udp or tcp: one half of it)
//   kal-bench-e2e cli       the command line's listen in a process of its own:
//                           UDP and TCP floods, next to the minimal receive loops
//   kal-bench-e2e logbound  a long unpaced UDP flood: the log's memory over time
// Options: --flood PATH (kal-flood; default next to this program),
//          --program PATH (Kalvorant-nettest; default ../app/ from here),
//          --scratch DIR (where listen's output and the window's log file go;
//          default the temp dir),
//          --seconds S (length of the logbound flood; default 120),
//          --figures FILE (append the figures there), --quick (small counts).
//
// Logged messages are counted from what the window shows: each received
// message is two lines of MemoLog (the message and the separator); in the UDP
// floods from the window's log file, which also holds the loss lines. The
// command line's are counted from its output in the same way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchReport.h"
#include "engine/Process.h"
#include "tests/ui/Controls.h"
#include "ui/LogBox.h"
#include "ui/MainWindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A field of /proc/self/status in its own unit (kB for memory), -1 if absent.
long ProcStatus(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string name;
    const std::string want = std::string(field) + ":";
    while (in >> name) {
        if (name == want) {
            long value = -1;
            in >> value;
            return value;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}
long RssKiB() {
    return ProcStatus("VmRSS");
}

// SYNs the kernel dropped because an accept queue was full (TcpExt
// ListenOverflows), -1 if unknown.
long ListenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows") return std::stol(value);
    }
    return -1;
}

// Bytes a process has handed to write() (wchar of /proc/PID/io), -1 if
// unknown: how much the command line wrote to /dev/null.
long long WrittenBytes(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    long long value = 0;
    while (in >> name >> value)
        if (name == "wchar:") return value;
    return -1;
}

// Line feeds in a file, -1 if it cannot be read.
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

// What a log file holds past a byte offset: its lines, the messages of
// kal-flood's payload among them, and the datagrams its loss lines report.
struct FileTally {
    long lines = 0;
    long messages = 0;
    long long lost = 0;
    qint64 end = 0;  // the file's size when read
};

FileTally TallyLogFile(const QString& path, qint64 from) {
    FileTally t;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(from)) return t;
    static const QByteArray kMessage = " -> kal-flood ";
    static const QByteArray kLost = " - Lost: ";
    static const QByteArray kLostTail = " UDP datagrams (receive queue full)";
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.endsWith('\n')) break;  // a line still being written
        t.end = file.pos();
        ++t.lines;
        if (line.contains(kMessage)) {
            ++t.messages;
        } else {
            const qsizetype at = line.indexOf(kLost);
            const qsizetype tail = line.indexOf(kLostTail);
            if (at >= 0 && tail > at)
                t.lost += line.mid(at + kLost.size(), tail - at - kLost.size()).toLongLong();
        }
    }
    if (t.end == 0) t.end = from;
    return t;
}

// Datagrams the system dropped on full receive queues, all UDP sockets of the
// machine (RcvbufErrors in /proc/net/snmp), -1 if unknown: what the loss lines
// should add up to when nothing else receives UDP meanwhile.
long long UdpRcvbufErrors() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::stoll(value);
    }
    return -1;
}

struct Options {
    std::string scenario;
    QString flood;
    QString program;
    QString scratch;
    double seconds = 0;
    std::string figures;
    bool quick = false;
};

// Runs the event loop until done() holds or the bound passes; false on timeout.
bool WaitUntil(const std::function<bool()>& done, double capSeconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(capSeconds);
    QTimer wake;  // wakes the loop even when nothing else happens
    wake.start(5);
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::unique_ptr<MainWindow> NewWindow(QString* lastError) {
    auto form = std::make_unique<MainWindow>();
    form->ErrorDialog = [lastError](const QString& title, const QString& text) {
        std::fprintf(stderr, "error dialog: %s: %s\n", qPrintable(title), qPrintable(text));
        if (lastError) *lastError = text;
    };
    form->OpenUrl = [](const QUrl&) { return false; };
    form->show();
    QCoreApplication::processEvents();
    return form;
}

// Lines that went into the log: those it holds, plus the older ones it let go,
// which its first line counts once the log is full. An empty document still
// has one (empty) block.
long LogLines(const MainWindow& form) {
    const QTextDocument* doc = Controls(form).MemoLog->document();
    if (doc->isEmpty()) return 0;
    const QString first = doc->firstBlock().text();
    bool number = false;
    const long dropped = first.mid(1, first.indexOf(QLatin1Char(' ')) - 1).toLong(&number);
    if (number && first == LogBox::DroppedNotice(dropped)) return doc->blockCount() - 1 + dropped;
    return doc->blockCount();
}

// Lines the log holds now.
long LogLinesHeld(const MainWindow& form) {
    const QTextDocument* doc = Controls(form).MemoLog->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

// A port that is free for TCP and UDP on both families at this moment.
std::uint16_t PickFreePort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (probe >= 0) close(probe);
            continue;
        }
        const std::uint16_t port = ntohs(a.sin_port);
        bool free = true;
        for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
            int s6 = socket(AF_INET6, type, 0);
            if (s6 >= 0) {
                int one = 1;
                setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
                sockaddr_in6 b{};
                b.sin6_family = AF_INET6;
                b.sin6_port = htons(port);
                free = free && bind(s6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
                close(s6);
            }
        }
        int u4 = socket(AF_INET, SOCK_DGRAM, 0);
        free = free && u4 >= 0 && bind(u4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (u4 >= 0) close(u4);
        close(probe);
        if (free) return port;
    }
    return 0;
}

// Types a free port into EditPort and clicks Connect, as a user would.
bool Connect(MainWindow& form, QString& lastError, std::uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = PickFreePort();
        if (port == 0) continue;
        lastError.clear();
        Controls(form).EditPort->setText(QString::number(port));
        Controls(form).ButtonConnectPort->click();
        QCoreApplication::processEvents();
        if (Controls(form).ButtonConnectPort->text() == QStringLiteral("Disconnect")) return true;
        // A partial start (UDP only) is undone by the next click.
        if (form.Engine().Udp().Active()) Controls(form).ButtonConnectPort->click();
    }
    std::fprintf(stderr, "cannot start the listeners: %s\n", qPrintable(lastError));
    return false;
}

// KAL_BENCH_VERBOSE=MS prints every tick later than MS (100 when it says 1).
double VerboseLateMs() {
    static const double ms = [] {
        const char* v = std::getenv("KAL_BENCH_VERBOSE");
        if (!v) return 1e9;
        const double n = std::atof(v);
        return n > 1 ? n : 100.0;
    }();
    return ms;
}

// Watches the UI thread with a 10 ms timer: worst lateness, peak RSS and the
// last time the log grew.
class Monitor {
  public:
    explicit Monitor(const MainWindow& form) : form_(form) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        Reset();
        timer_.start(10);
    }
    void Reset() {
        last_ = Clock::now();
        maxLateMs = 0;
        peakRssKiB = RssKiB();
        lines = LogLines(form_);
        lastGrowth = last_;
    }
    void Tick() {
        const auto now = Clock::now();
        const double late = Seconds(now - last_) * 1e3 - 10.0;
        maxLateMs = std::max(maxLateMs, late);
        if (late > VerboseLateMs())
            std::fprintf(
                stderr, "timer %.0f ms late at %ld log lines (monotonic %.3f s)\n", late,
                LogLines(form_),
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
        last_ = now;
        peakRssKiB = std::max(peakRssKiB, RssKiB());
        const long seen = LogLines(form_);
        if (seen != lines) {
            lines = seen;
            lastGrowth = now;
        }
    }

    double maxLateMs = 0;
    long peakRssKiB = 0;
    long lines = 0;
    Clock::time_point lastGrowth;

  private:
    const MainWindow& form_;
    QTimer timer_;
    Clock::time_point last_;
};

// One kal-flood run, its stdout parsed as it comes.
class Flood {
  public:
    explicit Flood(const QString& program) {
        process_.setProgram(program);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { Read(); });
    }
    ~Flood() { Finish(5); }

    bool Start(const QStringList& args) {
        process_.setArguments(args);
        started = Clock::now();
        process_.start();
        return process_.waitForStarted(5000);
    }
    bool Finished() const { return process_.state() == QProcess::NotRunning; }
    // Ends the hold of a TCP run: its connections close when stdin ends.
    void CloseInput() { process_.closeWriteChannel(); }
    void Finish(double capSeconds) {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!WaitUntil([this] { return Finished(); }, capSeconds)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

    // Where a TCP flood's rate starts: its first write (the connections are
    // open and the lines prepared), else the last connect.
    Clock::time_point WritingStarted() const {
        return writingAt.value_or(connectedAt.value_or(started));
    }

    Clock::time_point started;
    std::optional<Clock::time_point> connectedAt;
    std::optional<Clock::time_point> writingAt;
    long connected = -1;
    double connectSeconds = 0;
    long sent = -1;
    double sendSeconds = 0;

  private:
    void Read() {
        while (process_.canReadLine()) {
            const QList<QByteArray> f = process_.readLine().trimmed().split(' ');
            if (f.size() >= 3 && f[0] == "connected") {
                connectedAt = Clock::now();
                connected = f[1].toLong();
                connectSeconds = f[2].toDouble();
            } else if (f.size() >= 1 && f[0] == "writing") {
                writingAt = Clock::now();
            } else if (f.size() >= 3 && f[0] == "sent") {
                sent = f[1].toLong();
                sendSeconds = f[2].toDouble();
            }
        }
    }
    QProcess process_;
};

// The smallest receiver possible: one thread, one blocking recv() per datagram
// and a counter. The same flood against it shows what the machine can deliver
// at all. (The receive timeout only lets it notice the stop.)
class MinimalReceiver {
  public:
    MinimalReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        timeval wake{0, 100000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
        // The receive queue the program's listener asks for, asked for the
        // same way (past the system's cap where the process may): with a
        // smaller one a moment off the CPU on a busy machine costs this loop
        // datagrams that the program would still get.
        int queue = 8 << 20;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
        thread_ = std::thread([this] { Loop(); });
    }
    ~MinimalReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    long Count() const { return count_; }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

    std::uint16_t port = 0;

  private:
    void Loop() {
        char buffer[8192];
        while (!stop_) {
            if (recv(fd_, buffer, sizeof buffer, 0) > 0) {
                count_.fetch_add(1, std::memory_order_relaxed);
                last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            }
        }
    }
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> count_{0};
    std::atomic<Clock::rep> last_{0};
};

// The TCP counterpart: one thread polling the listening socket and every
// connection, reading what is there and counting line feeds.
class MinimalTcpReceiver {
  public:
    MinimalTcpReceiver() {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listen_, SOMAXCONN) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~MinimalTcpReceiver() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) close(listen_);
    }
    long Lines() const { return lines_; }
    Clock::time_point Last() const { return Clock::time_point(Clock::duration(last_.load())); }

    std::uint16_t port = 0;

  private:
    void Loop() {
        std::vector<pollfd> fds{{listen_, POLLIN, 0}};
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                for (int c; (c = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;)
                    fds.push_back({c, POLLIN, 0});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    lines_.fetch_add(long(std::count(buffer.data(), buffer.data() + n, '\n')),
                                     std::memory_order_relaxed);
                    last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    close(fds[i].fd);
                    fds[i] = fds.back();
                    fds.pop_back();
                    --i;
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    }
    int listen_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<long> lines_{0};
    std::atomic<Clock::rep> last_{0};
};

struct SinkResult {
    double rate = 0;      // messages (UDP) or lines (TCP) per second
    double received = 0;  // share of what was sent
    bool ok = false;
};

// The unpaced UDP flood of count datagrams against the minimal receive loop.
SinkResult UdpSink(const Options& o, long count) {
    SinkResult r;
    MinimalReceiver sink;
    Flood flood(o.flood);
    if (!sink.port || !flood.Start({"udp", "--port", QString::number(sink.port), "--count",
                                    QString::number(count), "--size", "64"}))
        return r;
    WaitUntil([&] { return flood.Finished(); }, 60);
    // The sender's report can come after its end is seen, on a loaded machine.
    WaitUntil([&] { return flood.sent >= 0; }, 2);
    WaitUntil([&] { return Seconds(Clock::now() - sink.Last()) > 0.5; }, 5);
    r.rate = sink.Count() / std::max(1e-6, Seconds(sink.Last() - flood.started));
    r.received = double(sink.Count()) / double(std::max(1L, flood.sent));
    r.ok = flood.sent > 0 && sink.Count() > 0;
    if (!r.ok)
        std::fprintf(stderr, "minimal recv loop on port %u: %ld received, sender reported %ld\n",
                     unsigned(sink.port), sink.Count(), flood.sent);
    return r;
}

// The minimal TCP loop reads 100,000 lines in a few milliseconds, too short a
// time to measure: the same connections send the same lines over and over,
// about this many in all, and the rate (lines per second) is compared.
constexpr long kTcpSinkLines = 4000000;

// conns connections writing lines each against the minimal TCP loop, opened
// as for the program's own runs.
SinkResult TcpSink(const Options& o, long conns, long lines) {
    SinkResult r;
    MinimalTcpReceiver sink;
    Flood flood(o.flood);
    const long repeat = std::max(1L, kTcpSinkLines / std::max(1L, conns * lines));
    if (!sink.port ||
        !flood.Start({"tcp", "--port", QString::number(sink.port), "--conns",
                      QString::number(conns), "--lines", QString::number(lines), "--size", "64",
                      "--connect-gap", "200", "--repeat", QString::number(repeat)}))
        return r;
    const long expected = conns * lines * repeat;
    WaitUntil(
        [&] {
            if (sink.Lines() >= expected || flood.Finished()) return true;
            return flood.sent >= 0 && Seconds(Clock::now() - sink.Last()) > 1.0;
        },
        60);
    r.rate = sink.Lines() / std::max(1e-6, Seconds(sink.Last() - flood.WritingStarted()));
    r.received = double(sink.Lines()) / double(std::max(1L, flood.sent));
    r.ok = flood.sent > 0 && sink.Lines() > 0;
    std::fprintf(stderr, "minimal tcp loop %ld x %ld x %ld: %ld lines in %.3f s\n", conns, lines,
                 repeat, sink.Lines(), Seconds(sink.Last() - flood.WritingStarted()));
    flood.Finish(20);
    return r;
}

// The command line's listen in a process of its own, as a user runs it: no
// display, standard output to a file or to /dev/null.
class ListenProcess {
  public:
    explicit ListenProcess(const QString& program) {
        process_.setProgram(program);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        process_.setProcessEnvironment(env);
    }
    ~ListenProcess() { Stop(); }

    // Starts on a free port and waits for its notice that it listens.
    bool Start(const QString& output, const QStringList& extraArgs = {}) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = PickFreePort();
            if (port == 0) continue;
            process_.setStandardOutputFile(output);
            process_.setArguments(
                QStringList{"listen", "--port", QString::number(port), "--no-broadcast"} +
                extraArgs);
            process_.start();
            if (!process_.waitForStarted(5000)) break;
            QByteArray notice;
            WaitUntil(
                [&] {
                    notice += process_.readAllStandardError();
                    return notice.contains("listening on") ||
                           process_.state() == QProcess::NotRunning;
                },
                10);
            if (process_.state() == QProcess::Running && notice.contains("listening on")) {
                baseline_ = WrittenBytes(process_.processId());
                return baseline_ >= 0;
            }
            std::fprintf(stderr, "listen did not start: %s\n", notice.constData());
            Stop();
        }
        return false;
    }
    // Bytes written since the notice (every log line goes to standard output).
    long long Written() const {
        const long long now = WrittenBytes(process_.processId());
        return now < 0 ? -1 : now - baseline_;
    }
    // SIGINT, as Ctrl+C; true when it ended by itself, by that signal.
    bool Stop() {
        if (process_.state() == QProcess::NotRunning) return false;
        ::kill(pid_t(process_.processId()), SIGINT);
        const bool ended = process_.waitForFinished(15000);
        if (!ended) {
            std::fprintf(stderr, "listen did not end on SIGINT within 15 s\n");
            process_.kill();
            process_.waitForFinished(2000);
        }
        const QByteArray rest = process_.readAllStandardError();
        if (!rest.isEmpty()) std::fprintf(stderr, "listen: %s", rest.constData());
        // A stopped listen ends by the signal it got, so that shells see the interrupt.
        return ended && process_.exitStatus() == QProcess::CrashExit &&
               process_.exitCode() == SIGINT;
    }

    std::uint16_t port = 0;

  private:
    QProcess process_;
    long long baseline_ = 0;
};

struct CliResult {
    long sent = -1;
    long messages = 0;  // logged: each is two lines on the output
    long long bytes = 0;
    double rate = 0;  // messages per second
    bool ok = false;
};

// One kal-flood run (floodArgs without the port) against a fresh listen whose
// standard output goes to output. Progress is read from the bytes it has
// written; the rate runs from the flood's start (a TCP flood's first write) to
// the last growth. Counted from the file, or, for /dev/null, as bytes divided
// by bytesPerMessage.
// With json, listen writes JSON Lines: one line per message after its
// "listening" record.
CliResult CliFlood(const Options& o, const QString& output, QStringList floodArgs,
                   double bytesPerMessage, bool json = false) {
    CliResult r;
    ListenProcess listen(o.program);
    if (!listen.Start(output, json ? QStringList{"--format", "json"} : QStringList{})) return r;
    floodArgs.insert(1, "--port");
    floodArgs.insert(2, QString::number(listen.port));
    Flood flood(o.flood);
    if (!flood.Start(floodArgs)) return r;
    long long seen = 0;
    auto lastGrowth = Clock::now();
    // Quiet is counted from the later of the last growth and the moment the
    // sender was seen done: connecting can take longer than the quiet second
    // (a SYN dropped on a full accept queue is retried after one second).
    std::optional<Clock::time_point> senderDone;
    const bool done = WaitUntil(
        [&] {
            const long long now = listen.Written();
            if (now != seen) {
                seen = now;
                lastGrowth = Clock::now();
            }
            if (!senderDone && (flood.sent >= 0 || flood.Finished())) senderDone = Clock::now();
            // Drained: the sender is done and nothing new for a second (the
            // output is written at least every 50 ms).
            return senderDone && Seconds(Clock::now() - std::max(lastGrowth, *senderDone)) > 1.0;
        },
        180);
    if (!done) std::fprintf(stderr, "listen still writing after 180 s\n");
    r.bytes = listen.Written();
    flood.Finish(20);
    const bool stopped = listen.Stop();
    r.sent = flood.sent;
    const auto from = floodArgs.front() == "tcp" ? flood.WritingStarted() : flood.started;
    if (output == QProcess::nullDevice()) {
        r.messages = bytesPerMessage > 0 ? std::lround(double(r.bytes) / bytesPerMessage) : 0;
    } else {
        r.messages = json ? std::max(0L, CountLines(output) - 1) : CountLines(output) / 2;
    }
    r.rate = r.messages / std::max(1e-6, Seconds(lastGrowth - from));
    r.ok = stopped && r.sent > 0 && r.messages > 0;
    std::fprintf(stderr, "listen > %s, %s: %ld of %ld logged, %lld bytes, %.3f s%s\n",
                 qPrintable(output), qPrintable(floodArgs.join(' ')), r.messages, r.sent, r.bytes,
                 Seconds(lastGrowth - from), stopped ? "" : ", did not stop cleanly");
    return r;
}

// The command line's listen against the floods the window gets, each next to
// the minimal receive loop on the same flood.
int RunCli(const Options& o, bench::FigureFile& out) {
    QTemporaryDir scratch((o.scratch.isEmpty() ? QDir::tempPath() : o.scratch) +
                          "/kal-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    const QString file = scratch.filePath("listen-stdout.txt");
    // Longer than the window's flood: the command line logs it all in about a
    // second, and the output is written in 50 ms steps.
    const long count = o.quick ? 20000 : 500000;
    const QString n = QString::number(count);
    int rc = 0;

    const SinkResult sink = UdpSink(o, count);
    if (sink.ok) {
        out.Add("cli_udp_sink_rate", sink.rate, "msg/s",
                "Minimal recv loop, next to the command line: datagrams per second");
    } else {
        std::fprintf(stderr, "minimal recv loop failed\n");
        rc = 1;
    }
    // The file first: its size per message counts the /dev/null run.
    const CliResult toFile = CliFlood(o, file, {"udp", "--count", n, "--size", "64"}, 0);
    const double bytesPerMessage = toFile.messages > 0 ? double(toFile.bytes) / toFile.messages : 0;
    const CliResult toNull =
        CliFlood(o, QProcess::nullDevice(), {"udp", "--count", n, "--size", "64"}, bytesPerMessage);
    struct UdpCase {
        const CliResult& r;
        const char* key;
        const char* name;
    };
    for (const UdpCase& c : {UdpCase{toNull, "cli_udp_null", "stdout to /dev/null"},
                             UdpCase{toFile, "cli_udp_file", "stdout to a file"}}) {
        const std::string k = c.key, name = c.name;
        if (!c.r.ok) {
            std::fprintf(stderr, "command line UDP flood, %s, failed\n", c.name);
            rc = 1;
            continue;
        }
        out.Add(k + "_rate", c.r.rate, "msg/s",
                "Command line, UDP unpaced, " + name + ": datagrams logged per second");
        out.Add(
            k + "_logged", double(c.r.messages) / double(c.r.sent), "ratio",
            "Command line, UDP unpaced, " + name + ": logged/sent of " + std::to_string(c.r.sent));
        if (sink.ok)
            out.Add(k + "_vs_sink", c.r.rate / sink.rate, "ratio",
                    "Command line, UDP unpaced, " + name + ": logged rate / minimal loop rate");
    }

    // JSON records cost their formatting on top; the same flood to a file.
    const CliResult json = CliFlood(o, file, {"udp", "--count", n, "--size", "64"}, 0, true);
    if (json.ok) {
        out.Add("cli_udp_json_rate", json.rate, "msg/s",
                "Command line --format json, UDP unpaced, stdout to a file: records per second");
        out.Add("cli_udp_json_logged", double(json.messages) / double(json.sent), "ratio",
                "Command line --format json, UDP unpaced: records/sent of " +
                    std::to_string(json.sent));
        if (sink.ok)
            out.Add("cli_udp_json_vs_sink", json.rate / sink.rate, "ratio",
                    "Command line --format json, UDP unpaced, stdout to a file: record rate / "
                    "minimal loop rate");
    } else {
        std::fprintf(stderr, "command line UDP flood with --format json failed\n");
        rc = 1;
    }

    const long paced = o.quick ? 20000 : 200000;
    const CliResult r50k = CliFlood(
        o, file, {"udp", "--count", QString::number(paced), "--size", "64", "--rate", "50000"}, 0);
    if (r50k.ok) {
        out.Add("cli_udp_50k_logged", double(r50k.messages) / double(r50k.sent), "ratio",
                "Command line, UDP paced 50k/s, stdout to a file: logged/sent of " +
                    std::to_string(r50k.sent));
    } else {
        std::fprintf(stderr, "command line UDP flood at 50k/s failed\n");
        rc = 1;
    }

    // TCP: 100 connections, five times the window's lines for the same reason.
    const long conns = 100, lines = o.quick ? 200 : 5000;
    const SinkResult tcpSink = TcpSink(o, conns, lines);
    if (tcpSink.ok)
        out.Add("cli_tcp_sink_rate", tcpSink.rate, "lines/s",
                "Minimal TCP read loop, next to the command line: lines per second");
    const CliResult tcp = CliFlood(o, file,
                                   {"tcp", "--conns", QString::number(conns), "--lines",
                                    QString::number(lines), "--size", "64", "--connect-gap", "200"},
                                   0);
    if (tcp.ok) {
        out.Add("cli_tcp_100_rate", tcp.rate, "lines/s",
                "Command line, TCP 100 connections, stdout to a file: lines logged per second");
        out.Add("cli_tcp_100_logged", double(tcp.messages) / double(tcp.sent), "ratio",
                "Command line, TCP 100 connections: logged/sent of " + std::to_string(tcp.sent));
        if (tcpSink.ok)
            out.Add("cli_tcp_100_vs_sink", tcp.rate / tcpSink.rate, "ratio",
                    "Command line, TCP 100 connections: logged rate / minimal TCP loop rate");
    } else {
        std::fprintf(stderr, "command line TCP flood failed\n");
        rc = 1;
    }
    return rc;
}

// An unpaced UDP flood to the window for a long time, far more lines than the
// log keeps: its memory has to level off once the oldest lines leave.
int RunLogBound(const Options& o, bench::FigureFile& out) {
    QString lastError;
    auto form = NewWindow(&lastError);
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    WaitUntil([] { return false; }, 0.5);
    const long rssStart = RssKiB();
    // Far above what the log may hold; it only keeps the machine usable when
    // the log keeps everything.
    constexpr long kRssCapKiB = 4L << 20;
    const double seconds = o.seconds > 0 ? o.seconds : (o.quick ? 5 : 120);
    Monitor monitor(*form);
    Flood flood(o.flood);
    if (!flood.Start({"udp", "--port", QString::number(port), "--size", "64", "--duration",
                      QString::number(seconds)}))
        return 1;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    // RSS and the log's lines after each quarter of the flood: the curve.
    std::vector<std::pair<long, long>> quarters;
    QTimer quarter;
    QObject::connect(&quarter, &QTimer::timeout, [&] {
        if (quarters.size() < 3) quarters.emplace_back(RssKiB(), LogLinesHeld(*form));
    });
    quarter.start(int(seconds * 250));
    bool capped = false;
    WaitUntil(
        [&] {
            capped = monitor.peakRssKiB > kRssCapKiB;
            return capped || flood.Finished();
        },
        seconds + 30);
    if (capped) std::fprintf(stderr, "RSS passed %ld MiB: flood stopped early\n", kRssCapKiB >> 10);
    flood.Finish(2);
    quarter.stop();
    const double flooded = Seconds(Clock::now() - flood.started);
    // The end is read once the window has taken in what was still waiting in
    // the socket buffer and in the log's queue: the log no longer grows.
    WaitUntil([&] { return Seconds(Clock::now() - monitor.lastGrowth) > 1.0; }, 30);
    monitor.Tick();
    const long rssEnd = RssKiB();
    const std::string secs = std::to_string(std::lround(flooded));
    const std::string head = "Log bound, UDP unpaced " + secs + " s: ";
    // Every message is two lines; lines that left the log, or never reached
    // the view, are counted in its notice.
    const long logged = LogLines(*form);
    out.Add("logbound_messages", logged / 2.0, "msg",
            head + "messages logged (lines held and counted in the notice, halved)");
    const long held = LogLinesHeld(*form);
    out.Add("logbound_lines_end", double(held), "lines", head + "lines held by MemoLog at the end");
    out.Add("logbound_turnover", double(logged) / double(std::max(1L, held)), "ratio",
            head + "lines logged / lines held at the end");
    out.Add("logbound_rss_start", rssStart / 1024.0, "MB", head + "RSS before");
    static const char* const kQuarter[] = {"1/4", "1/2", "3/4"};
    for (std::size_t i = 0; i < quarters.size(); ++i) {
        const std::string q = std::to_string(i + 1);
        out.Add("logbound_rss_q" + q, quarters[i].first / 1024.0, "MB",
                head + "RSS after " + kQuarter[i] + " of the flood");
        out.Add("logbound_lines_q" + q, double(quarters[i].second), "lines",
                head + "lines held after " + kQuarter[i] + " of the flood");
    }
    const long rssMid = quarters.size() >= 2 ? quarters[1].first : -1;
    out.Add("logbound_rss_end", rssEnd / 1024.0, "MB", head + "RSS at the end");
    out.Add("logbound_rss_peak", monitor.peakRssKiB / 1024.0, "MB", head + "peak RSS");
    if (rssMid > 0)
        out.Add("logbound_rss_growth", double(rssEnd) / double(rssMid), "ratio",
                head + "RSS at the end / half way");
    // While the flood lasts: a view that lags behind holds few lines until
    // the flood ends, and then fills up to its bound.
    if (quarters.size() >= 3 && quarters[0].first > 0)
        out.Add("logbound_rss_flood_growth", double(quarters[2].first) / double(quarters[0].first),
                "ratio", head + "RSS after 3/4 / after 1/4 of the flood");
    out.Add("logbound_late", monitor.maxLateMs, "ms", head + "worst lateness of the 10 ms timer");
    // Stopped early, the figures still show the growth; the target says the rest.
    return 0;
}

int RunIdle(const Options&, bench::FigureFile& out) {
    auto form = NewWindow(nullptr);
    // Let the first paint, fonts and the accessibility bridge settle.
    WaitUntil([] { return false; }, 1.0);
    out.Add("idle_rss_mb", RssKiB() / 1024.0, "MB", "Idle RSS of the window after start");
    return 0;
}

int RunLogLines(const Options& o, bench::FigureFile& out) {
    auto form = NewWindow(nullptr);
    form->Engine().AddPeer(QStringLiteral("127.0.0.1"));
    WaitUntil([] { return false; }, 0.5);
    const long before = RssKiB();
    const long target = o.quick ? 100000 : 1000000;
    const QString message = QStringLiteral(
        "[UDP] 127.0.0.1 -> kal-flood 000000001 klmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab");
    const QString separator(93, QLatin1Char('-'));
    const auto start = Clock::now();
    const auto cap = start + std::chrono::seconds(150);
    long written = 0;
    while (written < target && Clock::now() < cap) {
        form->AddToLog(written % 2 == 0 ? message : separator);
        if (++written % 256 == 0) QCoreApplication::processEvents();
    }
    const double elapsed = Seconds(Clock::now() - start);
    WaitUntil([] { return false; }, 0.3);
    const long after = RssKiB();
    out.Add("log_lines_written", double(LogLines(*form)), "lines",
            "Lines logged for the RSS figure below (the log holds at most 100,000)");
    out.Add("log_rss_per_line", (after - before) * 1024.0 / double(std::max(1L, written)), "B",
            "RSS per logged line");
    out.Add("log_fill_rate", written / elapsed, "lines/s", "AddToLog rate while filling the log");
    return 0;
}

struct FloodResult {
    long sent = 0;
    long logged = 0;  // messages
    double rate = 0;  // messages per second
    double lateMs = 0;
    long peakRssKiB = 0;
    // From the log file, over this flood: its lines, the datagrams the loss
    // lines reported, and the lines the view accounts for (held, or counted
    // in its notice of lines it let go).
    long fileLines = 0;
    long long lost = 0;
    long viewLines = 0;
    long long systemDrops = -1;  // RcvbufErrors meanwhile, all sockets
    bool ok = false;
};

// One UDP flood against the window, whose log goes to logFile too. Logged
// messages are counted from the file. The rate runs from the flood's start to
// the last line shown, so a backlog drained after the sender ended counts too.
FloodResult UdpFlood(const Options& o, MainWindow& form, Monitor& monitor, std::uint16_t port,
                     long count, long rate, const QString& logFile) {
    FloodResult r;
    form.ClearLogClick();
    QCoreApplication::processEvents();
    form.Engine().FlushLogFile();
    const qint64 fileStart = QFileInfo(logFile).size();
    const long long dropsBefore = UdpRcvbufErrors();
    Flood flood(o.flood);
    QStringList args{"udp",    "--port", QString::number(port), "--count", QString::number(count),
                     "--size", "64"};
    if (rate > 0) args << "--rate" << QString::number(rate);
    if (!flood.Start(args)) return r;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    const double cap = rate > 0 ? double(count) / double(rate) + 30 : 60;
    WaitUntil([&] { return flood.Finished(); }, cap);
    WaitUntil([&] { return flood.sent >= 0; }, 2);
    WaitUntil(
        [&] {
            if (!flood.Finished()) return false;
            if (flood.sent < 0 || monitor.lines / 2 >= flood.sent) return true;
            // Drained: nothing new for a second after the sender ended.
            return Seconds(Clock::now() - monitor.lastGrowth) > 1.0;
        },
        cap);
    monitor.Tick();
    const Clock::time_point lastShown = monitor.lastGrowth;
    // A loss is reported within a second of the last report: wait for it, then
    // let the view catch up with it.
    WaitUntil([] { return false; }, 1.2);
    monitor.Tick();
    form.Engine().FlushLogFile();
    const FileTally file = TallyLogFile(logFile, fileStart);
    const long long dropsAfter = UdpRcvbufErrors();
    r.sent = flood.sent;
    r.logged = file.messages;
    r.fileLines = file.lines;
    r.lost = file.lost;
    r.viewLines = monitor.lines;
    if (dropsBefore >= 0 && dropsAfter >= 0) r.systemDrops = dropsAfter - dropsBefore;
    r.rate = r.logged / std::max(1e-6, Seconds(lastShown - flood.started));
    r.lateMs = monitor.maxLateMs;
    r.peakRssKiB = monitor.peakRssKiB;
    r.ok = r.sent > 0;
    std::fprintf(stderr,
                 "udp %ld at %ld/s: sent %ld, in the file %ld (%ld lines), reported lost %lld, "
                 "system drops %lld, view %ld lines\n",
                 count, rate, r.sent, r.logged, r.fileLines, r.lost, r.systemDrops, r.viewLines);
    return r;
}

FloodResult TcpFlood(const Options& o, MainWindow& form, Monitor& monitor, std::uint16_t port,
                     long conns, long lines, double* connectSeconds) {
    FloodResult r;
    form.ClearLogClick();
    QCoreApplication::processEvents();
    const long rssBefore = RssKiB();
    Flood flood(o.flood);
    if (!flood.Start({"tcp", "--port", QString::number(port), "--conns", QString::number(conns),
                      "--lines", QString::number(lines), "--size", "64",
                      // Apart, so that the 1 s SYN retry after a full accept
                      // queue does not dominate; tcpidle measures that case.
                      "--connect-gap", "200"}))
        return r;
    // Starting the sender waits for its process on this thread: the harness,
    // not the window, so the watch starts once it runs.
    monitor.Reset();
    const long expected = conns * lines;
    WaitUntil(
        [&] {
            if (monitor.lines / 2 >= expected) return true;
            if (flood.Finished()) return true;
            // Stalled: everything written, nothing logged for three seconds.
            return flood.sent >= 0 && Seconds(Clock::now() - monitor.lastGrowth) > 3.0;
        },
        90);
    monitor.Tick();
    r.sent = flood.sent;
    r.logged = monitor.lines / 2;
    r.rate = r.logged / std::max(1e-6, Seconds(monitor.lastGrowth - flood.WritingStarted()));
    r.lateMs = monitor.maxLateMs;
    r.peakRssKiB = monitor.peakRssKiB;
    if (connectSeconds) *connectSeconds = flood.connectSeconds;
    r.ok = r.sent > 0;
    std::fprintf(stderr, "tcp %ld x %ld: rss before %ld KiB, peak %ld KiB\n", conns, lines,
                 rssBefore, r.peakRssKiB);
    flood.Finish(20);
    // The next run starts with every connection thread gone.
    WaitUntil([&] { return form.Engine().Tcp().OpenConnections() == 0; }, 20);
    return r;
}

// 1,000 idle connections in a fresh process (no thread stacks cached from
// earlier runs): RSS per connection, then the Disconnect click.
int RunTcpIdle(const Options& o, bench::FigureFile& out) {
    QString lastError;
    auto form = NewWindow(&lastError);
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    WaitUntil([] { return false; }, 0.5);
    const long before = RssKiB();
    const long threadsBefore = ProcStatus("Threads");
    const long overflowsBefore = ListenOverflows();
    const long conns = o.quick ? 200 : 1000;
    Flood flood(o.flood);
    if (!flood.Start({"tcp", "--port", QString::number(port), "--conns", QString::number(conns),
                      "--lines", "0"}))
        return 1;
    const bool open =
        WaitUntil([&] { return long(form->Engine().Tcp().OpenConnections()) >= conns; }, 90);
    WaitUntil([] { return false; }, 0.5);
    const long during = RssKiB();
    const long threads = ProcStatus("Threads") - threadsBefore;
    if (!open) {
        std::fprintf(stderr, "only %zu of %ld connections opened\n",
                     form->Engine().Tcp().OpenConnections(), conns);
        return 1;
    }
    const std::string n = std::to_string(conns);
    out.Add("tcp_connect_time", flood.connectSeconds, "s",
            "TCP: time to open " + n + " connections one after the other");
    out.Add("tcp_listen_overflows", double(ListenOverflows() - overflowsBefore), "SYNs",
            "TCP: SYNs dropped on a full accept queue meanwhile");
    out.Add("tcp_rss_per_conn", double(during - before) / double(conns), "KiB",
            "TCP: RSS per open idle connection (" + n + " open)");
    out.Add("tcp_threads_per_conn", double(threads) / double(conns), "threads",
            "TCP: threads per open connection");
    const auto t0 = Clock::now();
    Controls(*form).ButtonConnectPort->click();
    const double ms = Seconds(Clock::now() - t0) * 1e3;
    if (Controls(*form).ButtonConnectPort->text() != QStringLiteral("Connect") ||
        form->Engine().Tcp().OpenConnections() != 0) {
        std::fprintf(stderr, "Disconnect left connections open\n");
        return 1;
    }
    out.Add("disconnect_1000", ms, "ms", "Disconnect click with " + n + " idle connections open");
    flood.Finish(20);
    return 0;
}

int RunNet(const Options& o, bench::FigureFile& out, bool udp, bool tcp) {
    QTemporaryDir scratch((o.scratch.isEmpty() ? QDir::tempPath() : o.scratch) +
                          "/kal-bench-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no scratch directory: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    QString lastError;
    auto form = NewWindow(&lastError);
    // The window as a technician runs it to keep what arrives: with a log file.
    const QString logFile = scratch.filePath("window-log.txt");
    form->Guard([&] { form->Engine().OpenLogFile(logFile); });
    if (!lastError.isEmpty()) return 1;
    std::uint16_t port = 0;
    if (!Connect(*form, lastError, port)) return 1;
    Monitor monitor(*form);
    const long count = o.quick ? 20000 : 200000;

    // UDP: unpaced, then paced.
    double worstLate = 0;
    if (udp) {
        struct UdpCase {
            long rate;
            const char* key;
            const char* name;
        };
        for (const UdpCase& c :
             {UdpCase{0, "udp_unpaced", "unpaced"}, UdpCase{10000, "udp_10k", "paced 10k/s"},
              UdpCase{50000, "udp_50k", "paced 50k/s"}}) {
            FloodResult r = UdpFlood(o, *form, monitor, port, count, c.rate, logFile);
            if (!r.ok) {
                std::fprintf(stderr, "UDP flood %s failed\n", c.name);
                continue;
            }
            const std::string k = c.key, n = c.name;
            out.Add(k + "_rate", r.rate, "msg/s", "UDP " + n + ": datagrams logged per second");
            out.Add(k + "_logged", double(r.logged) / double(r.sent), "ratio",
                    "UDP " + n + ": in the log file/sent of " + std::to_string(r.sent));
            const long long missing = r.sent - r.logged - r.lost;
            out.Add(
                k + "_accounted", double(r.logged + r.lost) / double(r.sent), "ratio",
                "UDP " + n + ": (in the file " + std::to_string(r.logged) + " + reported lost " +
                    std::to_string(r.lost) + ") / sent: " +
                    (missing == 0 ? std::string("exact") : "off by " + std::to_string(missing)));
            if (r.systemDrops >= 0)
                out.Add(k + "_system_drops", double(r.systemDrops), "msg",
                        "UDP " + n + ": receive-queue drops the system counted meanwhile");
            out.Add(k + "_view_vs_file", double(r.viewLines) / double(std::max(1L, r.fileLines)),
                    "ratio",
                    "UDP " + n + ": lines the view accounts for / lines in the file (" +
                        std::to_string(r.fileLines) + ")");
            out.Add(k + "_late", r.lateMs, "ms",
                    "UDP " + n + ": worst lateness of the 10 ms timer");
            worstLate = std::max(worstLate, r.lateMs);
            if (c.rate == 0) {
                // The same flood against the minimal receive loop, side by side.
                const SinkResult sink = UdpSink(o, count);
                if (sink.ok) {
                    out.Add("udp_sink_rate", sink.rate, "msg/s",
                            "Minimal recv loop, same flood: datagrams received per second");
                    out.Add("udp_sink_received", sink.received, "ratio",
                            "Minimal recv loop: received/sent");
                    out.Add("udp_file_vs_sink",
                            double(r.logged) / double(r.sent) / std::max(1e-9, sink.received),
                            "ratio",
                            "UDP unpaced: share in the window's log file / share the minimal "
                            "recv loop caught");
                    out.Add("udp_vs_sink", r.rate / sink.rate, "ratio",
                            "UDP unpaced: our logged rate / minimal recv loop rate");
                }
            }
        }
        out.Add("udp_late_max", worstLate, "ms", "UDP: worst timer lateness over all floods");
    }
    if (!tcp) return 0;

    // TCP: many connections sending lines at once.
    struct TcpCase {
        long conns, lines;
        const char* key;
    };
    const long totalLines = o.quick ? 20000 : 100000;
    // The 100-connection case is compared with the command line's listen on
    // the same flood; both have to run for seconds, since listen's output is
    // written in 50 ms steps.
    const long linesPer100 = o.quick ? 200 : 5000;
    double tcpWorstLate = 0;
    for (const TcpCase& c : {TcpCase{1, totalLines, "tcp_1"}, TcpCase{100, linesPer100, "tcp_100"},
                             TcpCase{1000, totalLines / 1000, "tcp_1000"}}) {
        double connectSeconds = 0;
        const long before = RssKiB();
        const long overflowsBefore = ListenOverflows();
        FloodResult r = TcpFlood(o, *form, monitor, port, c.conns, c.lines, &connectSeconds);
        if (!r.ok) {
            std::fprintf(stderr, "TCP flood %s failed\n", c.key);
            continue;
        }
        const std::string k = c.key, n = std::to_string(c.conns);
        out.Add(k + "_rate", r.rate, "lines/s",
                "TCP " + n + " connections: lines logged per second");
        out.Add(k + "_logged", double(r.logged) / double(std::max(1L, r.sent)), "ratio",
                "TCP " + n + " connections: logged/sent of " + std::to_string(r.sent));
        out.Add(k + "_peak_rss", r.peakRssKiB / 1024.0, "MB",
                "TCP " + n + " connections: peak RSS");
        out.Add(k + "_late", r.lateMs, "ms", "TCP " + n + " connections: worst timer lateness");
        tcpWorstLate = std::max(tcpWorstLate, r.lateMs);
        if (c.conns == 100) {
            // The same flood against the command line's listen (standard output
            // to a file), then against the minimal TCP loop, side by side.
            const CliResult listen =
                CliFlood(o, scratch.filePath("listen-stdout.txt"),
                         {"tcp", "--conns", QString::number(c.conns), "--lines",
                          QString::number(c.lines), "--size", "64", "--connect-gap", "200"},
                         0);
            if (listen.ok) {
                out.Add("tcp_100_listen_rate", listen.rate, "lines/s",
                        "Command line listen, same 100 connections, stdout to a file: lines/s");
                out.Add("tcp_100_vs_listen", r.rate / listen.rate, "ratio",
                        "TCP 100 connections: the window's lines/s / listen's");
            } else {
                std::fprintf(stderr, "listen on the TCP flood failed\n");
            }
            const SinkResult sink = TcpSink(o, c.conns, c.lines);
            if (sink.ok) {
                out.Add("tcp_sink_rate", sink.rate, "lines/s",
                        "Minimal TCP read loop, 100 connections: lines received per second");
                out.Add("tcp_100_vs_sink", r.rate / sink.rate, "ratio",
                        "TCP 100 connections: our logged rate / minimal TCP loop rate");
            }
        }
        if (c.conns == 1000) {
            out.Add("tcp_1000_connect", connectSeconds, "s",
                    "TCP 1,000 sending: time to open the connections, 200 us apart");
            out.Add("tcp_1000_overflows", double(ListenOverflows() - overflowsBefore), "SYNs",
                    "TCP 1,000 sending: SYNs dropped on a full accept queue");
            out.Add("tcp_1000_rss_per_conn_busy", (r.peakRssKiB - before) / 1000.0, "KiB",
                    "TCP 1,000 sending: (peak - before) RSS per connection, log included");
        }
    }
    out.Add("tcp_late_max", tcpWorstLate, "ms", "TCP: worst timer lateness over all floods");
    form->Engine().FlushLogFile();
    if (!form->Engine().LogFileHealthy()) {
        std::fprintf(stderr, "the window's log file failed\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    StartWithHugePageHeap(argv);  // as the program's main does
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    RaiseOpenFileLimit();
    QApplication app(argc, argv);
    Options o;
    o.flood = QFileInfo(QCoreApplication::applicationDirPath() + "/kal-flood").filePath();
    o.program = QFileInfo(QCoreApplication::applicationDirPath() + "/../app/Kalvorant-nettest")
                    .absoluteFilePath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            o.quick = true;
        else if (a == "--flood" && i + 1 < argc)
            o.flood = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--program" && i + 1 < argc)
            o.program = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--scratch" && i + 1 < argc)
            o.scratch = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::atof(argv[++i]);
        else if (a == "--figures" && i + 1 < argc)
            o.figures = argv[++i];
        else if (o.scenario.empty())
            o.scenario = a;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    bench::FigureFile out;
    int rc = 2;
    if (o.scenario == "idle")
        rc = RunIdle(o, out);
    else if (o.scenario == "loglines")
        rc = RunLogLines(o, out);
    else if (o.scenario == "tcpidle")
        rc = RunTcpIdle(o, out);
    else if (o.scenario == "net" || o.scenario == "udp" || o.scenario == "tcp")
        rc = RunNet(o, out, o.scenario != "tcp", o.scenario != "udp");
    else if (o.scenario == "cli")
        rc = RunCli(o, out);
    else if (o.scenario == "logbound")
        rc = RunLogBound(o, out);
    else
        std::fprintf(
            stderr,
            "usage: kal-bench-e2e idle|tcpidle|loglines|net|udp|tcp|cli|logbound [--quick]\n"
            "       [--figures F] [--flood PATH] [--program PATH] [--scratch DIR] [--seconds S]\n");
    if (!out.Write(o.figures)) rc = 1;
    return rc;
}
