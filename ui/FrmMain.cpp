/*
 * Runs the main window of a UDP and TCP test tool: it passes what the user enters to engine_ and
 * shows what the engine reports. The constructor makes the controls, fills them in BuildControls,
 * connects them in WireHandlers and finishes in FormCreate, in that order. Button handlers run
 * inside Guard, which turns an exception into an error box. Messages from listener threads only
 * queue a call to StartServing; ServeHandoffs then serves them on the window's own thread in short
 * bursts, during which LogLine gathers text that FlushLog writes at once. The listeners must have
 * ended before the controls are destroyed.
 */
#include "ui/FrmMain.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>

#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "compose/OrderTelegram.h"
#include "engine/FailureText.h"
#include "engine/Utf16.h"
#include "ui/CaptionFit.h"
#include "ui/ErrorBox.h"
#include "ui/LineEdit.h"
#include "ui/LogWrap.h"
#include "ui/PeerListModel.h"
#include "ui/Placement.h"
#include "ui/WindowFont.h"

// The resources live in a static library; name them once so the linker keeps them.
static void InitKalvorantResources() {
    // The macro declares a function outside this one, so it has to be used in the global
    // namespace; that is why this helper stands before the unnamed one.
    Q_INIT_RESOURCE(resources);
}

namespace {

// The designed size in pixels, from which LayOut measures how far the window has grown. The values
// depend on each other: a message field starts at 131 and is 437 wide, so it ends at 568, 15 short
// of the buttons at 583.
constexpr int kClientWidth = 735;
constexpr int kClientHeight = 658;
constexpr int kHeadingHeight = 112;
constexpr int kMainHeight = 312;
constexpr int kPanelBevel = 1;
constexpr int kButtonLeft = 583;
constexpr int kMessageWidth = 437;
constexpr int kLogoLeft = 386;

template <class W>
W* Make(QWidget* parent, const char* name) {
    // The parent owns the new widget and deletes it, so nothing here is deleted by hand. The
    // object name matches the member's name, so a control can be found by it.
    auto* widget = new W(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

// Each control is made inside its parent, so a panel must be initialised before the controls on
// it, PanelMain before Label1 for example. Likewise logBox_ needs MemoLog, and peerModel_ needs
// engine_. C++ initialises members in the order the class declares them, whatever the order of
// this list, so moving a declaration can break this.
TFormMain::TFormMain(QWidget* parent)
    : QWidget(parent),
      PanelHeading(Make<QFrame>(this, "PanelHeading")),
      Label2(Make<QLabel>(PanelHeading, "Label2")),
      Label8(Make<QLabel>(PanelHeading, "Label8")),
      Label9(Make<QLabel>(PanelHeading, "Label9")),
      LabelLink(Make<QLabel>(PanelHeading, "LabelLink")),
      imgLogo(Make<QLabel>(PanelHeading, "imgLogo")),
      PanelClient(Make<QFrame>(this, "PanelClient")),
      PanelMain(Make<QFrame>(PanelClient, "PanelMain")),
      MemoLog(Make<QPlainTextEdit>(PanelClient, "MemoLog")),
      Label1(Make<QLabel>(PanelMain, "Label1")),
      EditPort(Make<QLineEdit>(PanelMain, "EditPort")),
      ButtonConnectPort(Make<QPushButton>(PanelMain, "ButtonConnectPort")),
      ListBoxAdresses(Make<QListView>(PanelMain, "ListBoxAdresses")),
      RadioButton1(Make<QRadioButton>(PanelMain, "RadioButton1")),
      rbCRC16(Make<QRadioButton>(PanelMain, "rbCRC16")),
      rbCRC32(Make<QRadioButton>(PanelMain, "rbCRC32")),
      Label7(Make<QLabel>(PanelMain, "Label7")),
      Label6(Make<QLabel>(PanelMain, "Label6")),
      EditIpAddress(Make<QLineEdit>(PanelMain, "EditIpAddress")),
      cbBroadcast(Make<QCheckBox>(PanelMain, "cbBroadcast")),
      Label3(Make<QLabel>(PanelMain, "Label3")),
      EditMessageUdp(Make<QLineEdit>(PanelMain, "EditMessageUdp")),
      ButtonSendUdp(Make<QPushButton>(PanelMain, "ButtonSendUdp")),
      Label5(Make<QLabel>(PanelMain, "Label5")),
      EditMessageTcpIp(Make<QLineEdit>(PanelMain, "EditMessageTcpIp")),
      ButtonSendTcpIp(Make<QPushButton>(PanelMain, "ButtonSendTcpIp")),
      Label4(Make<QLabel>(PanelMain, "Label4")),
      EditWerknummer(Make<QLineEdit>(PanelMain, "EditWerknummer")),
      PanelDosamatrik(Make<QFrame>(PanelMain, "PanelDosamatrik")),
      RadioButtonRequest(Make<QRadioButton>(PanelDosamatrik, "RadioButtonRequest")),
      RadioButtonReady(Make<QRadioButton>(PanelDosamatrik, "RadioButtonReady")),
      EditOrdernumber(Make<QLineEdit>(PanelMain, "EditOrdernumber")),
      EditPosition(Make<QLineEdit>(PanelMain, "EditPosition")),
      EditMenge(Make<QLineEdit>(PanelMain, "EditMenge")),
      EditUsernumber(Make<QLineEdit>(PanelMain, "EditUsernumber")),
      ButtonDosamatrik(Make<QPushButton>(PanelMain, "ButtonDosamatrik")),
      Label10(Make<QLabel>(PanelMain, "Label10")),
      Label11(Make<QLabel>(PanelMain, "Label11")),
      Label12(Make<QLabel>(PanelMain, "Label12")),
      Label13(Make<QLabel>(PanelMain, "Label13")),
      Label14(Make<QLabel>(PanelMain, "Label14")),
      Button1(Make<QPushButton>(PanelMain, "Button1")),
      engine_(*this, engine::Engine::Threading::UiThread),
      logBox_(MemoLog),
      peerModel_(new PeerListModel(engine_.Peers(), this)),
      serveTimer_(new QTimer(this)) {
    // Has to come before BuildControls, which loads the icons and the logo from these resources.
    InitKalvorantResources();
    setObjectName(QStringLiteral("FormMain"));

    // This hook and the two below hold the window's contacts with the desktop, so they can be
    // replaced from outside. Callers test them first: an empty hook means no dialog, no browser or
    // no file chosen.
    ErrorDialog = [](const QString& title, const QString& text) {
        MakeErrorBox(QApplication::activeWindow(), title, text)->exec();
    };
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // A cancelled dialog returns an empty string, which SaveLog takes as "do not save".
    ChooseSaveFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save log"),
                                            QStringLiteral("kalvorant-log.txt"),
                                            QStringLiteral("Text files (*.txt);;All files (*)"));
    };

    // The controls get their defaults before any signal is connected, so checking cbBroadcast
    // there calls no handler. WireHandlers also needs the list's model in place, because it
    // connects to the selection model that setModel creates.
    BuildControls();
    WireHandlers();

    // FormCreate takes the size the window has by then as its minimum, so the resize must come
    // first.
    resize(kClientWidth, kClientHeight);
    CentreOnScreen(this);
    FormCreate();
}

TFormMain::~TFormMain() {
    // The underline doubles as the mark that the pointer is over the link. The pointing hand is
    // set for the whole application and would outlast this window.
    if (LabelLink->font().underline()) LabelLinkMouseLeave();  // closed under the pointer
    // The listener threads hand messages to this window; they must end while
    // the controls still exist.
    try {
        // closeEvent has normally done this already; this call covers a window destroyed without
        // being closed. An exception leaving a destructor would end the program, so a failure is
        // dropped here.
        StopListeners();
    } catch (...) {
    }
}

void TFormMain::BuildControls() {
    setWindowTitle(QStringLiteral("Kalvorant UDP - TCP/IP - Network Test Tool"));
    QIcon icon;
    // Several sizes let the title bar, task bar and window switcher each use a close match instead
    // of scaling a single picture.
    for (int size : {16, 32, 48, 128, 256})
        icon.addFile(QStringLiteral(":/kalvorant/icon-%1.png").arg(size), QSize(size, size));
    setWindowIcon(icon);
    setFont(WindowFont(13));

    PanelHeading->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    PanelHeading->setLineWidth(kPanelBevel);
    PanelHeading->setAutoFillBackground(true);
    QPalette white = PanelHeading->palette();
    white.setColor(QPalette::Window, Qt::white);
    PanelHeading->setPalette(white);

    Label2->setFont(WindowFont(13, true));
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

    // Long lines wrap at the window's width, which is why the horizontal scroll bar can be
    // switched off below.
    MemoLog->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    WrapLongWordsInLinearTime(MemoLog);
    MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoLog->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The log stays editable, so the user can put the caret in it and type or delete; SaveLog
    // writes what stands there, edits included.
    MemoLog->setReadOnly(false);
    // A log of a million lines must not also carry a million undo steps.
    MemoLog->setUndoRedoEnabled(false);
    MemoLog->setTabChangesFocus(true);  // Tab moves on, as in every other field
    MemoLog->setPlainText(QStringLiteral("MemoLog"));

    struct Row {
        QWidget* widget;
        int x, y, w, h;
    };
    // Coordinates count from the parent's corner: the two radio buttons at 8, 0 and 8, 17 lie
    // inside PanelDosamatrik, which itself stands at 202, 227 in PanelMain. These are the places
    // at the designed width; LayOut later replaces the width of the message fields and the left
    // edge of the Send and clear buttons.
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
        QPalette grey = label->palette();
        grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        label->setPalette(grey);
    }
    struct EditRow {
        QLineEdit* edit;
        const char* text;
        int maxLength;  // 0: no limit
        bool digitsOnly;
    };
    // For each field the default text, the length limit and whether typing is held to digits.
    // EditOrdernumber has a limit of 15 but takes letters too, while the address and both messages
    // have neither limit nor digit rule.
    const EditRow edits[] = {
        {EditPort, "64937", 5, true},
        {EditIpAddress, "127.0.0.1", 0, false},
        {EditMessageUdp, "Kalvorant UDP Test", 0, false},
        {EditMessageTcpIp, "Kalvorant TCP / IP Test", 0, false},
        {EditWerknummer, "182007", 10, true},
        {EditOrdernumber, "20030401", 15, false},
        {EditPosition, "20", 5, true},
        {EditMenge, "3750", 7, true},
        {EditUsernumber, "2", 3, true},
    };
    // Pasted or dropped text keeps its first line only, as in a one-line box.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) KeepFirstLineOnly(edit);
    for (const EditRow& row : edits) {
        // A line edit holds 32767 characters unless told otherwise; the
        // unlimited fields must keep whatever is typed or pasted.
        row.edit->setMaxLength(row.maxLength > 0 ? row.maxLength : std::numeric_limits<int>::max());
        row.edit->setText(QString::fromUtf8(row.text));
        row.edit->setCursorPosition(0);
        if (row.digitsOnly) {
            // A dynamic property rather than a list of fields: eventFilter asks the watched
            // control itself, so another digits-only field needs only its entry in the table
            // above.
            row.edit->setProperty("digitsOnly", true);
            row.edit->installEventFilter(this);
        }
    }
    EditMessageUdp->installEventFilter(this);
    EditMessageTcpIp->installEventFilter(this);
    LabelLink->installEventFilter(this);

