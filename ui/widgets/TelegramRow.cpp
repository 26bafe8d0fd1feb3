// The telegram row of the window: the Dosamatrik order telegram's fields and its Send button.
#include "ui/widgets/TelegramRow.h"

#include <QButtonGroup>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "engine/Utf16.h"
#include "ui/KeyFilters.h"
#include "ui/LineEdit.h"
#include "ui/MainWindowGeometry.h"
#include "ui/ObjectNames.h"
#include "ui/WindowFont.h"
#include "ui/widgets/ControlParts.h"

using ui_parts::Make;

// Members are initialized in the order the header declares them, so kindPanel_ must stay declared
// before request_ and ready_, which take it as their parent.
TelegramRow::TelegramRow(QWidget* parent)
    : QWidget(parent),
      orderLabel_(Make<QLabel>(this, object_names::orderLabel)),
      worksNumber_(Make<QLineEdit>(this, object_names::worksNumberEdit)),
      kindPanel_(Make<QFrame>(this, object_names::orderKindPanel)),
      request_(Make<QRadioButton>(kindPanel_, object_names::requestRadio)),
      ready_(Make<QRadioButton>(kindPanel_, object_names::readyRadio)),
      orderNumber_(Make<QLineEdit>(this, object_names::orderNumberEdit)),
      position_(Make<QLineEdit>(this, object_names::positionEdit)),
      quantity_(Make<QLineEdit>(this, object_names::quantityEdit)),
      operatorNumber_(Make<QLineEdit>(this, object_names::operatorNumberEdit)),
      send_(Make<QPushButton>(this, object_names::sendOrderButton)),
      worksNumberCaption_(Make<QLabel>(this, object_names::worksNumberCaption)),
      orderNumberCaption_(Make<QLabel>(this, object_names::orderNumberCaption)),
      positionCaption_(Make<QLabel>(this, object_names::positionCaption)),
      quantityCaption_(Make<QLabel>(this, object_names::quantityCaption)),
      operatorNumberCaption_(Make<QLabel>(this, object_names::operatorNumberCaption)) {
    setObjectName(QLatin1String(object_names::telegramRow));
    using ui_layout::kButtonLeft;
    // Places in the controls panel's coordinates; the radio buttons in their panel's.
    ui_parts::PlaceAll(
        {
            {orderLabel_, 17, 235, 99, 16},
            {worksNumber_, 131, 232, 65, 24},
            {kindPanel_, 202, 227, 81, 46},
            {orderNumber_, 294, 232, 83, 24},
            {position_, 383, 232, 42, 24},
            {quantity_, 431, 232, 50, 24},
            {operatorNumber_, 487, 232, 42, 24},
            {send_, kButtonLeft, 232, 113, 25},
            {worksNumberCaption_, 133, 256, 63, 13},
            {orderNumberCaption_, 294, 256, 80, 13},
            {positionCaption_, 383, 256, 37, 13},
            {quantityCaption_, 431, 256, 10, 13},
            {operatorNumberCaption_, 487, 256, 42, 13},
        },
        QPoint(0, ui_layout::kTelegramBand.top));
    // These two are children of kindPanel_, so their places are already relative to it and the
    // origin is zero. At 17 pixels each they fill y = 0 to 33 of the panel's 46.
    ui_parts::PlaceAll({{request_, 8, 0, 65, 17}, {ready_, 8, 17, 65, 17}}, QPoint(0, 0));
    SetTexts();
    SetUpKind();
    // One filter object serves all five fields; the row owns it as its parent.
    auto* digitsOnly = new DigitsOnlyFilter(this);
    const std::pair<QLineEdit*, engine::InputField> fields[] = {
        {worksNumber_, engine::fields::kWorksNumber},
        {orderNumber_, engine::fields::kOrderNumber},
        {position_, engine::fields::kPosition},
        {quantity_, engine::fields::kQuantity},
        {operatorNumber_, engine::fields::kOperatorNumber},
    };
    for (const auto& [edit, field] : fields) KeepFirstLineOnly(edit);
    for (const auto& [edit, field] : fields) ui_parts::SetUpField(edit, field, digitsOnly);
    ui_parts::SetUpSendButton(send_, "Sends the order telegram by UDP", "Connect first",
                              new EnterClicksFilter(this));
    ui_parts::Speak({
        {worksNumber_, "Werknummer", "Works number of the Dosamatrik telegram"},
        {request_, "Anfrage", "The telegram is a request"},
        {ready_, "Fertig", "The telegram reports ready"},
        {orderNumber_, "Auftragsnummer", "Order number of the telegram"},
        {position_, "Position", "Position of the telegram"},
        {quantity_, "Menge in ml", "Quantity of the telegram in millilitres"},
        {operatorNumber_, "Bediener", "Operator number of the telegram"},
        {send_, "Send Dosamatrik telegram", "Sends the order telegram by UDP"},
    });
    // The button's click is the only thing here that emits SendRequested. Unlike in SendRow, no
    // Enter filter on the fields emits it directly, so disabling the button also stops requests
    // from the user.
    connect(send_, &QPushButton::clicked, this, &TelegramRow::SendRequested);
}

