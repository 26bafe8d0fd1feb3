// End-to-end driver: the real window, headless, listening on a free loopback
// port, with the traffic from kal-flood in a separate process.
//
//   kal-bench-e2e idle      idle RSS of the window after start
//   kal-bench-e2e loglines  RSS per logged line, up to 1M lines
//   kal-bench-e2e tcpidle   1,000 idle connections: RSS each, Disconnect time
//   kal-bench-e2e net       UDP and TCP floods, the minimal receive loop
//                           (udp or tcp: one half of it)
// Options: --flood PATH (kal-flood; default next to this program),
//          --figures FILE (append the figures there), --quick (small counts).
//
// Logged messages are counted from what the window shows: each received
// message is two lines of MemoLog (the message and the separator).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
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

#include "bench/BenchReport.h"
#include "tests/ui/Controls.h"
#include "ui/FrmMain.h"
#include "engine/Process.h"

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

struct Options {
    std::string scenario;
    QString flood;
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

std::unique_ptr<TFormMain> NewWindow(QString* lastError) {
    auto form = std::make_unique<TFormMain>();
    form->ErrorDialog = [lastError](const QString& title, const QString& text) {
        std::fprintf(stderr, "error dialog: %s: %s\n", qPrintable(title), qPrintable(text));
        if (lastError) *lastError = text;
    };
    form->OpenUrl = [](const QUrl&) { return false; };
    form->show();
    QCoreApplication::processEvents();
    return form;
}

// Lines of the log; an empty document still has one (empty) block.
long LogLines(const TFormMain& form) {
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
bool Connect(TFormMain& form, QString& lastError, std::uint16_t& port) {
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

// Watches the UI thread with a 10 ms timer: worst lateness, peak RSS and the
// last time the log grew.
class Monitor {
  public:
    explicit Monitor(const TFormMain& form) : form_(form) {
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
        if (late > 100 && std::getenv("KAL_BENCH_VERBOSE"))
            std::fprintf(stderr, "timer %.0f ms late at %ld log lines\n", late, LogLines(form_));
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
    const TFormMain& form_;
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

    Clock::time_point started;
    std::optional<Clock::time_point> connectedAt;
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
            } else if (f.size() >= 3 && f[0] == "sent") {
                sent = f[1].toLong();
                sendSeconds = f[2].toDouble();
            }
        }
    }
    QProcess process_;
};

// The smallest receiver possible: one thread, recv() and a counter. The same
// flood against it shows what the machine can deliver at all.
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
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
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
            "Lines in the log for the RSS figure below");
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
    bool ok = false;
};

// One UDP flood against the window. The rate runs from the flood's start to the
// last message logged, so a backlog drained after the sender ended counts too.
FloodResult UdpFlood(const Options& o, TFormMain& form, Monitor& monitor, std::uint16_t port,
                     long count, long rate) {
    FloodResult r;
    form.Button1Click();
    QCoreApplication::processEvents();
    monitor.Reset();
    Flood flood(o.flood);
    QStringList args{"udp",    "--port", QString::number(port), "--count", QString::number(count),
                     "--size", "64"};
    if (rate > 0) args << "--rate" << QString::number(rate);
    if (!flood.Start(args)) return r;
    const double cap = rate > 0 ? double(count) / double(rate) + 30 : 60;
    WaitUntil(
        [&] {
            if (!flood.Finished()) return false;
            if (flood.sent < 0 || monitor.lines / 2 >= flood.sent) return true;
            // Drained: nothing new for a second after the sender ended.
            return Seconds(Clock::now() - monitor.lastGrowth) > 1.0;
        },
        cap);
    monitor.Tick();
    r.sent = flood.sent;
    r.logged = monitor.lines / 2;
    r.rate = r.logged / std::max(1e-6, Seconds(monitor.lastGrowth - flood.started));
    r.lateMs = monitor.maxLateMs;
    r.peakRssKiB = monitor.peakRssKiB;
    r.ok = r.sent > 0;
    return r;
}

FloodResult TcpFlood(const Options& o, TFormMain& form, Monitor& monitor, std::uint16_t port,
                     long conns, long lines, double* connectSeconds) {
    FloodResult r;
    form.Button1Click();
    QCoreApplication::processEvents();
    const long rssBefore = RssKiB();
    monitor.Reset();
    Flood flood(o.flood);
    if (!flood.Start({"tcp", "--port", QString::number(port), "--conns", QString::number(conns),
                      "--lines", QString::number(lines), "--size", "64",
                      // Apart, so that the 1 s SYN retry after a full accept
                      // queue does not dominate; tcpidle measures that case.
                      "--connect-gap", "200"}))
        return r;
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
    const auto from = flood.connectedAt.value_or(flood.started);
    r.rate = r.logged / std::max(1e-6, Seconds(monitor.lastGrowth - from));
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
    QString lastError;
    auto form = NewWindow(&lastError);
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
            FloodResult r = UdpFlood(o, *form, monitor, port, count, c.rate);
            if (!r.ok) {
                std::fprintf(stderr, "UDP flood %s failed\n", c.name);
                continue;
            }
            const std::string k = c.key, n = c.name;
            out.Add(k + "_rate", r.rate, "msg/s", "UDP " + n + ": datagrams logged per second");
            out.Add(k + "_logged", double(r.logged) / double(r.sent), "ratio",
                    "UDP " + n + ": logged/sent of " + std::to_string(r.sent));
            out.Add(k + "_late", r.lateMs, "ms",
                    "UDP " + n + ": worst lateness of the 10 ms timer");
            worstLate = std::max(worstLate, r.lateMs);
            if (c.rate == 0) {
                // The same flood against the minimal receive loop, side by side.
                MinimalReceiver sink;
                Flood flood(o.flood);
                if (sink.port && flood.Start({"udp", "--port", QString::number(sink.port),
                                              "--count", QString::number(count), "--size", "64"})) {
                    WaitUntil([&] { return flood.Finished(); }, 60);
                    WaitUntil([&] { return Seconds(Clock::now() - sink.Last()) > 0.5; }, 5);
                    const double sinkRate =
                        sink.Count() / std::max(1e-6, Seconds(sink.Last() - flood.started));
                    out.Add("udp_sink_rate", sinkRate, "msg/s",
                            "Minimal recv loop, same flood: datagrams received per second");
                    out.Add("udp_sink_received", double(sink.Count()) / double(flood.sent), "ratio",
                            "Minimal recv loop: received/sent");
                    out.Add("udp_vs_sink", r.rate / sinkRate, "ratio",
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
    double tcpWorstLate = 0;
    for (const TcpCase& c :
         {TcpCase{1, totalLines, "tcp_1"}, TcpCase{100, totalLines / 100, "tcp_100"},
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

    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    RaiseOpenFileLimit();  // as the program's main does
    QApplication app(argc, argv);
    Options o;
    o.flood = QFileInfo(QCoreApplication::applicationDirPath() + "/kal-flood").filePath();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick")
            o.quick = true;
        else if (a == "--flood" && i + 1 < argc)
            o.flood = QString::fromLocal8Bit(argv[++i]);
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
    else
        std::fprintf(
            stderr,
            "usage: kal-bench-e2e idle|tcpidle|loglines|net|udp|tcp [--quick] [--figures F]\n");
    if (!out.Write(o.figures)) rc = 1;
    return rc;
}
