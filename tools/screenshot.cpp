// Renders the main window headless and saves it as a PNG.
// Usage: kalvorant-screenshot <file.png> [font family]
// The family, when given, replaces Tahoma as if the Wine fonts were missing.
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "ui/MainWindow.h"
#include "ui/WindowFont.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <file.png> [font family]\n", argv[0]);
        return 2;
    }
    if (argc == 3) UseWindowFontFamily(QString::fromLocal8Bit(argv[2]));
    MainWindow form;
    form.show();
    QApplication::processEvents();
    return form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
