#include <QApplication>

#include "ui/FrmMain.h"
#include "ui/Process.h"

int main(int argc, char* argv[]) {
    RaiseOpenFileLimit();
    // Positions and sizes are pixels, laid out for 96 dpi and never rescaled.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    TFormMain FormMain;
    FormMain.show();
    application.exec();
    return 0;
}