void TelegramRow::SetTexts() {
    orderLabel_->setText(QStringLiteral("Dosamatrik UDP"));
    worksNumberCaption_->setText(QStringLiteral("Werknummer"));
    orderNumberCaption_->setText(QStringLiteral("Auftragsnummer"));
    positionCaption_->setText(QStringLiteral("Position"));
    quantityCaption_->setText(QStringLiteral("ml"));
    operatorNumberCaption_->setText(QStringLiteral("Bediener"));
    ui_parts::PlainTextLabels(this);
    orderLabel_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    orderLabel_->setFont(WindowFont(13, true));
    orderLabel_->installEventFilter(new ui_parts::HeavierBold(this));  // bold on fine screens
    for (QLabel* label : {worksNumberCaption_, orderNumberCaption_, positionCaption_,
                          quantityCaption_, operatorNumberCaption_}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setFont(WindowFont(11));
        // palette() gives read-only access, so a copy is changed and set back. Setting the role
        // without naming a colour group changes all groups, so the captions keep the same grey
        // when inactive or disabled.
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        label->setPalette(grey);
    }
}

void TelegramRow::SetUpKind() {
    kindPanel_->setFocusPolicy(Qt::NoFocus);
    kindPanel_->setFrameShape(QFrame::NoFrame);
    request_->setText(QStringLiteral("Anfrage"));
    ready_->setText(QStringLiteral("Fertig"));
    // One button is checked before the loop below, so the first focus policies are right and the
    // row starts with a valid choice. The group is exclusive by default, so a user can switch
    // between the two but not clear both.
    request_->setChecked(true);
    // An explicit group: Qt's implicit per-parent group decides tab stops by parent.
    auto* group = new QButtonGroup(kindPanel_);
    for (QRadioButton* radio : {request_, ready_}) {
        group->addButton(radio);
        // Only the selected button is a tab stop; a click still focuses.
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        // toggled fires only on a change, and request_ was checked before the connection exists,
        // so the policy is applied once by hand: request_ starts as the tab stop, ready_ takes
        // focus by click only. On a switch both buttons emit toggled and swap policies.
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
}

// Takes a fresh snapshot on each call. The texts are handed over as they stand in the fields, with
// no check here for empty ones, and request is false exactly when "Fertig" is chosen, so ready_
// need not be read.
compose::OrderFields TelegramRow::Fields() const {
    compose::OrderFields fields;
    fields.request = request_->isChecked();
    fields.worksNumber = ToU16(worksNumber_->text());
    fields.orderNumber = ToU16(orderNumber_->text());
    fields.position = ToU16(position_->text());
    fields.quantity = ToU16(quantity_->text());
    fields.operatorNumber = ToU16(operatorNumber_->text());
    return fields;
}

void TelegramRow::SetSendEnabled(bool enabled) {
    send_->setEnabled(enabled);
}

// The radio limits are in kindPanel_'s coordinates, unlike the label's. The panel stands at x =
// 202, so a right limit of 88 means 290 in the row, just short of the order number field at 294.
std::vector<Caption> TelegramRow::Captions() const {
    return {
        {orderLabel_, 4, 116, true},
        {request_, 8, 88, false},  // the panel widens with them
        {ready_, 8, 88, false},
    };
}

// Each caption starts at the x the constructor gave it and must end before the next one begins:
// 380 before 383, 428 before 431, 484 before 487. If a field is moved, its caption's limits here
// have to move too.
std::vector<Caption> TelegramRow::SmallCaptions() const {
    return {
        {worksNumberCaption_, 133, 208, false},    {orderNumberCaption_, 294, 380, false},
        {positionCaption_, 383, 428, false},       {quantityCaption_, 431, 484, false},
        {operatorNumberCaption_, 487, 580, false},
    };
}

// The order matters: the small captions get their common font size before they are sized, and the
// radio buttons are sized before the panel is measured around them. The 11 matches the font size
// set in SetTexts.
void TelegramRow::FinishCaptions() {
    FitCaptionPixelSize(SmallCaptions(), 11, 8);
    SizeCaptions(Captions());
    SizeCaptions(SmallCaptions());
    // Starting from the present width means the panel can grow but never shrink here. right() is
    // the last pixel inside a widget, hence the + 1: a radio button at x = 8 and 80 wide has
    // right() = 87 and needs a panel of 88, while one 65 wide needs 73 and leaves the 81 as it is.
    // Without this, the panel would clip a longer caption.
    int panelWidth = kindPanel_->width();
    for (QWidget* radio : {request_, ready_})
        panelWidth = qMax(panelWidth, radio->geometry().right() + 1);
    kindPanel_->resize(panelWidth, kindPanel_->height());
    // The caption's text stands on the baseline of the text in the field beside it.
    orderLabel_->move(orderLabel_->x(), worksNumber_->y() + EditTextBaseline(worksNumber_) -
                                            orderLabel_->fontMetrics().ascent());
}

// Both radio buttons are listed, though Tab stops only at the checked one because of the focus
// policies from SetUpKind. Keeping them side by side holds that stop between works number and
// order number whichever is chosen.
QList<QWidget*> TelegramRow::TabOrder() const {
    return {worksNumber_, request_,  ready_,          orderNumber_,
            position_,    quantity_, operatorNumber_, send_};
}

void TelegramRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // As in SendRow, the offset is measured from the design width, but only the button moves; the
    // fields and captions keep their places. At 30 pixels over the design width the button stands
    // at kButtonLeft + 30.
    const int dx = width() - (ui_layout::kClientWidth - 2 * ui_layout::kPanelBevel);
    send_->move(ui_layout::kButtonLeft + dx, send_->y());
}
