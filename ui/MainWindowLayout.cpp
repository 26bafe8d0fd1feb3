// The window's layout: its parts made up and placed, and placed again on resize.
#include "ui/MainWindow.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>

#include <utility>
#include <vector>

#include "ui/CaptionFit.h"
#include "ui/FocusRing.h"
#include "ui/KeyFilters.h"
#include "ui/LogWrap.h"
#include "ui/MainWindowGeometry.h"
#include "ui/WindowFont.h"
#include "ui/widgets/ControlParts.h"
#include "ui/widgets/HeaderBand.h"
#include "ui/widgets/ListenPanel.h"
#include "ui/widgets/SendRow.h"
#include "ui/widgets/TelegramRow.h"

using namespace ui_layout;

// The window's own controls (the panels, the log, Clear log and the send
// status); the parts make up theirs. Then the tab order and the captions'
// fit, which span the parts.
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

    ui_parts::PlaceAll({{clearLogButton, kButtonLeft, 281, 113, 25},
                        {sendStatusLabel, 131, 285, kMessageWidth, 17}},
                       QPoint(0, 0));
    sendStatusLabel->hide();
    sendStatusLabel->setTextFormat(Qt::PlainText);
    clearLogButton->setText(QStringLiteral("Clear log"));
    // No default button: Enter in a field presses nothing. Enter on a focused
    // button presses it.
    clearLogButton->setAutoDefault(false);
    clearLogButton->installEventFilter(new EnterClicksFilter(this));

    // What a screen reader says of each control: its name, where the caption
    // beside it does not say all, and what it does.
    ui_parts::Speak({
        {clearLogButton, "Clear log", "Empties the log"},
        {logEdit, "Log", "What was sent and received; the context menu has more"},
        {sendStatusLabel, "Send status", "Sends that are still waiting"},
    });

    // The focus shows on the log as on every other control.
    new FocusRing(logEdit);

    for (QFrame* panel : {clientPanel, controlsPanel}) panel->setFocusPolicy(Qt::NoFocus);
    // Tab follows the layout: top to bottom, each row left to right.
    QList<QWidget*> tabOrder = header_->TabOrder() + listen_->TabOrder() + udp_->TabOrder() +
                               tcp_->TabOrder() + telegram_->TabOrder();
    tabOrder += {clearLogButton, logEdit};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);
    FitCaptions();
}

// The designed sizes fit Tahoma. A replacement face may be wider or taller:
// the captions' pixel size then comes down until every text fits its place,
// and each caption grows to its text, the column left of the fields to the
// left so that it keeps its right edge. One size for every part.
void MainWindow::FitCaptions() {
    std::vector<Caption> captions;
    for (const std::vector<Caption>& part :
         {listen_->Captions(), udp_->Captions(), tcp_->Captions(), telegram_->Captions(),
          header_->Captions()})
        captions.insert(captions.end(), part.begin(), part.end());
    const int pixelSize = FitCaptionPixelSize(captions, 13, 9);
    setFont(WindowFont(pixelSize));
    header_->FinishFonts();
    listen_->FinishCaptions();
    udp_->FinishCaptions();
    tcp_->FinishCaptions();
    telegram_->FinishCaptions();
}

// ---- Layout ---------------------------------------------------------------

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayOut();
}

// The parts follow the window's width; each keeps its own right-anchored
// controls and stretching fields in place.
void MainWindow::LayOut() {
    const int bar = menuBar_->sizeHint().height();
    menuBar_->setGeometry(0, 0, width(), bar);
    clientArea_->setGeometry(0, bar, width(), height() - bar);
    const int w = clientArea_->width();
    const int h = clientArea_->height();
    const int dx = w - kClientWidth;
    header_->setGeometry(0, 0, w, kHeadingHeight);

    clientPanel->setGeometry(0, kHeadingHeight, w, h - kHeadingHeight);
    const int inner = w - 2 * kPanelBevel;
    controlsPanel->setGeometry(kPanelBevel, kPanelBevel, inner, kMainHeight);
    const std::pair<QWidget*, Band> bands[] = {
        {listen_, kListenBand},
        {udp_, kUdpBand},
        {tcp_, kTcpBand},
        {telegram_, kTelegramBand},
    };
    for (const auto& [part, band] : bands) part->setGeometry(0, band.top, inner, band.height);
    logEdit->setGeometry(kPanelBevel, kPanelBevel + kMainHeight, inner,
                         h - kHeadingHeight - kMainHeight - 2 * kPanelBevel);

    sendStatusLabel->resize(kMessageWidth + dx, sendStatusLabel->height());
    clearLogButton->move(kButtonLeft + dx, clearLogButton->y());
}
