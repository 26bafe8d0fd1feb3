// The program's entry: no arguments start the window, a subcommand the command line.
#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/StartUp.h"
#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "ui/MainWindow.h"

namespace {

std::vector<QString> ArgumentsOf(int argc, char* argv[]) {
    std::vector<QString> args;
    for (int i = 1; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]));
    return args;
}

// The window takes one option of its own: --log-file PATH. Empty on a usage error.
bool WindowLogFile(const QStringList& args, QString& path) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--log-file") && i + 1 < args.size() && path.isEmpty()) {
            path = args[++i];
        } else if (arg.startsWith(QLatin1String("--log-file=")) && path.isEmpty()) {
            path = arg.mid(11);
        } else {
            std::fprintf(stderr,
                         "Kalvorant-nettest: unexpected argument \"%s\"\n"
                         "Try 'Kalvorant-nettest --help' for more information.\n",
                         arg.toLocal8Bit().constData());
            return false;
        }
        if (path.isEmpty()) {
            std::fprintf(stderr, "Kalvorant-nettest: --log-file needs a path\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    RaiseOpenFileLimit();
    if (!KeepStandardDescriptorsTaken()) return 1;
    // A subcommand runs in the terminal: no display, no platform plugin.
    const std::vector<QString> args = ArgumentsOf(argc, argv);
    if (cli::WantsCommandLine(args)) return cli::RunCommandLine(args);
    // A wrong window command line is said before the display is looked for;
    // single-dash words are the toolkit's own options, judged once it runs.
    if (std::none_of(args.begin(), args.end(), [](const QString& arg) {
            return arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"));
        })) {
        QStringList all{QString()};
        for (const QString& arg : args) all.append(arg);
        QString unused;
        if (!WindowLogFile(all, unused)) return 2;
    }

    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "Kalvorant-nettest: no display to open the window on; without one, use a "
                     "command such as 'Kalvorant-nettest listen' (see --help).\n");
        return 1;
    }
    // Only the window keeps a large text buffer; a subcommand starts once.
    TuneWindowHeap(argv);
    // Positions and sizes are pixels at 96 dpi, taken as logical pixels: on a
    // scaled desktop Qt draws the same layout at the screen's scale.
    QApplication application(argc, argv);
    // Wayland desktops find the icon through the desktop entry's name.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kalvorant.nettest"));
    QString logFile;
    if (!WindowLogFile(QApplication::arguments(), logFile)) return 2;

    MainWindow window;
    window.show();
    if (!logFile.isEmpty()) {
        // A log file that cannot be opened is said once; the window runs without it.
        window.Guard([&] { window.Engine().OpenLogFile(logFile); });
    }
    application.exec();
    return 0;
}
