#include <QApplication>

#include "ui/FrmMain.h"
#include "ui/Process.h"

int main(int argc, char* argv[]) {
    RaiseOpenFileLimit();
    QApplication application(argc, argv);
    TFormMain FormMain;
    FormMain.show();
    application.exec();
    return 0;
}
