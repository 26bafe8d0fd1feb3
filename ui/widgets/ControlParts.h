// What the window's control groups share: named controls, designed places, fields, tips.
#pragma once

#include <QLatin1String>
#include <QObject>
#include <QPoint>

#include <initializer_list>

#include "engine/Fields.h"

class QLineEdit;
class QPushButton;
class QWidget;

namespace ui_parts {

template <class W>
W* Make(QWidget* parent, const char* name) {
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A control's designed place in the coordinates of the panel that holds its group.
struct Place {
    QWidget* widget;
    int x, y, w, h;
};
// Puts each control at its designed place; origin is where its group stands on that panel.
void PlaceAll(std::initializer_list<Place> places, QPoint origin);

// A field's length limit and default text; digits-only fields get the filter.
void SetUpField(QLineEdit* edit, const engine::InputField& field, QObject* digitsOnly);

// A control's name and description for screen readers.
struct Spoken {
    QWidget* widget;
    const char* name;
    const char* description;
};
void Speak(std::initializer_list<Spoken> spoken);

// Every label of group shows its text exactly as it is, never as markup.
void PlainTextLabels(QWidget* group);

// Watches bold captions: bold stays bold on fine screens (PaintHeavierBold).
class HeavierBold : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A disabled Send button: "Send", no default, Enter presses it, and its tip
// says why it is disabled or what it does, whichever holds now.
void SetUpSendButton(QPushButton* button, const char* enabledTip, const char* disabledTip,
                     QObject* enterClicks);

}  // namespace ui_parts
