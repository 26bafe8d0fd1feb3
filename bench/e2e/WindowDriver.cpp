// Driving the real window headless and reading what its log shows.
#include "bench/e2e/WindowDriver.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/e2e/ProcReaders.h"
#include "tests/ui/Controls.h"
#include "ui/LogBox.h"

namespace e2e {

// Builds a real window and works it through its own controls, so a caller gets the window,
// connects it and then reads its log. Error dialogs go to stderr and into the caller's string,
// which the handler holds by pointer, so that string must outlive the window. Connect clears and
// prints the string it is given, so pass it the same one. Events are pumped by hand after showing
// and clicking.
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

long LogLines(const MainWindow& form) {
    const QTextDocument* doc = Controls(form).MemoLog->document();
    if (doc->isEmpty()) return 0;
    const QString first = doc->firstBlock().text();
    bool number = false;
    const long dropped = first.mid(1, first.indexOf(QLatin1Char(' ')) - 1).toLong(&number);
    // Rebuilding the whole notice keeps an ordinary line with a number there from passing as one.
    // The notice itself is not a logged line: 100 blocks with 250 dropped give 100 - 1 + 250 =
    // 349.
    if (number && first == LogBox::DroppedNotice(dropped)) return doc->blockCount() - 1 + dropped;
    return doc->blockCount();
}

long LogLinesHeld(const MainWindow& form) {
    const QTextDocument* doc = Controls(form).MemoLog->document();
    return doc->isEmpty() ? 0 : doc->blockCount();
}

bool Connect(MainWindow& form, QString& lastError, std::uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = PickFreePort();
        // A failed pick uses up one of the five attempts.
        if (port == 0) continue;
        lastError.clear();
        Controls(form).EditPort->setText(QString::number(port));
        Controls(form).ButtonConnectPort->click();
        QCoreApplication::processEvents();
        if (Controls(form).ButtonConnectPort->text() == QStringLiteral("Disconnect")) return true;
        // A partial start (UDP only) is undone by the next click.
        if (form.Engine().UdpActive()) Controls(form).ButtonConnectPort->click();
    }
    std::fprintf(stderr, "cannot start the listeners: %s\n", qPrintable(lastError));
    return false;
}

double VerboseLateMs() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const double ms = [] {
        const char* v = std::getenv("KAL_BENCH_VERBOSE");
        if (!v) return 1e9;
        const double n = std::atof(v);
        // Text that is no number parses as 0 and so also gives 100; 20 stays 20.
        return n > 1 ? n : 100.0;
    }();
    return ms;
}

}  // namespace e2e
