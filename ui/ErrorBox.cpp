// The error dialog's message box.
#include "ui/ErrorBox.h"

#include <QMessageBox>

// Builds the box with an empty text and sets the plain format first, so the message is never read
// as rich text.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* owner, const QString& title,
                                          const QString& text) {
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, QString(),
                                             QMessageBox::Ok, owner);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
}
