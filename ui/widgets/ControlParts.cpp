// What the window's control groups share: named controls, designed places, fields, tips.
#include "ui/widgets/ControlParts.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPushButton>
#include <QVariant>

#include <limits>

#include "ui/WindowFont.h"

namespace ui_parts {

namespace {

// Swaps a Send button's tip as it is enabled or disabled.
class SendTips : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::EnabledChange) return false;
        auto* widget = static_cast<QWidget*>(watched);
        const QVariant tip = widget->property(widget->isEnabled() ? "tipEnabled" : "tipDisabled");
        if (tip.isValid()) widget->setToolTip(tip.toString());
        return false;
    }
};

}  // namespace

void PlaceAll(std::initializer_list<Place> places, QPoint origin) {
    for (const Place& place : places)
        place.widget->setGeometry(place.x - origin.x(), place.y - origin.y(), place.w, place.h);
}

void SetUpField(QLineEdit* edit, const engine::InputField& field, QObject* digitsOnly) {
    // A line edit holds 32767 characters unless told otherwise; the
    // unlimited fields must keep whatever is typed or pasted.
    edit->setMaxLength(field.maxLength > 0 ? field.maxLength : std::numeric_limits<int>::max());
    edit->setText(QString::fromUtf8(field.defaultText));
    edit->setCursorPosition(0);
    if (field.digitsOnly) edit->installEventFilter(digitsOnly);
}

void Speak(std::initializer_list<Spoken> spoken) {
    for (const Spoken& each : spoken) {
        each.widget->setAccessibleName(QString::fromUtf8(each.name));
        each.widget->setAccessibleDescription(QString::fromUtf8(each.description));
    }
}

void PlainTextLabels(QWidget* group) {
    for (QLabel* label : group->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
}

bool HeavierBold::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Paint) return false;
    auto* label = qobject_cast<QLabel*>(watched);
    return label && PaintHeavierBold(label, static_cast<QPaintEvent*>(event));
}

void SetUpSendButton(QPushButton* button, const char* enabledTip, const char* disabledTip,
                     QObject* enterClicks) {
    button->setText(QStringLiteral("Send"));
    button->setEnabled(false);
    // No default button: Enter in a field presses nothing.
    button->setAutoDefault(false);
    button->installEventFilter(enterClicks);
    button->setProperty("tipEnabled", QString::fromUtf8(enabledTip));
    button->setProperty("tipDisabled", QString::fromUtf8(disabledTip));
    button->setToolTip(QString::fromUtf8(disabledTip));
    button->installEventFilter(new SendTips(button));
}

}  // namespace ui_parts
