// Where the window opens: centred on the primary screen.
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
