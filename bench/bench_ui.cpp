// AddToLog on the real window (headless): its cost as the log grows and as the
// peer list grows. Every iteration also runs the event loop once, as the UI
// thread does between two received messages, so work that the log or the list
// box defers to the next repaint is counted too.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "bench/BenchReport.h"
#include "tests/ui/Controls.h"
#include "ui/FindBar.h"
#include "ui/MainWindow.h"

namespace {

// Lines as a UDP flood writes them: the message line, then the separator.
const QString kMessage = QStringLiteral(
    "[UDP] 127.0.0.1 -> kal-flood 000000001 klmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab");
const QString kSeparator(93, QLatin1Char('-'));

// Each benchmark writes this many lines: enough for a stable mean, few enough
// that the empty log stays small next to the 100k one.
constexpr int kIterations = 5000;

std::unique_ptr<MainWindow> NewWindow() {
    auto form = std::make_unique<MainWindow>();
    form->ErrorDialog = [](const QString& title, const QString& text) {
        std::fprintf(stderr, "error dialog: %s: %s\n", qPrintable(title), qPrintable(text));
    };
    form->OpenUrl = [](const QUrl&) { return false; };
    form->show();
    QApplication::processEvents();
    return form;
}

// A log of n lines, laid out as the program writes them, loaded in one go.
void FillLog(MainWindow& form, int n) {
    if (n == 0) return;
    QString text;
    const QString stamp = QStringLiteral("12:34:56:789 - ");
    text.reserve(qsizetype(n) * 110);
    for (int i = 0; i < n; ++i) {
        if (i) text += QLatin1Char('\n');
        text += stamp;
        text += (i % 2 == 0) ? kMessage : kSeparator;
    }
    Controls(form).MemoLog->setPlainText(text);
    Controls(form).MemoLog->moveCursor(QTextCursor::End);
    // A log loaded past its bound is brought within it by the next line, as
    // the program would have kept it: that once-only cut is not timed.
    form.AddToLog(kSeparator);
    QApplication::processEvents();
}

void WriteLines(benchmark::State& state, MainWindow& form) {
    int i = 0;
    for (auto _ : state) {
        form.AddToLog((i++ % 2 == 0) ? kMessage : kSeparator);
        QApplication::processEvents();
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_AddToLog_LogLines(benchmark::State& state) {
    auto form = NewWindow();
    form->Engine().AddPeer(QStringLiteral("127.0.0.1"));
    FillLog(*form, int(state.range(0)));
    WriteLines(state, *form);
}
BENCHMARK(BM_AddToLog_LogLines)
    ->Arg(0)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

void BM_AddToLog_Peers(benchmark::State& state) {
    auto form = NewWindow();
    for (int i = 0; i < state.range(0); ++i)
        form->Engine().AddPeer(
            QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255));
    form->AddToLog(QStringLiteral("peers loaded"));
    QApplication::processEvents();
    WriteLines(state, *form);
}
BENCHMARK(BM_AddToLog_Peers)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(kIterations)
    ->Unit(benchmark::kMicrosecond);

// Resident memory of this process in MB.
double RssMb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A million distinct senders, as anyone on the LAN can fake with IPv6: the
// peer list stops at its bound, so memory and the cost per sender stay flat.
// The list box is shown anew every 1,000 senders, as a look of the window would.
void BM_DistinctSenders(benchmark::State& state) {
    auto form = NewWindow();
    double after100k = 0;
    double after1m = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1000000; ++i) {
            form->Engine().AddPeer(QStringLiteral("FD00:0:0:0:0:%1:%2:1")
                                       .arg(i >> 16, 0, 16)
                                       .arg(i & 0xFFFF, 0, 16)
                                       .toUpper());
            if (i % 1000 == 999) {
                form->AddToLog(QStringLiteral("senders %1").arg(i + 1));
                QApplication::processEvents();
            }
            if (i + 1 == 100000) after100k = RssMb();
        }
        after1m = RssMb();
    }
    state.counters["rss_100k_mb"] = after100k;
    state.counters["rss_1m_mb"] = after1m;
}
BENCHMARK(BM_DistinctSenders)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One log line that is a single word of 4 MB (no blank to break at): it must
// wrap at the box's edge inside the word, as any overlong word does, without
// holding up the UI thread. Each iteration logs it into an empty log.
void BM_AddToLog_LongWord(benchmark::State& state) {
    auto form = NewWindow();
    auto* log = form->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    const QString word(qsizetype(state.range(0)), QLatin1Char('w'));
    for (auto _ : state) {
        form->AddToLog(word);
        QApplication::processEvents();
        state.PauseTiming();
        log->clear();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddToLog_LongWord)
    ->Arg(4 << 20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Find on a full log (100k lines): a text that is not there, so the search
// walks every line. Each iteration is one whole search; the window's event
// loop runs between its slices, and the longest single turn of it is the
// longest the window was held.
void BM_Find_FullLog(benchmark::State& state) {
    auto form = NewWindow();
    FillLog(*form, 100000);
    auto* bar = form->findChild<FindBar*>(QStringLiteral("FindBar"));
    auto* text = form->findChild<QLineEdit*>(QStringLiteral("EditFind"));
    bar->Open();
    text->setText(QStringLiteral("no such text in the log"));
    double holdMs = 0;
    bool found = false;
    for (auto _ : state) {
        bar->FindNext();
        while (bar->Searching()) {
            QElapsedTimer turn;
            turn.start();
            QApplication::processEvents();
            holdMs = std::max(holdMs, turn.nsecsElapsed() / 1e6);
        }
        found = found || bar->Status() != QStringLiteral("Not found");
    }
    if (found) state.SkipWithError("found a text that is not in the log");
    state.counters["hold_max_ms"] = holdMs;
}
BENCHMARK(BM_Find_FullLog)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
// The reference for the word above, in the same run: a plain QPlainTextEdit
// of the log's size and font laying out 4 MB of ordinary words, one line that
// wraps at its blanks, the way Qt handles text it was made for.
void BM_PlainEdit_Words(benchmark::State& state) {
    auto form = NewWindow();
    const auto* log = form->findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    QPlainTextEdit plain;
    plain.setFont(log->font());
    plain.resize(log->size());
    plain.show();
    QApplication::processEvents();
    static const char* const kWords[] = {"the",  "device", "sent",   "a",    "reply",  "to",
                                         "each", "order",  "within", "one",  "second", "and",
                                         "no",   "line",   "was",    "lost", "on",     "port"};
    QString words;
    words.reserve(qsizetype(state.range(0)) + 16);
    for (std::size_t i = 0; words.size() < state.range(0); ++i) {
        words += QLatin1String(kWords[i % std::size(kWords)]);
        words += QLatin1Char(' ');
    }
    words.truncate(qsizetype(state.range(0)));
    for (auto _ : state) {
        plain.appendPlainText(words);
        QApplication::processEvents();
        state.PauseTiming();
        plain.clear();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainEdit_Words)
    ->Arg(4 << 20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return bench::RunBenchmarks(argc, argv, [](const auto& reporter, bench::FigureFile& out) {
        auto us = [&](const char* name) {
            auto it = reporter.results.find(name);
            return it == reporter.results.end() ? -1.0 : it->second.nsPerIteration / 1e3;
        };
        struct Row {
            const char* name;
            const char* key;
            const char* label;
        };
        const Row rows[] = {
            {"BM_AddToLog_LogLines/0/iterations:5000", "addtolog_log0", "AddToLog, empty log"},
            {"BM_AddToLog_LogLines/100000/iterations:5000", "addtolog_log100k",
             "AddToLog, log holding 100k lines"},
            {"BM_AddToLog_LogLines/1000000/iterations:5000", "addtolog_log1m",
             "AddToLog, after 1M lines (the log holds its bound)"},
            {"BM_AddToLog_Peers/10/iterations:5000", "addtolog_peers10", "AddToLog, 10 peers"},
            {"BM_AddToLog_Peers/1000/iterations:5000", "addtolog_peers1k", "AddToLog, 1,000 peers"},
            {"BM_AddToLog_Peers/10000/iterations:5000", "addtolog_peers10k",
             "AddToLog, 10,000 peers"},
        };
        for (const auto& row : rows)
            if (us(row.name) >= 0) out.Add(row.key, us(row.name), "us", row.label);
        const char* longWord = "BM_AddToLog_LongWord/4194304/iterations:3/real_time";
        const char* plainWords = "BM_PlainEdit_Words/4194304/iterations:3/real_time";
        if (us(longWord) >= 0)
            out.Add("addtolog_word4m", us(longWord) / 1e3, "ms", "AddToLog of one 4 MB word");
        const char* find = "BM_Find_FullLog/iterations:10/real_time";
        if (us(find) >= 0) {
            out.Add("find_full_log", us(find) / 1e3, "ms",
                    "Find on a full log (100k lines), no match: the whole search");
            out.Add("find_hold_max", reporter.results.at(find).counters.at("hold_max_ms"), "ms",
                    "Find on a full log: longest the window is held at once");
        }
        if (us(plainWords) >= 0)
            out.Add("plain_words4m", us(plainWords) / 1e3, "ms",
                    "Plain QPlainTextEdit laying out 4 MB of ordinary words");
        if (us(longWord) > 0 && us(plainWords) > 0)
            out.Add("addtolog_word4m_ratio", us(longWord) / us(plainWords), "x",
                    "AddToLog of one 4 MB word / plain QPlainTextEdit, 4 MB of words");
        // The same on the UI thread's CPU time, which other programs on a
        // loaded machine do not stretch.
        auto cpu = [&](const char* name) {
            auto it = reporter.results.find(name);
            return it == reporter.results.end() ? -1.0 : it->second.cpuNsPerIteration;
        };
        if (cpu(longWord) > 0 && cpu(plainWords) > 0)
            out.Add("addtolog_word4m_cpu_ratio", cpu(longWord) / cpu(plainWords), "x",
                    "The same ratio on the UI thread's CPU time");
        const char* senders = "BM_DistinctSenders/iterations:1/real_time";
        if (us(senders) > 0) {
            const auto& counters = reporter.results.at(senders).counters;
            out.Add("senders_1m_us", us(senders) / 1e6, "us",
                    "1M distinct senders into the peer list: time per sender");
            out.Add("senders_rss_100k", counters.at("rss_100k_mb"), "MB",
                    "RSS after 100,000 distinct senders");
            out.Add("senders_rss_1m", counters.at("rss_1m_mb"), "MB",
                    "RSS after 1,000,000 distinct senders");
            if (counters.at("rss_100k_mb") > 0)
                out.Add("senders_rss_growth", counters.at("rss_1m_mb") / counters.at("rss_100k_mb"),
                        "x", "RSS after 1M / after 100k distinct senders");
        }
        auto ratio = [&](const char* a, const char* b, const char* key, const char* label) {
            if (us(a) > 0 && us(b) > 0) out.Add(key, us(a) / us(b), "x", label);
        };
        ratio(rows[2].name, rows[0].name, "addtolog_log_ratio", "AddToLog, 1M lines / empty log");
        ratio(rows[5].name, rows[3].name, "addtolog_peers_ratio",
              "AddToLog, 10,000 peers / 10 peers");
    });
}
