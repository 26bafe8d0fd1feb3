// The listen and target part of the window: port, Connect, the peers heard, check choice, target.
#include "ui/widgets/ListenPanel.h"

#include "compose/CheckSuffix.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>

#include "ui/CheckPicks.h"
#include "ui/FocusRing.h"
#include "ui/KeyFilters.h"
#include "ui/LineEdit.h"
#include "ui/MainWindowGeometry.h"
#include "ui/ObjectNames.h"
#include "ui/PeerListModel.h"
#include "ui/WindowFont.h"
#include "ui/widgets/ControlParts.h"

using ui_parts::Make;

// Builds the controls for listening and for choosing a target, and turns their state into the
// values a send needs: Target, CheckChoice and CheckForm read the widgets afresh at each call, so
// no second copy can fall out of step. User actions leave as signals, while the methods that
// change the display are called from outside. The sender list shows a model handed in by the
// caller; ShowPeers rebuilds it and TakePickedPeer copies the selected row into the address field.
// FinishCaptions aligns the labels with their fields and belongs after the fonts are settled.
ListenPanel::ListenPanel(PeerListModel* peers, QWidget* parent)
    : QWidget(parent),
      peers_(peers),
      portLabel_(Make<QLabel>(this, object_names::portLabel)),
      portEdit_(Make<QLineEdit>(this, object_names::portEdit)),
      connectButton_(Make<QPushButton>(this, object_names::connectButton)),
      peerList_(Make<QListView>(this, object_names::peerListView)),
      noCheck_(Make<QRadioButton>(this, object_names::noCheckRadio)),
      crc16_(Make<QRadioButton>(this, object_names::crc16Radio)),
      sum8_(Make<QRadioButton>(this, object_names::sum8Radio)),
      otherCheck_(Make<QRadioButton>(this, object_names::otherCheckRadio)),
      otherCheckCombo_(Make<QComboBox>(this, object_names::otherCheckCombo)),
      receiverLabel_(Make<QLabel>(this, object_names::receiverLabel)),
      addressLabel_(Make<QLabel>(this, object_names::addressLabel)),
      addressEdit_(Make<QLineEdit>(this, object_names::addressEdit)),
      broadcast_(Make<QCheckBox>(this, object_names::broadcastCheck)),
      groups_(Make<QLabel>(this, object_names::groupsLabel)) {
    setObjectName(QLatin1String(object_names::listenPanel));
    // Places in the controls panel's coordinates; the part stands at its top left.
    ui_parts::PlaceAll(
        {
            {portLabel_, 88, 24, 28, 16},
            {portEdit_, 131, 21, 65, 24},
            {connectButton_, 211, 21, 113, 25},
            {peerList_, 355, 21, 217, 100},
            {noCheck_, 583, 25, 113, 17},
            {crc16_, 583, 48, 113, 17},
            {sum8_, 583, 71, 113, 17},
            {otherCheck_, 583, 97, 21, 17},
            {otherCheckCombo_, 605, 94, 126, 23},
            {receiverLabel_, 131, 62, 49, 16},
            {addressLabel_, 31, 87, 85, 16},
            {addressEdit_, 131, 84, 129, 24},
            {broadcast_, 131, 129, 177, 17},
            {groups_, 355, 129, 375, 17},
        },
        QPoint(0, ui_layout::kListenBand.top));
    groups_->hide();
    // SetTexts and SetUpChecks run before the signals are connected below, so the initial ticks on
    // broadcast_ and crc16_ emit neither BroadcastToggled nor CheckChanged.
    SetTexts();
    SetUpChecks();
    Speak();
    // One filter is shared by both fields; SetUpField installs it only where the field's
    // digitsOnly is set.
    auto* digitsOnly = new DigitsOnlyFilter(this);
    for (QLineEdit* edit : {portEdit_, addressEdit_}) KeepFirstLineOnly(edit);
    ui_parts::SetUpField(portEdit_, engine::fields::kPort, digitsOnly);
    ui_parts::SetUpField(addressEdit_, engine::fields::kHost, digitsOnly);
    // Without this, Enter in a field of a dialog could press Connect. The filter on the next line
    // handles Enter for the button itself.
    connectButton_->setAutoDefault(false);
    connectButton_->installEventFilter(new EnterClicksFilter(this));

    // The focus shows on the list as on every other control.
    new FocusRing(peerList_);
    // setModel gives the view a new selection model, so it has to come before selectionModel() is
    // connected below; a connection made earlier would stay with the old one.
    peerList_->setModel(peers_);
    peerList_->setSelectionMode(QAbstractItemView::SingleSelection);
    peerList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and use that size for the others, which holds only while the
    // rows are equally high.
    peerList_->setUniformItemSizes(true);

    connect(connectButton_, &QPushButton::clicked, this, &ListenPanel::ConnectClicked);
    // toggled, not clicked: a change made in code reaches the listeners too.
    connect(broadcast_, &QCheckBox::toggled, this, &ListenPanel::BroadcastToggled);
    // Also fires when a selection is cleared, so PeerPicked does not promise a selected row;
    // TakePickedPeer checks for that itself.
    connect(peerList_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListenPanel::PeerPicked);
    // Switching from one button to another toggles both, so CheckChanged is emitted twice for one
    // change and its listeners must bear the repeat.
    for (QRadioButton* radio : {noCheck_, crc16_, sum8_, otherCheck_})
        connect(radio, &QRadioButton::toggled, this, &ListenPanel::CheckChanged);
    // Picking in the list makes it the choice; a new pick while it is the choice changes it.
    connect(otherCheckCombo_, &QComboBox::activated, this, [this] {
        // setChecked(true) on a button already checked toggles nothing, so the signal is emitted
        // by hand in that case. Otherwise the toggled connections above emit it.
        if (otherCheck_->isChecked())
            emit CheckChanged();
        else
            otherCheck_->setChecked(true);
    });
}

