// A visible mark around a list or text box that has the keyboard focus.
#include "ui/FocusRing.h"

#include <QEvent>
#include <QPainter>
#include <QPalette>

FocusRing::FocusRing(QWidget* target) : QWidget(target) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then does not fill the ring's area before painting, so the target stays visible inside
    // the line.
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(target->rect());
    hide();
    target->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parent()) return false;
    switch (event->type()) {
        case QEvent::FocusIn:
            setGeometry(parentWidget()->rect());
            show();
            // Other children of the target could otherwise cover the ring.
            raise();
            break;
        case QEvent::FocusOut:
            hide();
            break;
        case QEvent::Resize:
            setGeometry(parentWidget()->rect());
            break;
        default:
            break;
    }
    // False passes the event on, so the target still handles it.
    return false;
}

void FocusRing::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    // The line is 2 wide and centred on its path: at width 100 the path runs from 1 to 99 and
    // covers 0 to 100.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}
