// A visible mark around a list or text box that has the keyboard focus.
#pragma once

#include <QWidget>

// Drawn over the edge of its parent (a list or the log) while the parent has
// the focus: the style marks the focus of an empty list or of a text box only
// by its caret, which blinks. Takes no mouse and no focus.
class FocusRing : public QWidget {
  public:
    // Watches target and draws inside its edge.
    explicit FocusRing(QWidget* target);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