void ListenPanel::SetTexts() {
    portLabel_->setText(QStringLiteral("Port"));
    receiverLabel_->setText(QStringLiteral("Receiver"));
    addressLabel_->setText(QStringLiteral("IPv4 address"));
    // All the panel's labels exist by now, groups_ included, so the group names shown later are
    // not read as markup either.
    ui_parts::PlainTextLabels(this);
    receiverLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // One filter serves both labels, since it keeps no state and works on whichever label receives
    // the paint event.
    auto* bold = new ui_parts::HeavierBold(this);
    for (QLabel* label : {portLabel_, addressLabel_}) {
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        label->setFont(WindowFont(13, true));
        label->installEventFilter(bold);  // bold on fine screens (PaintHeavierBold)
    }
    connectButton_->setText(QStringLiteral("Connect"));
    broadcast_->setText(QStringLiteral("Broadcast Message"));
    broadcast_->setChecked(true);
    portEdit_->setToolTip(
        QStringLiteral("Port to listen on and send to: decimal 0-65535, 0 = any free port"));
    peerList_->setToolTip(
        QStringLiteral("Senders heard so far: click an address to make it the target"));
}

void ListenPanel::SetUpChecks() {
    // The captions are the check table's.
    const std::pair<QRadioButton*, compose::CheckChoice> choices[] = {
        {noCheck_, compose::CheckChoice::None},
        {crc16_, compose::CheckChoice::Crc16},
        {sum8_, compose::CheckChoice::Sum8}};
    for (const auto& [radio, choice] : choices) {
        // The result is used without a null test, so each choice in the array above must have an
        // entry in the check table.
        const std::u16string_view caption = compose::FindCheckAlgorithm(choice)->caption;
        // Both sides are UTF-16, so the units are copied without conversion. The length is passed
        // along because a string view need not end in a null.
        radio->setText(QString(reinterpret_cast<const QChar*>(caption.data()),
                               static_cast<qsizetype>(caption.size())));
    }
    // Set before the loop below, which reads isChecked() to decide which button starts as the tab
    // stop.
    crc16_->setChecked(true);
    // An explicit group: Qt's implicit per-parent group decides tab stops by parent.
    auto* group = new QButtonGroup(this);
    for (QRadioButton* radio : {noCheck_, crc16_, sum8_, otherCheck_}) {
        group->addButton(radio);
        // Only the selected button is a tab stop; a click still focuses.
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        // toggled reports only changes, so the starting state is applied by hand: crc16_ gets
        // StrongFocus and the other three ClickFocus.
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
    // What each check choice appends; "CRC 32" is an 8-bit sum whatever its caption says.
    noCheck_->setToolTip(QStringLiteral("Appends nothing: the text goes out as it is"));
    crc16_->setToolTip(QStringLiteral("Appends a CRC-16/ARC of the text as 4 hex digits"));
    sum8_->setToolTip(
        QStringLiteral("Appends an 8-bit sum of the text as 2 hex digits (not a CRC-32)"));
    // Each item carries its pick as data, which CheckChoice and CheckForm turn back through
    // CheckPickOf. The order or wording of the list can therefore change without affecting them.
    for (const CheckPick& pick : CheckPicks(true))
        otherCheckCombo_->addItem(CheckPickText(pick), CheckPickData(pick));
    // The catalogue's names are longer than the field: the list opens wide enough.
    otherCheckCombo_->view()->setMinimumWidth(otherCheckCombo_->view()->sizeHintForColumn(0) + 24);
    otherCheck_->setToolTip(QStringLiteral("Appends the check value chosen in the list beside it"));
    otherCheckCombo_->setToolTip(QStringLiteral(
        "More check values: hex digits, or LE / BE for the value's bytes, least or most "
        "significant first"));
}

void ListenPanel::Speak() {
    // The namespace is needed here: a plain Speak would find this member function, which takes no
    // arguments.
    ui_parts::Speak({
        {portEdit_, "Port", "Port to listen on and send to; 0 picks a free port"},
        {connectButton_, "Connect", "Starts or stops listening for UDP and TCP on the port"},
        {peerList_, "Senders", "Addresses heard so far; picking one makes it the target"},
        {noCheck_, "without CRC", "Appends no check value"},
        {crc16_, "CRC 16", "Appends a CRC-16 of the text as 4 hex digits"},
        {sum8_, "CRC 32", "Appends an 8-bit sum of the text as 2 hex digits"},
        {otherCheck_, "Other check value", "Appends the check value chosen in the list beside it"},
        {otherCheckCombo_, "Other check value list",
         "The algorithm and form the other check value choice appends"},
        {addressEdit_, "Receiver address", "Host or address the messages are sent to"},
        {broadcast_, "Broadcast Message", "Sends UDP to 255.255.255.255 instead of the address"},
    });
}

// Port and address go out as typed, with no check here. The address is filled in even when
// broadcast is ticked, so the receiver of the target has to look at the flag.
engine::SendTarget ListenPanel::Target() const {
    return {portEdit_->text(), addressEdit_->text(), broadcast_->isChecked()};
}

compose::CheckChoice ListenPanel::CheckChoice() const {
    if (crc16_->isChecked()) return compose::CheckChoice::Crc16;
    if (sum8_->isChecked()) return compose::CheckChoice::Sum8;
    // The list counts only while its radio button is checked; a pick left in it has no effect on
    // the other choices.
    if (otherCheck_->isChecked())
        return CheckPickOf(otherCheckCombo_->currentData().toInt()).choice;
    return compose::CheckChoice::None;
}

compose::CheckForm ListenPanel::CheckForm() const {
    // The three fixed choices have no form of their own and report Hex, whatever form the list
    // shows at the moment.
    if (!otherCheck_->isChecked()) return compose::CheckForm::Hex;
    return CheckPickOf(otherCheckCombo_->currentData().toInt()).form;
}

QString ListenPanel::PortText() const {
    return portEdit_->text();
}

// Text set from code passes by any key filter on the field, though the maximum length still cuts
// it. The caller answers for the content.
void ListenPanel::SetPortText(const QString& text) {
    portEdit_->setText(text);
}

// Only shows the state; it neither starts nor stops listening.
void ListenPanel::SetListening(bool listening) {
    const QString caption = listening ? QStringLiteral("Disconnect") : QStringLiteral("Connect");
    connectButton_->setText(caption);
    // A screen reader says what a press does now, as the caption does.
    connectButton_->setAccessibleName(caption);
    // Keeps the user from editing the port while it is in use. The address field stays open, so
    // the target can change while listening.
    portEdit_->setEnabled(!listening);
}

void ListenPanel::ShowGroups(const QStringList& groups) {
    const QString text = QStringLiteral("Multicast: ") + groups.join(QStringLiteral(", "));
    // Two groups A and B read "Multicast: A, B"; an empty list clears the text, so the bare prefix
    // is not left behind.
    groups_->setText(groups.isEmpty() ? QString() : text);
    groups_->setToolTip(groups.join(QLatin1Char('\n')));
    // Hidden while none is joined: the window looks as it always has.
    groups_->setVisible(!groups.isEmpty());
}

QString ListenPanel::GroupsText() const {
    // isHidden() tells only whether the label itself was hidden. isVisible() would also be false
    // while the window is not yet shown, and the text would be lost then.
    return groups_->isHidden() ? QString() : groups_->text();
}

void ListenPanel::ShowPeers() {
    peers_->Rebuild();
    // Drops the selection and the current row after the rebuild, because a kept row number could
    // now stand for another sender.
    peerList_->selectionModel()->clear();
    peerList_->scrollToTop();
}

void ListenPanel::TakePickedPeer() {
    // Leaves the address as it is when the list is empty or nothing is selected, as happens after
    // ShowPeers has cleared the selection.
    if (peers_->rowCount() == 0) return;
    const QModelIndexList selected = peerList_->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) return;
    // Replaces the address only. The port and the broadcast tick stay, so with the tick set Target
    // still reports broadcast.
    addressEdit_->setText(selected.first().data().toString());
}

