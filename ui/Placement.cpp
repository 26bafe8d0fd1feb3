// Where the window opens: centred on the primary screen.
#include "ui/Placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

namespace {

QRect AvailableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(const QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

void Centre(QWidget* window) {
    const QRect area = AvailableArea();
    if (area.isValid())
        window->move(CentredFramePosition(area, window->size(), FrameMargins(window)));
}

// Centres the window once more when its frame first shows up, then leaves.
class FrameWatch : public QObject {
  public:
    explicit FrameWatch(QWidget* window) : QObject(window), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && window_->isVisible() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::Show) &&
            FrameMargins(window_) != QMargins()) {
            window_->removeEventFilter(this);
            Centre(window_);
            deleteLater();
        }
        return false;
    }

  private:
    QWidget* window_;
};

}  // namespace

QPoint CentredFramePosition(const QRect& area, const QSize& client, const QMargins& frame) {
    const QSize outer = client.grownBy(frame);
    return {area.x() + (area.width() - outer.width()) / 2,
            area.y() + (area.height() - outer.height()) / 2};
}

void CentreOnScreen(QWidget* window) {
    Centre(window);
    window->installEventFilter(new FrameWatch(window));
}
