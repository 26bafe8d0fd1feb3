// A send row of the window: caption, message field and Send button, for UDP or TCP.
#include "ui/widgets/SendRow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/KeyFilters.h"
#include "ui/LineEdit.h"
#include "ui/MainWindowGeometry.h"
#include "ui/ObjectNames.h"
#include "ui/WindowFont.h"
#include "ui/widgets/ControlParts.h"

using ui_parts::Make;

namespace {

// What tells the two rows apart; places in the controls panel's coordinates.
struct RowLook {
    const char* row;
    const char* labelName;
    const char* editName;
    const char* buttonName;
    const char* caption;
    // Both captions end at x = 116 (91 + 25 for UDP, 72 + 44 for TCP), the same right limit that
    // Captions() passes on, so a new label position has to agree with it.
    int labelX, labelY, labelWidth;
    ui_layout::Band band;
    int fieldY;
    engine::InputField field;
    const char* enabledTip;
    // The widget pointers stay null because these tables exist before any row does; the
    // constructor takes only the name and description from here and pairs them with its own
    // widgets.
    ui_parts::Spoken message, send;  // widgets filled in by the row
};

const RowLook kUdp{
    object_names::udpRow,
    object_names::udpLabel,
    object_names::udpMessageEdit,
    object_names::sendUdpButton,
    "UDP",
    91,
    155,
    25,
    ui_layout::kUdpBand,
    152,
    engine::fields::kUdpMessage,
    "Sends the message by UDP (Enter in the message field does the same)",
    {nullptr, "UDP message", "Text sent by UDP; Enter sends it"},
    {nullptr, "Send UDP message", "Sends the UDP message"},
};

const RowLook kTcp{
    object_names::tcpRow,
    object_names::tcpLabel,
    object_names::tcpMessageEdit,
    object_names::sendTcpButton,
    "TCP/IP",
    72,
    192,
    44,
    ui_layout::kTcpBand,
    189,
    engine::fields::kTcpMessage,
    "Sends the message by TCP (Enter in the message field does the same)",
    {nullptr, "TCP/IP message", "Line sent by TCP; Enter sends it"},
    {nullptr, "Send TCP/IP message", "Sends the line by TCP and logs what the receiver answers"},
};

// Any kind other than Udp gets the TCP look. The reference is to a constant at namespace scope, so
// it stays valid for as long as a row needs it, and the initializer list can call this before the
// constructor body runs.
const RowLook& LookOf(SendRow::Kind kind) {
    return kind == SendRow::Kind::Udp ? kUdp : kTcp;
}

}  // namespace

SendRow::SendRow(Kind kind, QWidget* parent)
    : QWidget(parent),
      label_(Make<QLabel>(this, LookOf(kind).labelName)),
      message_(Make<QLineEdit>(this, LookOf(kind).editName)),
      send_(Make<QPushButton>(this, LookOf(kind).buttonName)) {
    const RowLook& look = LookOf(kind);
    setObjectName(QLatin1String(look.row));
    using ui_layout::kButtonLeft, ui_layout::kMessageWidth;
    ui_parts::PlaceAll(
        {
            {label_, look.labelX, look.labelY, look.labelWidth, 16},
            {message_, 131, look.fieldY, kMessageWidth, 24},
            {send_, kButtonLeft, look.fieldY, 113, 25},
        },
        QPoint(0, look.band.top));
    label_->setText(QString::fromUtf8(look.caption));
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label_->setFont(WindowFont(13, true));
    // Installing a filter does not pass on ownership, so the row is made its parent and deletes
    // it.
    label_->installEventFilter(new ui_parts::HeavierBold(this));  // bold on fine screens
    KeepFirstLineOnly(message_);
    ui_parts::SetUpField(message_, look.field, nullptr);
    ui_parts::SetUpSendButton(send_, look.enabledTip,
                              "Connect first; Enter in the message field sends anyway",
                              new EnterClicksFilter(this));
    ui_parts::Speak({{message_, look.message.name, look.message.description},
                     {send_, look.send.name, look.send.description}});
    // Two paths lead to SendRequested: this one through the button, which a user can't click while
    // it is disabled, and the Enter filter below, which emits the signal directly and so works in
    // either state.
    connect(send_, &QPushButton::clicked, this, &SendRow::SendRequested);
    message_->installEventFilter(new EnterSendsFilter([this] { emit SendRequested(); }, this));
}

QString SendRow::Text() const {
    return message_->text();
}

// This gates the button alone. Whoever receives SendRequested must still expect it while sending
// is disabled, because Enter in the field emits it regardless.
void SendRow::SetSendEnabled(bool enabled) {
    send_->setEnabled(enabled);
}

std::vector<Caption> SendRow::Captions() const {
    return {{label_, 4, 116, true}};
}

// Sizing comes first because the move reads the label's final font. With a field at y = 10, a text
// baseline 17 below its top and an ascent of 13, the label goes to y = 14, replacing the y from
// the constructor.
void SendRow::FinishCaptions() {
    SizeCaptions(Captions());
    // The caption's text stands on the baseline of the text in the field.
    label_->move(label_->x(),
                 message_->y() + EditTextBaseline(message_) - label_->fontMetrics().ascent());
}

QList<QWidget*> SendRow::TabOrder() const {
    return {message_, send_};
}

void SendRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // dx is the width beyond the design width, and both places are worked out from the design
    // constants rather than the current geometry, so repeated resizes don't add up. A row 40
    // pixels wider gets a field 40 wider and a button 40 further right, which leaves the gap
    // between them unchanged.
    const int dx = width() - (ui_layout::kClientWidth - 2 * ui_layout::kPanelBevel);
    message_->resize(ui_layout::kMessageWidth + dx, message_->height());
    send_->move(ui_layout::kButtonLeft + dx, send_->y());
}
