// Where windows open: the main one centred on the primary screen, a panel beside it.
#include "ui/Placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

QRect AvailableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen this is a null rectangle, which Centre takes as a reason to leave the
    // window where it is.
    return screen ? screen->availableGeometry() : QRect();
}

// All four margins are zero while the frame is unknown; FrameWatch relies on that to tell when it
// has appeared.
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
    // The window is the parent, so a watch that never sees a frame is deleted with it.
    explicit FrameWatch(QWidget* window) : QObject(window), window_(window) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && window_->isVisible() &&
            (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
             event->type() == QEvent::Show) &&
            FrameMargins(window_) != QMargins()) {
            // Comes before Centre, whose move can send another Move event straight back into this
            // filter.
            window_->removeEventFilter(this);
            Centre(window_);
            // Deferred, because this object's own eventFilter is still running.
            deleteLater();
        }
        return false;
    }

  private:
    QWidget* window_;
};

}  // namespace

// A client of 800x600 with margins 8, 31, 8, 8 is 816x639 outside; in a 1920x1040 area at 0,0 that
// gives 552,200.
QPoint CentredFramePosition(const QRect& area, const QSize& client, const QMargins& frame) {
    const QSize outer = client.grownBy(frame);
    return {area.x() + (area.width() - outer.width()) / 2,
            area.y() + (area.height() - outer.height()) / 2};
}

QPoint BesideFramePosition(const QRect& area, const QRect& window, const QSize& size,
                           int belowRows) {
    constexpr int kGap = 8;
    // The inner max keeps the upper bound from falling below the lower, which std::clamp requires;
    // a panel taller than the area starts at its top.
    const int top = std::clamp(window.top(), area.top(),
                               std::max(area.top(), area.bottom() + 1 - size.height()));
    // QRect::right() is the last column inside, hence the + 1 below: a window ending at 899 puts
    // the panel at 908.
    if (window.right() + kGap + size.width() <= area.right())
        return {window.right() + 1 + kGap, top};
    if (window.left() - kGap - size.width() >= area.left())
        return {window.left() - kGap - size.width(), top};
    // Neither side has room: the panel is centred on the window's width, then pushed inside the
    // area.
    const int left = std::clamp(window.left() + (window.width() - size.width()) / 2, area.left(),
                                std::max(area.left(), area.right() + 1 - size.width()));
    return {left, std::clamp(belowRows, area.top(),
                             std::max(area.top(), area.bottom() + 1 - size.height()))};
}

void CentreOnScreen(QWidget* window) {
    Centre(window);
    window->installEventFilter(new FrameWatch(window));
}
