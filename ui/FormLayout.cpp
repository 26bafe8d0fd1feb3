/*
 * Gives the controls of TFormMain, which the constructor has already made, their captions, default
 * values, fonts, tool tips and tab order, and fits them to the window's size. BuildControls starts
 * from a table of designed rectangles, then lowers the caption font until the texts fit and lines
 * captions up with their fields, so steps that set fonts must stay ahead of steps that measure
 * text. It also makes the window the event filter of controls whose keys, mouse or painting it
 * handles, and sets the digitsOnly property the filter reads. Later, resizeEvent calls LayOut,
 * which works from the designed constants plus the extra width.
 */
#include "ui/FrmMain.h"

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

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "compose/OrderTelegram.h"
#include "engine/Fields.h"
#include "engine/Utf16.h"
#include "ui/CaptionFit.h"
#include "ui/ErrorBox.h"
#include "ui/FormGeometry.h"
#include "ui/LineEdit.h"
#include "ui/LogWrap.h"
#include "ui/PeerListModel.h"
#include "ui/Placement.h"
#include "ui/WindowFont.h"

using namespace ui_layout;

// The controls at their designed places, with their captions, defaults, fonts
// and tab order; and how they follow the window's size.

void TFormMain::BuildControls() {
    setWindowTitle(QStringLiteral("Kalvorant UDP - TCP/IP - Network Test Tool"));
    QIcon icon;
    for (int size : {16, 32, 48, 128, 256})
        icon.addFile(QStringLiteral(":/kalvorant/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    // A starting size only: children without a font of their own inherit the window's font, and it
    // is set again below once the fitted pixel size is known.
    setFont(WindowFont(13));

    PanelHeading->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PanelHeading->setLineWidth(kPanelBevel);
    // A child widget normally leaves its background to its parent; without this the white Window
    // colour set below would not show.
    PanelHeading->setAutoFillBackground(true);
    QPalette white = PanelHeading->palette();
    white.setColor(QPalette::Window, Qt::white);
    PanelHeading->setPalette(white);

    Label2->setFont(WindowFont(13, true));
    // The filter sees the label's paint events, which eventFilter passes to PaintHeavierBold.
    Label2->installEventFilter(this);
    Label2->setText(QStringLiteral("Kalvorant GmbH"));
    Label8->setText(QStringLiteral("Am Messpunkt 7"));
    Label9->setText(QStringLiteral("99999 Musterstadt"));
    LabelLink->setText(QStringLiteral("www.kalvorant.example"));
    for (QLabel* label : {Label2, Label8, Label9, LabelLink})
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    imgLogo->setPixmap(QPixmap(QStringLiteral(":/kalvorant/logo.png")));
    imgLogo->setFixedSize(300, 64);

    PanelClient->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelClient->setLineWidth(kPanelBevel);
    PanelMain->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PanelMain->setLineWidth(kPanelBevel);

    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    WrapLongWordsInLinearTime(MemoLog);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    MemoLog->setReadOnly(false);
    // A log of a million lines must not also carry a million undo steps.
    MemoLog->setUndoRedoEnabled(false);
    MemoLog->setTabChangesFocus(true);  // Tab moves on, as in every other field
    // Only a placeholder, since FormCreate clears the log before the window is used.
    MemoLog->setPlainText(QStringLiteral("MemoLog"));

    struct Row {
        QWidget* widget;
        int x, y, w, h;
    };
    // Positions are relative to each control's parent, so RadioButtonRequest at 8, 0 lies inside
    // PanelDosamatrik, not at the top of PanelMain. The captions left of the fields share the
    // right edge 116: 88 + 28 for Label1, 31 + 85 for Label6, 17 + 99 for Label4. Widths and left
    // edges built from the k constants are the ones LayOut recomputes when the window grows, so
    // both places must use the same constants.
    const Row rows[] = {
        {Label1, 88, 24, 28, 16},
        {EditPort, 131, 21, 65, 24},
        {ButtonConnectPort, 211, 21, 113, 25},
        {ListBoxAdresses, 355, 21, 217, 100},
        {RadioButton1, 583, 25, 113, 17},
        {rbCRC16, 583, 48, 113, 17},
        {rbCRC32, 583, 71, 113, 17},
        {Label7, 131, 62, 49, 16},
        {Label6, 31, 87, 85, 16},
        {EditIpAddress, 131, 84, 129, 24},
        {cbBroadcast, 131, 129, 177, 17},
        {Label3, 91, 155, 25, 16},
        {EditMessageUdp, 131, 152, kMessageWidth, 24},
        {ButtonSendUdp, kButtonLeft, 152, 113, 25},
        {Label5, 72, 192, 44, 16},
        {EditMessageTcpIp, 131, 189, kMessageWidth, 24},
        {ButtonSendTcpIp, kButtonLeft, 189, 113, 25},
        {Label4, 17, 235, 99, 16},
        {EditWerknummer, 131, 232, 65, 24},
        {PanelDosamatrik, 202, 227, 81, 46},
        {RadioButtonRequest, 8, 0, 65, 17},
        {RadioButtonReady, 8, 17, 65, 17},
        {EditOrdernumber, 294, 232, 83, 24},
        {EditPosition, 383, 232, 42, 24},
        {EditMenge, 431, 232, 50, 24},
        {EditUsernumber, 487, 232, 42, 24},
        {ButtonDosamatrik, kButtonLeft, 232, 113, 25},
        {Label10, 133, 256, 63, 13},
        {Label11, 294, 256, 80, 13},
        {Label12, 383, 256, 37, 13},
        {Label13, 431, 256, 10, 13},
        {Label14, 487, 256, 42, 13},
        {Button1, kButtonLeft, 281, 113, 25},
    };
    for (const Row& row : rows) row.widget->setGeometry(row.x, row.y, row.w, row.h);

    Label1->setText(QStringLiteral("Port"));
    Label7->setText(QStringLiteral("Receiver"));
    Label6->setText(QStringLiteral("IPv4 address"));
    Label3->setText(QStringLiteral("UDP"));
    Label5->setText(QStringLiteral("TCP/IP"));
    Label4->setText(QStringLiteral("Dosamatrik UDP"));
    Label10->setText(QStringLiteral("Werknummer"));
    Label11->setText(QStringLiteral("Auftragsnummer"));
    Label12->setText(QStringLiteral("Position"));
    Label13->setText(QStringLiteral("ml"));
    Label14->setText(QStringLiteral("Bediener"));
    // Texts show exactly as they are, never as markup.
    for (QLabel* label : findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    for (QLabel* label : {Label7, Label10, Label11, Label12, Label13, Label14})
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* label : {Label1, Label6, Label3, Label5, Label4})
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    for (QLabel* label : {Label1, Label6, Label3, Label5, Label4}) {
        label->setFont(WindowFont(13, true));
        label->installEventFilter(this);  // bold on fine screens (PaintHeavierBold)
    }
    for (QLabel* label : {Label10, Label11, Label12, Label13, Label14}) {
        label->setFont(WindowFont(11));
        // A changed copy of the label's palette: only the text colour differs, the other roles
        // stay as they were.
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        label->setPalette(grey);
    }
    struct EditRow {
        QLineEdit* edit;
        engine::FieldSpec spec;
    };
    // Default text, length limit and digit rule come from the engine's field specifications, so a
    // change to a field's rules belongs there and not in this table.
    const EditRow edits[] = {
        {EditPort, engine::fields::kPort},
        {EditIpAddress, engine::fields::kHost},
        {EditMessageUdp, engine::fields::kUdpMessage},
        {EditMessageTcpIp, engine::fields::kTcpMessage},
        {EditWerknummer, engine::fields::kWorksNumber},
        {EditOrdernumber, engine::fields::kOrderNumber},
        {EditPosition, engine::fields::kPosition},
        {EditMenge, engine::fields::kQuantity},
        {EditUsernumber, engine::fields::kOperatorNumber},
    };
    // Pasted or dropped text keeps its first line only, as in a one-line box.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) KeepFirstLineOnly(edit);
    for (const EditRow& row : edits) {
        // A line edit holds 32767 characters unless told otherwise; the
        // unlimited fields must keep whatever is typed or pasted.
        row.edit->setMaxLength(row.spec.maxLength > 0 ? row.spec.maxLength
                                                      : std::numeric_limits<int>::max());
        // Set after the length limit, because a line edit cuts its text to the limit in force.
        row.edit->setText(QString::fromUtf8(row.spec.defaultText));
        // setText leaves the caret at the end; moving it to 0 shows the beginning of a text longer
        // than its field.
        row.edit->setCursorPosition(0);
        if (row.spec.digitsOnly) {
            // eventFilter reads this property on each key press, so it needs both the property and
            // the filter installed below. The rule covers typing only: text set in code or pasted
            // is not held to digits here.
            row.edit->setProperty("digitsOnly", true);
            row.edit->installEventFilter(this);
        }
    }
    // Enter in a message field sends its text by way of eventFilter; without the filter the key
    // would do nothing visible.
    EditMessageUdp->installEventFilter(this);
    EditMessageTcpIp->installEventFilter(this);
    LabelLink->installEventFilter(this);

    ButtonConnectPort->setText(QStringLiteral("Connect"));
    for (QPushButton* send : {ButtonSendUdp, ButtonSendTcpIp, ButtonDosamatrik}) {
        send->setText(QStringLiteral("Send"));
        // Nothing is connected yet; ButtonConnectPortClick sets these states again after each
        // connect or disconnect.
        send->setEnabled(false);
    }
    Button1->setText(QStringLiteral("Clear log"));
    // No default button: Enter in a field presses nothing. Enter on a focused
    // button presses it (eventFilter).
    for (QPushButton* button :
         {ButtonConnectPort, ButtonSendUdp, ButtonSendTcpIp, ButtonDosamatrik, Button1}) {
        button->setAutoDefault(false);
        button->installEventFilter(this);
    }

    RadioButton1->setText(QStringLiteral("without CRC"));
    rbCRC16->setText(QStringLiteral("CRC 16"));
    rbCRC32->setText(QStringLiteral("CRC 32"));
    // Chosen before the tab stops are worked out below, which read each button's checked state.
    rbCRC16->setChecked(true);
    RadioButtonRequest->setText(QStringLiteral("Anfrage"));
    RadioButtonReady->setText(QStringLiteral("Fertig"));
    RadioButtonRequest->setChecked(true);
    // Explicit groups: Qt's implicit per-parent groups also take in the buttons of
    // child panels when they decide which button is a tab stop.
    for (const QList<QRadioButton*>& members :
         {QList<QRadioButton*>{RadioButton1, rbCRC16, rbCRC32},
          QList<QRadioButton*>{RadioButtonRequest, RadioButtonReady}}) {
        // The group belongs to the panel that holds its buttons and is deleted with it. It is
        // exclusive by default, so checking one member unchecks the others.
        auto* group = new QButtonGroup(members.first()->parentWidget());
        for (QRadioButton* radio : members) group->addButton(radio);
    }
    // In each radio group only the selected button is a tab stop; a click still focuses.
    for (QRadioButton* radio :
         {RadioButton1, rbCRC16, rbCRC32, RadioButtonRequest, RadioButtonReady}) {
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        // toggled reports only later changes, so the state each button has now must be applied by
        // hand.
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
    cbBroadcast->setText(QStringLiteral("Broadcast Message"));
    // Ticked before WireHandlers connects toggled, so this default does not call cbBroadcastClick.
    cbBroadcast->setChecked(true);

    // What each check choice appends; "CRC 32" is an 8-bit sum whatever its caption says.
    RadioButton1->setToolTip(QStringLiteral("Appends nothing: the text goes out as it is"));
    // CheckChoice passes this button on as crc16 and rbCRC32 as sum8; the tips must stay in step
    // with that mapping.
    rbCRC16->setToolTip(QStringLiteral("Appends a CRC-16/ARC of the text as 4 hex digits"));
    rbCRC32->setToolTip(
        QStringLiteral("Appends an 8-bit sum of the text as 2 hex digits (not a CRC-32)"));
    EditPort->setToolTip(
        QStringLiteral("Port to listen on and send to: decimal 0-65535, 0 = any free port"));
    ListBoxAdresses->setToolTip(
        QStringLiteral("Senders heard so far: click an address to make it the target"));
    // The Send buttons say why they are disabled; eventFilter swaps the text
    // when they are enabled or disabled.
    const struct {
        QPushButton* button;
        const char* enabled;
        const char* disabled;
    } sendTips[] = {
        {ButtonSendUdp, "Sends the message by UDP (Enter in the message field does the same)",
         "Connect first; Enter in the message field sends anyway"},
        {ButtonSendTcpIp, "Sends the message by TCP (Enter in the message field does the same)",
         "Connect first; Enter in the message field sends anyway"},
        {ButtonDosamatrik, "Sends the order telegram by UDP", "Connect first"},
    };
    // Both texts are kept on the button as properties, so either can be shown later without this
    // table. The buttons were disabled above, so the first tip shown is the disabled one.
    for (const auto& tip : sendTips) {
        tip.button->setProperty("tipEnabled", QString::fromUtf8(tip.enabled));
        tip.button->setProperty("tipDisabled", QString::fromUtf8(tip.disabled));
        tip.button->setToolTip(
            QString::fromUtf8(tip.button->isEnabled() ? tip.enabled : tip.disabled));
    }

    // setModel gives the view a new selection model, so it must come before WireHandlers connects
    // to selectionChanged.
    ListBoxAdresses->setModel(peerModel_);
    ListBoxAdresses->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBoxAdresses->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view may then take one row's size for all, which keeps a long list quick but requires
    // rows of equal height.
    ListBoxAdresses->setUniformItemSizes(true);

    for (QFrame* panel : {PanelHeading, PanelClient, PanelMain, PanelDosamatrik})
        panel->setFocusPolicy(Qt::NoFocus);
    // The order follows the work rather than the positions: both message fields and their Send
    // buttons come before EditIpAddress, although it lies above them.
    const QList<QWidget*> tabOrder = {
        EditPort,         ButtonConnectPort, EditMessageUdp,  ButtonSendUdp,
        EditMessageTcpIp, ButtonSendTcpIp,   EditIpAddress,   cbBroadcast,
        ListBoxAdresses,  RadioButton1,      rbCRC16,         rbCRC32,
        Button1,          EditWerknummer,    EditOrdernumber, RadioButtonRequest,
        RadioButtonReady, EditPosition,      EditMenge,       EditUsernumber,
        ButtonDosamatrik, MemoLog,
    };
    // Each call places one control directly after the one before it, so the chain has to be built
    // from front to back; 22 controls take 21 calls.
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The designed sizes fit Tahoma. A replacement face may be wider or taller:
    // the captions' pixel size then comes down until every text fits its place,
    // and each caption grows to its text, the column left of the fields to the
    // left so that it keeps its right edge.
    const std::vector<Caption> captions = {
        {Label1, 4, 116, true},
        {Label6, 4, 116, true},
        {Label3, 4, 116, true},
        {Label5, 4, 116, true},
        {Label4, 4, 116, true},
        {Label7, 131, 351, false},
        {cbBroadcast, 131, 351, false},
        {RadioButton1, kButtonLeft, kClientWidth - 4, false},
        {rbCRC16, kButtonLeft, kClientWidth - 4, false},
        {rbCRC32, kButtonLeft, kClientWidth - 4, false},
        {RadioButtonRequest, 8, 88, false},  // the panel widens with them
        {RadioButtonReady, 8, 88, false},
    };
    // Placed by LayOut, right-aligned at their right edge.
    const std::vector<Caption> header = {
        {Label2, 4, 188, true},
        {Label8, 4, 186, true},
        {Label9, 4, 186, true},
        {LabelLink, 4, 186, true, true},
    };
    // These stand under the fields in a smaller font and are fitted as a group of their own, so a
    // long small caption does not shrink the regular ones.
    const std::vector<Caption> small = {
        {Label10, 133, 208, false}, {Label11, 294, 380, false}, {Label12, 383, 428, false},
        {Label13, 431, 484, false}, {Label14, 487, 580, false},
    };
    std::vector<Caption> regular = captions;
    regular.insert(regular.end(), header.begin(), header.end());
    // The header labels are fitted together with the captions, so one long text in either group
    // brings the size down for both.
    const int pixelSize = FitCaptionPixelSize(regular, 13, 9);
    FitCaptionPixelSize(small, 11, 8);
    // The line edits have no font set here and inherit this one. It must be in place before their
    // text baselines are measured at the end of this method.
    setFont(WindowFont(pixelSize));
    SizeCaptions(captions);
    SizeCaptions(small);
    // right() is the last pixel inside a rectangle, hence the + 1. At the designed sizes 8 + 65
    // gives 73 and the panel keeps its 81; a caption grown to the limit 88 widens it to 88. The
    // panel then ends at 202 + 88 = 290, still short of EditOrdernumber at 294.
    int panelWidth = PanelDosamatrik->width();
    for (QWidget* radio : {RadioButtonRequest, RadioButtonReady})
        panelWidth = qMax(panelWidth, radio->geometry().right() + 1);
    PanelDosamatrik->resize(panelWidth, PanelDosamatrik->height());
    // Each caption's text stands on the baseline of the text in the field beside it.
    for (const auto& [label, edit] : {std::pair<QLabel*, QLineEdit*>{Label1, EditPort},
                                      {Label6, EditIpAddress},
                                      {Label3, EditMessageUdp},
                                      {Label5, EditMessageTcpIp},
                                      {Label4, EditWerknummer}})
        label->move(label->x(), edit->y() + EditTextBaseline(edit) - label->fontMetrics().ascent());
}

// ---- Layout ---------------------------------------------------------------

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame layout depends on nothing but the window's current size, so running it again at
    // the same size changes nothing.
    LayOut();
}

void TFormMain::LayOut() {
    const int w = width();
    const int h = height();
    // Extra width over the design, 0 at kClientWidth. Everything below adds it to a designed
    // constant, never to a control's current position, so repeated resizing cannot drift.
    const int dx = w - kClientWidth;
    PanelHeading->setGeometry(0, 0, w, kHeadingHeight);
    imgLogo->move(kLogoLeft + dx, 18);
    // The header labels take no dx: they stay at the left while the logo moves with the right
    // edge. Their right edges 188 and 186 are also the limits given to the caption fitting in
    // BuildControls and must change together.
    PlaceHeaderLabel(Label2, 188, 14);
    PlaceHeaderLabel(Label8, 186, 36);
    PlaceHeaderLabel(Label9, 186, 58);
    PlaceHeaderLabel(LabelLink, 186, 80);

    PanelClient->setGeometry(0, kHeadingHeight, w, h - kHeadingHeight);
    // One bevel on the left and one on the right, so that PanelMain and the log do not cover the
    // frame of PanelClient.
    const int inner = w - 2 * kPanelBevel;
    PanelMain->setGeometry(kPanelBevel, kPanelBevel, inner, kMainHeight);
    // PanelMain has a fixed height, so added window height goes to the log alone. The subtraction
    // takes off the heading, PanelMain and the bevels at top and bottom.
    MemoLog->setGeometry(kPanelBevel, kPanelBevel + kMainHeight, inner,
                         h - kHeadingHeight - kMainHeight - 2 * kPanelBevel);

    // The fields grow by the same dx by which the buttons below move, so the gap between them
    // stays constant.
    EditMessageUdp->resize(kMessageWidth + dx, EditMessageUdp->height());
    EditMessageTcpIp->resize(kMessageWidth + dx, EditMessageTcpIp->height());
    for (QPushButton* button : {ButtonSendUdp, ButtonSendTcpIp, ButtonDosamatrik, Button1})
        button->move(kButtonLeft + dx, button->y());
}

// The header labels size themselves to their text and keep their right edge.
void TFormMain::PlaceHeaderLabel(QLabel* label, int rightEdge, int top) {
    const QFontMetrics metrics = label->fontMetrics();
    // A text 90 pixels wide gives 91, and with the right edge at 186 the label starts at 95. A
    // wider text moves the left edge only.
    const int width = metrics.horizontalAdvance(label->text()) + 1;
    label->setGeometry(rightEdge - width, top, width, qMax(16, metrics.height()));
}
