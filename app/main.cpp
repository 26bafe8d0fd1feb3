#include <QApplication>

#include "ui/FrmMain.h"
#include "ui/Process.h"

int main(int argc, char* argv[]) {
    RaiseOpenFileLimit();
    // Positions and sizes are pixels at 96 dpi, taken as logical pixels: on a
    // scaled desktop Qt draws the same layout at the screen's scale.
    QApplication application(argc, argv);
    TFormMain FormMain;
    FormMain.show();
    application.exec();
    return 0;
}