    ButtonConnectPort->setText(QStringLiteral("Connect"));
    for (QPushButton* send : {ButtonSendUdp, ButtonSendTcpIp, ButtonDosamatrik}) {
        send->setText(QStringLiteral("Send"));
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
    // One button per group starts checked, so CheckChoice and ButtonDosamatrikClick always find a
    // choice made.
    rbCRC16->setChecked(true);
    RadioButtonRequest->setText(QStringLiteral("Anfrage"));
    RadioButtonReady->setText(QStringLiteral("Fertig"));
    RadioButtonRequest->setChecked(true);
    // Explicit groups: Qt's implicit per-parent groups also take in the buttons of
    // child panels when they decide which button is a tab stop.
    for (const QList<QRadioButton*>& members :
         {QList<QRadioButton*>{RadioButton1, rbCRC16, rbCRC32},
          QList<QRadioButton*>{RadioButtonRequest, RadioButtonReady}}) {
        // Two separate groups keep the check choice and the order choice independent, so a click
        // on RadioButtonReady leaves rbCRC16 checked.
        auto* group = new QButtonGroup(members.first()->parentWidget());
        for (QRadioButton* radio : members) group->addButton(radio);
    }
    // In each radio group only the selected button is a tab stop; a click still focuses.
    for (QRadioButton* radio :
         {RadioButton1, rbCRC16, rbCRC32, RadioButtonRequest, RadioButtonReady}) {
        // Checking another button toggles two of them: the old one drops to click focus and the
        // new one becomes the tab stop, so Tab enters the group exactly once.
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
    cbBroadcast->setText(QStringLiteral("Broadcast Message"));
    cbBroadcast->setChecked(true);

    ListBoxAdresses->setModel(peerModel_);
    ListBoxAdresses->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBoxAdresses->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListBoxAdresses->setUniformItemSizes(true);

    for (QFrame* panel : {PanelHeading, PanelClient, PanelMain, PanelDosamatrik})
        panel->setFocusPolicy(Qt::NoFocus);
    // Tab follows this list and not the order in which the controls were made. MemoLog comes last;
    // Tab leaves it because of setTabChangesFocus above.
    const QList<QWidget*> tabOrder = {
        EditPort,         ButtonConnectPort, EditMessageUdp,  ButtonSendUdp,
        EditMessageTcpIp, ButtonSendTcpIp,   EditIpAddress,   cbBroadcast,
        ListBoxAdresses,  RadioButton1,      rbCRC16,         rbCRC32,
        Button1,          EditWerknummer,    EditOrdernumber, RadioButtonRequest,
        RadioButtonReady, EditPosition,      EditMenge,       EditUsernumber,
        ButtonDosamatrik, MemoLog,
    };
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
    // Each right limit stays short of the next caption's left edge, 208 against 294 and 380
    // against 383, so grown captions cannot run into each other.
    const std::vector<Caption> small = {
        {Label10, 133, 208, false}, {Label11, 294, 380, false}, {Label12, 383, 428, false},
        {Label13, 431, 484, false}, {Label14, 487, 580, false},
    };
    std::vector<Caption> regular = captions;
    regular.insert(regular.end(), header.begin(), header.end());
    const int pixelSize = FitCaptionPixelSize(regular, 13, 9);
    FitCaptionPixelSize(small, 11, 8);
    // The line edits inherit this size. Setting it after the captions are aligned would shift the
    // baselines those are aligned to.
    setFont(WindowFont(pixelSize));
    SizeCaptions(captions);
    SizeCaptions(small);
    // The panel must be as wide as its widest radio button or it would clip the caption. For a
    // button at 8 that has grown to 76 wide, right() is 83 and the panel becomes 84; at the
    // designed 65 it stays 81.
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

void TFormMain::WireHandlers() {
    // Connects a signal to a member handler without arguments; whatever the signal carries is
    // dropped and the handler reads the controls instead. With the window as context the
    // connection ends when the window does. Guard is put around the call because an exception must
    // not travel through Qt's event loop.
    const auto wire = [this](auto* sender, auto signal, void (TFormMain::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
    };
    wire(ButtonConnectPort, &QPushButton::clicked, &TFormMain::ButtonConnectPortClick);
    // toggled, not clicked: a change made in code reaches the listeners too.
    wire(cbBroadcast, &QCheckBox::toggled, &TFormMain::cbBroadcastClick);
    wire(ButtonSendUdp, &QPushButton::clicked, &TFormMain::ButtonSendUdpClick);
    wire(ButtonSendTcpIp, &QPushButton::clicked, &TFormMain::ButtonSendTcpIpClick);
    wire(ButtonDosamatrik, &QPushButton::clicked, &TFormMain::ButtonDosamatrikClick);
    wire(Button1, &QPushButton::clicked, &TFormMain::Button1Click);
    // Selecting by keyboard reaches the handler too, not only a click. So does clearing the
    // selection, which ListBoxAdressesClick has to allow for.
    wire(ListBoxAdresses->selectionModel(), &QItemSelectionModel::selectionChanged,
         &TFormMain::ListBoxAdressesClick);

    // Called on a listener thread. By name rather than with a functor: the queued
    // call then carries no object of ours across threads, whose hand-over inside
    // Qt's event queue ThreadSanitizer cannot see (Qt is not built with it).
    serveTimer_->setInterval(0);
    connect(serveTimer_, &QTimer::timeout, this, &TFormMain::ServeHandoffs);
    MemoLog->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MemoLog, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowLogMenu(position); });
    auto* save = new QShortcut(QKeySequence::Save, this);
    connect(save, &QShortcut::activated, this, [this] { Guard([this] { SaveLog(); }); });

    // Runs on a listener thread, so it may touch no control and only queues the call. The method
    // is looked up by its name at run time: if StartServing were renamed, this string would still
    // compile but the call would fail.
    engine_.SetWakeup(
        [this] { QMetaObject::invokeMethod(this, "StartServing", Qt::QueuedConnection); });
}

// ---- Layout ---------------------------------------------------------------

void TFormMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

void TFormMain::LayOut() {
    const int w = width();
    const int h = height();
    // At the designed width of 735 this is 0. At 835 it is 100: the message fields become 537 wide
    // and the buttons move to 683, which keeps the gap of 15.
    const int dx = w - kClientWidth;
    PanelHeading->setGeometry(0, 0, w, kHeadingHeight);
    imgLogo->move(kLogoLeft + dx, 18);
    PlaceHeaderLabel(Label2, 188, 14);
    PlaceHeaderLabel(Label8, 186, 36);
    PlaceHeaderLabel(Label9, 186, 58);
    PlaceHeaderLabel(LabelLink, 186, 80);

    PanelClient->setGeometry(0, kHeadingHeight, w, h - kHeadingHeight);
    const int inner = w - 2 * kPanelBevel;
    PanelMain->setGeometry(kPanelBevel, kPanelBevel, inner, kMainHeight);
    // The log gets the height that is left: 658 - 112 - 312 - 2 = 232 at the designed size, and
    // each further pixel of window height.
    MemoLog->setGeometry(kPanelBevel, kPanelBevel + kMainHeight, inner,
                         h - kHeadingHeight - kMainHeight - 2 * kPanelBevel);

    EditMessageUdp->resize(kMessageWidth + dx, EditMessageUdp->height());
    EditMessageTcpIp->resize(kMessageWidth + dx, EditMessageTcpIp->height());
    for (QPushButton* button : {ButtonSendUdp, ButtonSendTcpIp, ButtonDosamatrik, Button1})
        button->move(kButtonLeft + dx, button->y());
}

// The header labels size themselves to their text and keep their right edge.
void TFormMain::PlaceHeaderLabel(QLabel* label, int rightEdge, int top) {
    const QFontMetrics metrics = label->fontMetrics();
    // The width follows the label's present font, so a label whose font changes has to be placed
    // again, as LabelLinkHover does.
    const int width = metrics.horizontalAdvance(label->text()) + 1;
    label->setGeometry(rightEdge - width, top, width, qMax(16, metrics.height()));
}

// ---- Form events ----------------------------------------------------------

void TFormMain::FormCreate() {
    // The window cannot be made smaller than it is now, so the dx in LayOut does not become
    // negative by dragging the edge.
    setMinimumSize(size());
    // Removes the text BuildControls put there, so the log starts empty.
    MemoLog->clear();
    peerModel_->Rebuild();
    PanelDosamatrik->setFrameShape(QFrame::NoFrame);
}

void TFormMain::FormShow() {
    ButtonConnectPort->setFocus();
}

void TFormMain::FormClose() {
    StopListeners();
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored; the
    // focus then stays where the user left it.
    if (!event->spontaneous()) Guard([this] { FormShow(); });
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Stopping the listeners can fail. The exception is caught here because closeEvent is called
    // by Qt and not through Guard.
    try {
        FormClose();
        event->accept();
    } catch (...) {
        // The window stays open and says why.
        event->ignore();
        // The failure is kept and thrown again inside Guard, so it takes the same way to the error
        // box as one from a button. The close has been refused before the box opens.
        const std::exception_ptr failure = std::current_exception();
        Guard([failure] { std::rethrow_exception(failure); });
    }
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    // Comes first because it concerns labels in general, LabelLink among them. When
    // PaintHeavierBold returns true the label's own painting is skipped; for a watched control
    // that is no label the result is false and it paints as usual.
    if (event->type() == QEvent::Paint) {
        auto* label = qobject_cast<QLabel*>(watched);
        return label && PaintHeavierBold(label, static_cast<QPaintEvent*>(event));
    }
    if (watched == LabelLink) {
        switch (event->type()) {
            case QEvent::Enter:
                Guard([this] { LabelLinkMouseEnter(); });
                break;
            case QEvent::Leave:
                Guard([this] { LabelLinkMouseLeave(); });
                break;
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                // The release must happen over the label: whoever presses on the link and drags
                // away before letting go has not clicked it.
                if (mouse->button() == Qt::LeftButton &&
                    LabelLink->rect().contains(mouse->position().toPoint()))
                    Guard([this] { LabelLinkClick(); });
                break;
            }
            default:
                break;
        }
        // The link's events are only watched, so the label still handles them itself.
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (auto* button = qobject_cast<QPushButton*>(watched)) {
        // As Space does; only a plain Enter, repeated while held.
        const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
        if (!enter || held != Qt::NoModifier) return false;
        button->click();
        // True stops the key here, so the button does not see an Enter that has already clicked
        // it.
        return true;
    }
    // Enter sends even while the Send button is disabled; the key still reaches the field.
    if (enter && watched == EditMessageUdp) {
        Guard([this] { EditMessageUdpKeyPress(QChar(13)); });
        return false;
    }
    if (enter && watched == EditMessageTcpIp) {
        Guard([this] { EditMessageTcpIpKeyPress(QChar(13)); });
        return false;
    }
    // Digits-only fields refuse typed characters other than 0-9; editing keys,
    // shortcuts and pasted text pass as they are.
    if (watched->property("digitsOnly").toBool()) {
        const QString text = key->text();
        // Ctrl and Meta combinations pass, so copy, paste and the like keep working in digits-only
        // fields.
        const bool shortcut = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        // Backspace, Tab and the arrow keys give no text or an unprintable character and so skip
        // the check.
        if (!shortcut && !text.isEmpty() && text.at(0).isPrint()) {
            // True swallows the key press: "7" reaches the field, "a" and a space do not.
            // Comparing with 0 and 9 also refuses the digits of other scripts, which
            // QChar::isDigit would accept.
            for (QChar c : text)
                if (c < QLatin1Char('0') || c > QLatin1Char('9')) return true;
        }
    }
    return false;
}

// ---- Web link -------------------------------------------------------------

void TFormMain::LabelLinkClick() {
    // Whatever happens when opening the address stays silent.
    try {
        // The address is the label's visible text with the scheme put in front, so changing the
        // caption changes where the link leads.
        if (OpenUrl) OpenUrl(QUrl(QStringLiteral("http://") + LabelLink->text()));
    } catch (...) {
    }
}

void TFormMain::LabelLinkMouseEnter() {
    LabelLinkHover(LabelLink, true);
}

void TFormMain::LabelLinkMouseLeave() {
    LabelLinkHover(LabelLink, false);
}

void TFormMain::LabelLinkHover(QLabel* sender, bool entering) {
    if (entering) {
        // One application-wide pointer, set rather than stacked.
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(Qt::PointingHandCursor);
        else
            QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
    } else {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    }
    // Bold text is wider, so the label is placed again after the font change: its right edge stays
    // at 186 and it grows to the left. The 186 and 80 must match the values in LayOut, or the link
    // would jump at the next resize.
    QFont font = sender->font();
    font.setBold(entering);
    font.setUnderline(entering);
    sender->setFont(font);
    PlaceHeaderLabel(sender, 186, 80);
}

// ---- Error dialog ---------------------------------------------------------

QString TFormMain::ErrorDialogText(const QString& message) {
    // A character code test: letters and digits lie above the full stop, so "Port in use" becomes
    // "Port in use.", while a text ending in ".", ")" or "!" is left alone. The isEmpty test has
    // to come first, since back() needs a character.
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

QString TFormMain::ProgramTitle(const QString& filePath) {
    QString name = QFileInfo(filePath).fileName();
    // Cuts at the first dot, not the last: "NETTOOL.v2.exe" becomes "NETTOOL" and then "Nettool".
    // The first letter keeps its case, and a name without a dot is used whole.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

void TFormMain::ShowError(const QString& message) {
    if (ErrorDialog)
        ErrorDialog(ProgramTitle(QCoreApplication::applicationFilePath()),
                    ErrorDialogText(message));
}

// Catches whatever a handler throws and shows its message, after which the window goes on. The
// rest of the handler is skipped, so a handler should do the step that can fail before it changes
// the controls.
void TFormMain::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        // Must be called inside the catch block, because it reads the exception being handled.
        ShowError(engine::CurrentFailureMessage());
    }
}

// ---- Log and peer list ----------------------------------------------------

// The engine formats every line; the window shows it. While a burst is being
// served nothing can look at the window, so its lines gather and reach MemoLog
// in one insertion.
void TFormMain::LogLine(const QString& line) {
    if (logBatchDepth_ > 0) {
        // An empty line is a line as well, so an empty pendingLog_ alone does not tell whether one
        // was gathered; pendingRefresh_ does. The lines "", "b" thus give a line break and "b",
        // which shows as two lines.
        if (!pendingLog_.isEmpty() || pendingRefresh_) pendingLog_ += QLatin1Char('\n');
        pendingLog_ += line;
        pendingRefresh_ = true;
        return;
    }
    WriteLogText(line);
    RefreshPeerBox();
}

void TFormMain::ErrorLine(const QString& line) {
    // An error is written at once, even during a burst. Lines gathered earlier have to go first,
    // or the error would appear above what came before it.
    FlushLog();
    WriteLogText(line);
}

void TFormMain::AddToLog(const QString& text) {
    engine_.AddToLog(text);
}

void TFormMain::AppendErrorLine(const QString& message) {
    engine_.AppendErrorLine(message);
}

// Appends lines as new last lines, with the caret moved to the end and the
// view scrolled to it.
void TFormMain::WriteLogText(const QString& lines) {
    logBox_.Append(lines);
}

// The list box shows the peer list as it is now, nothing selected, scrolled to
// the top.
void TFormMain::RefreshPeerBox() {
    // The model is rebuilt before the selection is cleared, so the selection model already works
    // with the new rows. The address the user picked stays in EditIpAddress.
    peerModel_->Rebuild();
    ListBoxAdresses->selectionModel()->clear();
    ListBoxAdresses->scrollToTop();
}

void TFormMain::FlushLog() {
    // Tests the flag and not the text, since one gathered empty line still has to be written. With
    // nothing gathered this does nothing, so callers need not ask first.
    if (!pendingRefresh_) return;
    // The gathered text is taken and the flag reset before anything is written, so a second call
    // from inside the writing would find nothing and write no line twice.
    const QString lines = std::exchange(pendingLog_, QString());
    pendingRefresh_ = false;
    WriteLogText(lines);
    RefreshPeerBox();
}

void TFormMain::Button1Click() {
    // Gathered lines are written first so that they are cleared with the rest; otherwise they
    // would turn up in the emptied log.
    FlushLog();
    logBox_.Clear();
}

void TFormMain::SaveLog() {
    // Brings gathered lines into MemoLog, which is what gets saved.
    FlushLog();
    const QString path = ChooseSaveFile ? ChooseSaveFile() : QString();
    if (path.isEmpty()) return;
    // The text is read after the dialog has closed, so lines logged while it was open are in the
    // file too.
    SaveTextFile(path, MemoLog->toPlainText());
}

void TFormMain::SetLogLimits(int maxLines, int maxCharacters) {
    logBox_.SetLimits(maxLines, maxCharacters);
}

void TFormMain::ShowLogMenu(const QPoint& position) {
    // The caller owns the menu Qt creates here; the unique_ptr deletes it, and the save action
    // with it, once the choice has been handled.
    std::unique_ptr<QMenu> menu(MemoLog->createStandardContextMenu(position));
    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("Save log..."));
    save->setShortcut(QKeySequence::Save);
    // exec waits for the choice and returns null when the menu is dismissed. The standard entries
    // do their own work, so only the added one is compared. The position is relative to the
    // viewport, not to the whole text box.
    if (menu->exec(MemoLog->viewport()->mapToGlobal(position)) == save)
        Guard([this] { SaveLog(); });
}

void TFormMain::ListBoxAdressesClick() {
    if (peerModel_->rowCount() == 0) return;
    const QModelIndexList selected = ListBoxAdresses->selectionModel()->selectedIndexes();
    // RefreshPeerBox clears the selection after new lines, which can call this handler with
    // nothing selected. Returning here keeps the address the user has typed or picked.
    if (selected.isEmpty()) return;
    // The row's displayed text is used as the address unchanged, so the model must show nothing
    // but the address.
    EditIpAddress->setText(selected.first().data().toString());
}

// ---- Listeners ------------------------------------------------------------

void TFormMain::ButtonConnectPortClick() {
    // Read before the listeners are stopped, because it decides between connecting and
    // disconnecting and would be false afterwards.
    const bool wasActive = engine_.UdpActive();
    try {
        // Done when connecting as well, so a listener left from before does not stand in the way.
        // A failure here goes to the log instead of Guard, so the rest of the handler still runs.
        engine_.StopListeners();
    } catch (...) {
        AppendErrorLine(engine::CurrentFailureMessage());
    }
    if (wasActive) {
        ButtonConnectPort->setText(QStringLiteral("Connect"));
    } else {
        // If this throws, Guard reports it and the lines below are skipped: the caption still
        // reads "Connect" and the port field stays open for another try.
        engine_.StartListeners(EditPort->text());
        ButtonConnectPort->setText(QStringLiteral("Disconnect"));
    }
    // The port can be edited only while disconnected: wasActive is true when this click has just
    // disconnected.
    EditPort->setEnabled(wasActive);
    // The Send buttons follow what the engine reports as running, not what the click was meant to
    // do.
    ButtonSendUdp->setEnabled(engine_.UdpActive());
    ButtonSendTcpIp->setEnabled(engine_.TcpActive());
    ButtonDosamatrik->setEnabled(engine_.TcpActive());
}

void TFormMain::cbBroadcastClick() {
    engine_.SetBroadcastEnabled(cbBroadcast->isChecked());
}

void TFormMain::StopListeners() {
    engine_.StopListeners();
}

void TFormMain::StartServing() {
    // Several wakeups may be queued before the first is served; starting a running timer again
    // would only reset it.
    if (!serveTimer_->isActive()) serveTimer_->start();
}

// One burst: up to a few milliseconds of messages, logged in one go. The timer
// keeps coming back while messages wait and stops once a burst finds none.
void TFormMain::ServeHandoffs() {
    // The burst runs on the window's thread, so this is about how long painting and input may have
    // to wait.
    constexpr auto kBurst = std::chrono::milliseconds(8);
    constexpr auto kIdleGap = std::chrono::microseconds(200);
    std::size_t served = 0;
    Guard([&] {
        // Ends the batch in its destructor, so the gathered lines are written even when serving
        // throws, and before Guard opens the error box. Depth is a counter so that bursts may
        // nest; only the outermost one writes.
        struct Batch {
            TFormMain& form;
            explicit Batch(TFormMain& f) : form(f) { ++form.logBatchDepth_; }
            ~Batch() {
                if (--form.logBatchDepth_ == 0) form.FlushLog();
            }
        } batch(*this);
        served = engine_.ServeFor(kBurst, kIdleGap);
    });
    // Both tests are needed: after an exception served is still 0 although messages may wait, and
    // one may arrive just after the burst. One handed over after this check queues StartServing,
    // which runs on this same thread later and starts the timer again.
    if (served == 0 && engine_.PendingHandoffs() == 0) serveTimer_->stop();
}

// ---- Senders --------------------------------------------------------------

engine::SendTarget TFormMain::Target() const {
    // Read from the controls anew for each send, so a changed address or broadcast tick counts at
    // once. The port is handed over as text; turning it into a number is left to the engine.
    return {EditPort->text(), EditIpAddress->text(), cbBroadcast->isChecked()};
}

compose::CheckChoice TFormMain::CheckChoice() const {
    compose::CheckChoice choice;
    // The buttons exclude each other, so at most one of the two is true; with RadioButton1 checked
    // both are false and nothing is appended. Despite its caption, rbCRC32 selects the 8-bit sum.
    choice.crc16 = rbCRC16->isChecked();
    choice.sum8 = rbCRC32->isChecked();
    return choice;
}

void TFormMain::ButtonSendUdpClick() {
    engine_.SendUdpMessage(EditMessageUdp->text(), Target(), CheckChoice());
}

void TFormMain::EditMessageUdpKeyPress(QChar key) {
    // Sends through the same method as the button, so both ways use the same target and check
    // choice. 13 is the carriage return that eventFilter passes for either Enter key.
    if (key == QChar(13)) ButtonSendUdpClick();
}

void TFormMain::ButtonSendTcpIpClick() {
    // Without a target there is nothing to connect to: the user is taken there.
    if (EditIpAddress->text().isEmpty()) {
        // Moves the caret to the missing address and leaves without an error box. Enter in the
        // message field comes this way too, so the focus jumps there as well.
        EditIpAddress->setFocus();
        return;
    }
    engine_.SendTcpLine(EditMessageTcpIp->text(), Target(), CheckChoice());
}

void TFormMain::EditMessageTcpIpKeyPress(QChar key) {
    if (key == QChar(13)) ButtonSendTcpIpClick();
}

void TFormMain::ButtonDosamatrikClick() {
    compose::OrderFields fields;
    // RadioButtonRequest and RadioButtonReady exclude each other, so false stands for
    // RadioButtonReady and the second button need not be read.
    fields.request = RadioButtonRequest->isChecked();
    // The field texts go over as typed, leading zeros included, and an emptied field goes over as
    // an empty text; nothing is checked or padded here.
    fields.werknummer = ToU16(EditWerknummer->text());
    fields.ordernumber = ToU16(EditOrdernumber->text());
    fields.position = ToU16(EditPosition->text());
    fields.menge = ToU16(EditMenge->text());
    fields.usernumber = ToU16(EditUsernumber->text());
    engine_.SendOrderTelegram(fields, Target(), CheckChoice());
}
