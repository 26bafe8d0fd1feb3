// The error dialog's message box.
#pragma once

#include <QString>

#include <memory>

class QMessageBox;
class QWidget;

// The error dialog's box: error icon, one OK button, the text shown exactly as
// it is (a message may hold '<' or '&' from user input).
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* owner, const QString& title,
                                          const QString& text);