void ListenPanel::FocusConnect() {
    connectButton_->setFocus();
}

void ListenPanel::FocusHost() {
    addressEdit_->setFocus();
}

std::vector<Caption> ListenPanel::Captions() const {
    using ui_layout::kButtonLeft, ui_layout::kClientWidth;
    // The numbers are left and right limits and follow the places given in the constructor:
    // portLabel_ ends at 88 + 28 = 116 and addressLabel_ at 31 + 85 = 116, while 351 stops 4
    // pixels short of the sender list at 355.
    return {
        {portLabel_, 4, 116, true},
        {addressLabel_, 4, 116, true},
        {receiverLabel_, 131, 351, false},
        {broadcast_, 131, 351, false},
        {noCheck_, kButtonLeft, kClientWidth - 4, false},
        {crc16_, kButtonLeft, kClientWidth - 4, false},
        {sum8_, kButtonLeft, kClientWidth - 4, false},
    };
}

void ListenPanel::FinishCaptions() {
    // Has to precede the loop, which reads each label's ascent from its final font. With the field
    // at y 21, a baseline 16 below its top and an ascent of 13, the label lands at 21 + 16 - 13 =
    // 24.
    SizeCaptions(Captions());
    // Each caption's text stands on the baseline of the text in the field beside it.
    for (const auto& [label, edit] :
         {std::pair<QLabel*, QLineEdit*>{portLabel_, portEdit_}, {addressLabel_, addressEdit_}})
        label->move(label->x(), edit->y() + EditTextBaseline(edit) - label->fontMetrics().ascent());
}

QList<QWidget*> ListenPanel::TabOrder() const {
    // All four radio buttons are listed although only the checked one takes Tab, because the
    // checked one changes while this order stays.
    return {portEdit_, connectButton_, peerList_,        noCheck_,     crc16_,
            sum8_,     otherCheck_,    otherCheckCombo_, addressEdit_, broadcast_};
}
