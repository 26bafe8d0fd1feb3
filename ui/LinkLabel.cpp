// The header band's links: the web address and the dialogs' links.
#include "ui/LinkLabel.h"

#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPalette>

#include <utility>

#include "ui/FocusRing.h"
#include "ui/WindowFont.h"

// Turns a plain label into a link by filtering its events: hovering changes the label's font and
// the application's cursor, and a left click or a key emits Clicked, leaving the opening to
// whoever is connected. The font's underline doubles as the hover state, so no separate flag is
// kept. The watcher is the label's child and is destroyed with it.
LinkLabel::LinkLabel(QLabel* label) : QObject(label), label_(label) {
    label_->installEventFilter(this);
    // Reached by Tab and opened by Enter or Space, as a button is.
    label_->setFocusPolicy(Qt::TabFocus);
    new FocusRing(label_);
}

QUrl LinkLabel::Url() const {
    return QUrl(QStringLiteral("http://") + label_->text());
}

bool LinkLabel::Hovered() const {
    return label_->font().underline();
}

void LinkLabel::SetHovered(bool hovered) {
    if (hovered) {
        // One application-wide pointer, set rather than stacked.
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(Qt::PointingHandCursor);
        else
            QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    } else {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    }
    QFont font = label_->font();
    font.setBold(hovered);
    font.setUnderline(hovered);
    label_->setFont(font);
    // Sent after setFont, so that a listener measures the new font.
    emit FontChanged();
}

bool LinkLabel::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
        // A true result keeps the label from painting itself as well.
        case QEvent::Paint:
            // Bold while hovered, and bold on fine screens too.
            return PaintHeavierBold(label_, static_cast<QPaintEvent*>(event));
        case QEvent::Enter:
            SetHovered(true);
            break;
        case QEvent::Leave:
            SetHovered(false);
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) break;
            emit Clicked();
            return true;
        }
        case QEvent::MouseButtonDblClick:
            // The release that ends a double-click is no second click.
            doubleClick_ = true;
            break;
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A double-click comes as press, release, double-click, release: the first release
            // emits Clicked, the last finds the flag set, clears it and emits nothing.
            if (std::exchange(doubleClick_, false)) break;
            // The label keeps the mouse while a button is held, so a release can land outside it;
            // that one does not count.
            if (mouse->button() == Qt::LeftButton &&
                label_->rect().contains(mouse->position().toPoint()))
                emit Clicked();
            break;
        }
        default:
            break;
    }
    return false;
}

QLabel* MakeDialogLink(QWidget* parent, const char* objectName, const QString& text,
                       const QString& toolTip, LinkLabel** watch) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(objectName));
    // Otherwise QLabel guesses the format and may render tags in the text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    QPalette blue = label->palette();
    blue.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0xcc));
    label->setPalette(blue);
    label->setToolTip(toolTip);
    label->adjustSize();
    *watch = new LinkLabel(label);
    // Bold text is wider, so the size set above would clip it while hovered.
    QObject::connect(*watch, &LinkLabel::FontChanged, label, [label] { label->adjustSize(); });
    return label;
}
