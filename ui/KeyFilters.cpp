// Key filters for the window's fields and buttons.
#include "ui/KeyFilters.h"

#include <QKeyEvent>
#include <QPushButton>

#include <utility>

namespace {

// Sees a watched widget's key presses before the widget does: returning true swallows the key,
// returning false passes it on. No filter keeps per-widget state, and both Enter filters share
// this test, which takes the main and the keypad Enter alike.
bool IsEnter(const QKeyEvent* key) {
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

bool DigitsOnlyFilter::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    // Arrows carry no text and Backspace a control character, so both pass; a typed "a" is
    // printable, fails the range and is swallowed.
    if (!shortcut && !text.isEmpty() && text.at(0).isPrint()) {
        for (QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
    }
    return false;
}

EnterSendsFilter::EnterSendsFilter(std::function<void()> send, QObject* parent)
    : QObject(parent), send_(std::move(send)) {}

bool EnterSendsFilter::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift is masked out, so Shift+Enter sends too; Ctrl+Enter leaves a bit set and does not.
    const bool plainEnter =
        IsEnter(key) &&
        (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
    if (plainEnter) send_();
    return false;
}

bool EnterClicksFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Shift stays in here, unlike in EnterSendsFilter, so Shift+Enter is left to the button.
    const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
    if (!IsEnter(key) || held != Qt::NoModifier) return false;
    button->click();
    return true;
}
