// The window's layout: its controls made up and placed, and placed again on resize.
#include "ui/MainWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>
#include <utility>
#include <vector>

#include "engine/Fields.h"
#include "ui/CaptionFit.h"
#include "ui/FocusRing.h"
#include "ui/KeyFilters.h"
#include "ui/LineEdit.h"
#include "ui/LogWrap.h"
#include "ui/MainWindowGeometry.h"
#include "ui/PeerListModel.h"
#include "ui/WindowFont.h"
#include "ui/widgets/HeaderBand.h"
#include "ui/widgets/ListenPanel.h"
#include "ui/widgets/SendRow.h"

using namespace ui_layout;

// The controls at their designed places, with their captions, defaults, fonts
// and tab order; and how they follow the window's size.

void MainWindow::BuildControls() {
    setWindowTitle(QStringLiteral("Kalvorant UDP - TCP/IP - Network Test Tool"));
    QIcon icon;
    for (int size : {16, 32, 48, 128, 256})
        icon.addFile(QStringLiteral(":/kalvorant/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(WindowFont(13));

    clientPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    clientPanel->setLineWidth(kPanelBevel);
    controlsPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    controlsPanel->setLineWidth(kPanelBevel);

    logEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    WrapLongWordsInLinearTime(logEdit);
    logEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logEdit->setReadOnly(false);
    // A log of a million lines must not also carry a million undo steps.
    logEdit->setUndoRedoEnabled(false);
    logEdit->setTabChangesFocus(true);  // Tab moves on, as in every other field
    logEdit->setPlainText(QStringLiteral("MemoLog"));

    struct Row {
        QWidget* widget;
        int x, y, w, h;
    };
    const Row rows[] = {
        {orderLabel, 17, 235, 99, 16},
        {worksNumberEdit, 131, 232, 65, 24},
        {orderKindPanel, 202, 227, 81, 46},
        {requestRadio, 8, 0, 65, 17},
        {readyRadio, 8, 17, 65, 17},
        {orderNumberEdit, 294, 232, 83, 24},
        {positionEdit, 383, 232, 42, 24},
        {quantityEdit, 431, 232, 50, 24},
        {operatorNumberEdit, 487, 232, 42, 24},
        {sendOrderButton, kButtonLeft, 232, 113, 25},
        {worksNumberCaption, 133, 256, 63, 13},
        {orderNumberCaption, 294, 256, 80, 13},
        {positionCaption, 383, 256, 37, 13},
        {quantityCaption, 431, 256, 10, 13},
        {operatorNumberCaption, 487, 256, 42, 13},
        {clearLogButton, kButtonLeft, 281, 113, 25},
        {sendStatusLabel, 131, 285, kMessageWidth, 17},
    };
    for (const Row& row : rows) row.widget->setGeometry(row.x, row.y, row.w, row.h);

    orderLabel->setText(QStringLiteral("Dosamatrik UDP"));
    worksNumberCaption->setText(QStringLiteral("Werknummer"));
    orderNumberCaption->setText(QStringLiteral("Auftragsnummer"));
    positionCaption->setText(QStringLiteral("Position"));
    quantityCaption->setText(QStringLiteral("ml"));
    operatorNumberCaption->setText(QStringLiteral("Bediener"));
    sendStatusLabel->hide();
    // Texts show exactly as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    for (QLabel* label : {worksNumberCaption, orderNumberCaption, positionCaption, quantityCaption,
                          operatorNumberCaption})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* label : {orderLabel}) label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    for (QLabel* label : {orderLabel}) {
        label->setFont(WindowFont(13, true));
        label->installEventFilter(this);  // bold on fine screens (PaintHeavierBold)
    }
    for (QLabel* label : {worksNumberCaption, orderNumberCaption, positionCaption, quantityCaption,
                          operatorNumberCaption}) {
        label->setFont(WindowFont(11));
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        label->setPalette(grey);
    }
    struct EditRow {
        QLineEdit* edit;
        engine::InputField field;
    };
    const EditRow edits[] = {
        {worksNumberEdit, engine::fields::kWorksNumber},
        {orderNumberEdit, engine::fields::kOrderNumber},
        {positionEdit, engine::fields::kPosition},
        {quantityEdit, engine::fields::kQuantity},
        {operatorNumberEdit, engine::fields::kOperatorNumber},
    };
    // Pasted or dropped text keeps its first line only, as in a one-line box.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) KeepFirstLineOnly(edit);
    auto* digitsOnly = new DigitsOnlyFilter(this);
    for (const EditRow& row : edits) {
        // A line edit holds 32767 characters unless told otherwise; the
        // unlimited fields must keep whatever is typed or pasted.
        row.edit->setMaxLength(row.field.maxLength > 0 ? row.field.maxLength
                                                       : std::numeric_limits<int>::max());
        row.edit->setText(QString::fromUtf8(row.field.defaultText));
        row.edit->setCursorPosition(0);
        if (row.field.digitsOnly) row.edit->installEventFilter(digitsOnly);
    }

    for (QPushButton* send : {sendOrderButton}) {
        send->setText(QStringLiteral("Send"));
        send->setEnabled(false);
    }
    clearLogButton->setText(QStringLiteral("Clear log"));
    // No default button: Enter in a field presses nothing. Enter on a focused
    // button presses it.
    auto* enterClicks = new EnterClicksFilter(this);
    for (QPushButton* button : {sendOrderButton, clearLogButton}) {
        button->setAutoDefault(false);
        button->installEventFilter(enterClicks);
    }

    requestRadio->setText(QStringLiteral("Anfrage"));
    readyRadio->setText(QStringLiteral("Fertig"));
    requestRadio->setChecked(true);
    // Explicit groups: Qt's implicit per-parent groups also take in the buttons of
    // child panels when they decide which button is a tab stop.
    for (const QList<QRadioButton*>& members : {QList<QRadioButton*>{requestRadio, readyRadio}}) {
        auto* group = new QButtonGroup(members.first()->parentWidget());
        for (QRadioButton* radio : members) group->addButton(radio);
    }
    // In each radio group only the selected button is a tab stop; a click still focuses.
    for (QRadioButton* radio : {requestRadio, readyRadio}) {
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
    // The Send buttons say why they are disabled; eventFilter swaps the text
    // when they are enabled or disabled.
    const struct {
        QPushButton* button;
        const char* enabled;
        const char* disabled;
    } sendTips[] = {
        {sendOrderButton, "Sends the order telegram by UDP", "Connect first"},
    };
    for (const auto& tip : sendTips) {
        tip.button->setProperty("tipEnabled", QString::fromUtf8(tip.enabled));
        tip.button->setProperty("tipDisabled", QString::fromUtf8(tip.disabled));
        tip.button->setToolTip(
            QString::fromUtf8(tip.button->isEnabled() ? tip.enabled : tip.disabled));
        tip.button->installEventFilter(this);
    }

    // What a screen reader says of each control: its name, where the caption
    // beside it does not say all (three buttons are all "Send"), and what it does.
    const struct {
        QWidget* widget;
        const char* name;
        const char* description;
    } spoken[] = {
        {worksNumberEdit, "Werknummer", "Works number of the Dosamatrik telegram"},
        {requestRadio, "Anfrage", "The telegram is a request"},
        {readyRadio, "Fertig", "The telegram reports ready"},
        {orderNumberEdit, "Auftragsnummer", "Order number of the telegram"},
        {positionEdit, "Position", "Position of the telegram"},
        {quantityEdit, "Menge in ml", "Quantity of the telegram in millilitres"},
        {operatorNumberEdit, "Bediener", "Operator number of the telegram"},
        {sendOrderButton, "Send Dosamatrik telegram", "Sends the order telegram by UDP"},
        {clearLogButton, "Clear log", "Empties the log"},
        {logEdit, "Log", "What was sent and received; the context menu has more"},
        {sendStatusLabel, "Send status", "Sends that are still waiting"},
    };
    for (const auto& each : spoken) {
        each.widget->setAccessibleName(QString::fromUtf8(each.name));
        each.widget->setAccessibleDescription(QString::fromUtf8(each.description));
    }

    // The focus shows on the list and the log as on every other control.
    new FocusRing(logEdit);

    for (QFrame* panel : {clientPanel, controlsPanel, orderKindPanel})
        panel->setFocusPolicy(Qt::NoFocus);
    // Tab follows the layout: top to bottom, each row left to right.
    QList<QWidget*> tabOrder = listen_->TabOrder() + udp_->TabOrder() + tcp_->TabOrder();
    tabOrder += {
        worksNumberEdit, requestRadio,       readyRadio,      orderNumberEdit, positionEdit,
        quantityEdit,    operatorNumberEdit, sendOrderButton, clearLogButton,  logEdit,
    };
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The designed sizes fit Tahoma. A replacement face may be wider or taller:
    // the captions' pixel size then comes down until every text fits its place,
    // and each caption grows to its text, the column left of the fields to the
    // left so that it keeps its right edge.
    const std::vector<Caption> captions = {
        {orderLabel, 4, 116, true},
        {requestRadio, 8, 88, false},  // the panel widens with them
        {readyRadio, 8, 88, false},
    };
    // Placed by the header, right-aligned at their right edge.
    const std::vector<Caption> header = header_->Captions();
    const std::vector<Caption> small = {
        {worksNumberCaption, 133, 208, false},    {orderNumberCaption, 294, 380, false},
        {positionCaption, 383, 428, false},       {quantityCaption, 431, 484, false},
        {operatorNumberCaption, 487, 580, false},
    };
    std::vector<Caption> regular = captions;
    const std::vector<Caption> listen = listen_->Captions();
    regular.insert(regular.end(), listen.begin(), listen.end());
    for (const SendRow* row : {udp_, tcp_}) {
        const std::vector<Caption> own = row->Captions();
        regular.insert(regular.end(), own.begin(), own.end());
    }
    regular.insert(regular.end(), header.begin(), header.end());
    const int pixelSize = FitCaptionPixelSize(regular, 13, 9);
    FitCaptionPixelSize(small, 11, 8);
    setFont(WindowFont(pixelSize));
    header_->FinishFonts();
    SizeCaptions(captions);
    listen_->FinishCaptions();
    udp_->FinishCaptions();
    tcp_->FinishCaptions();
    SizeCaptions(small);
    int panelWidth = orderKindPanel->width();
    for (QWidget* radio : {requestRadio, readyRadio})
        panelWidth = qMax(panelWidth, radio->geometry().right() + 1);
    orderKindPanel->resize(panelWidth, orderKindPanel->height());
    // Each caption's text stands on the baseline of the text in the field beside it.
    for (const auto& [label, edit] : {std::pair<QLabel*, QLineEdit*>{orderLabel, worksNumberEdit}})
        label->move(label->x(), edit->y() + EditTextBaseline(edit) - label->fontMetrics().ascent());
}

// ---- Layout ---------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void MainWindow::LayOut() {
    const int w = width();
    const int h = height();
    const int dx = w - kClientWidth;
    header_->setGeometry(0, 0, w, kHeadingHeight);

    clientPanel->setGeometry(0, kHeadingHeight, w, h - kHeadingHeight);
    const int inner = w - 2 * kPanelBevel;
    controlsPanel->setGeometry(kPanelBevel, kPanelBevel, inner, kMainHeight);
    const std::pair<QWidget*, Band> bands[] = {
        {listen_, kListenBand}, {udp_, kUdpBand}, {tcp_, kTcpBand}};
    for (const auto& [part, band] : bands) part->setGeometry(0, band.top, inner, band.height);
    logEdit->setGeometry(kPanelBevel, kPanelBevel + kMainHeight, inner,
                         h - kHeadingHeight - kMainHeight - 2 * kPanelBevel);

    sendStatusLabel->resize(kMessageWidth + dx, sendStatusLabel->height());
    for (QPushButton* button : {sendOrderButton, clearLogButton})
        button->move(kButtonLeft + dx, button->y());
}
