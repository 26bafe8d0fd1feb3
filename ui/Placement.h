// Where windows open: the main one centred on the primary screen, a panel beside it.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Top-left corner of a window frame (client area plus frame margins) centred
// in an area.
QPoint CentredFramePosition(const QRect& area, const QSize& client, const QMargins& frame);

// Centres the window's frame, title bar included, on the primary screen's
// available area. The frame is known only once the window is shown, so the
// window is centred again when the window system first reports it.
void CentreOnScreen(QWidget* window);

// Top-left corner of a panel's frame (size) beside the window's frame: right
// of it where the area has room, else left of it, else at belowRows (the
// top of the window's log, in global coordinates), so that it never covers
// the window's rows of controls. Kept inside the area.
QPoint BesideFramePosition(const QRect& area, const QRect& window, const QSize& size,
                           int belowRows);
