// Key filters for the window's fields and buttons: digits only, Enter sends, Enter clicks.
#pragma once

#include <QObject>

#include <functional>

// Installed on a field, refuses typed characters other than 0-9; editing keys,
// shortcuts and pasted text pass as they are. One filter serves every field.
class DigitsOnlyFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installed on a message field, a plain Enter sends the message, even while
// the Send button is disabled; the key still reaches the field. Only the
// character Enter: Ctrl+Enter and Alt+Enter type none.
class EnterSendsFilter : public QObject {
  public:
    EnterSendsFilter(std::function<void()> send, QObject* parent);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> send_;
};

// Installed on a push button, a plain Enter presses it as Space does (and
// again while it is held). One filter serves every button.
class EnterClicksFilter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
