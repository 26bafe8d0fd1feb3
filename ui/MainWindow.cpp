// The window's handlers: clicks, connect and disconnect, sends, errors.
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

#include <exception>

#include "engine/FailureText.h"
#include "engine/Utf16.h"
#include "net/IntText.h"
#include "ui/ErrorBox.h"
#include "ui/MainWindowGeometry.h"
#include "ui/ObjectNames.h"
#include "ui/PeerListModel.h"
#include "ui/Placement.h"
#include "ui/widgets/ControlParts.h"
#include "ui/widgets/HeaderBand.h"
#include "ui/widgets/ListenPanel.h"
#include "ui/widgets/SendRow.h"
#include "ui/widgets/TelegramRow.h"

// The resources live in a static library; name them once so the linker keeps them.
static void InitKalvorantResources() {
    Q_INIT_RESOURCE(resources);
}

using ui_parts::Make;

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent),
      menuBar_(Make<QMenuBar>(this, object_names::menuBar)),
      clientArea_(Make<QWidget>(this, object_names::clientArea)),
      // The header shows the logo from the resources: they are named first.
      header_((InitKalvorantResources(), new HeaderBand(clientArea_))),
      clientPanel(Make<QFrame>(clientArea_, object_names::clientPanel)),
      controlsPanel(Make<QFrame>(clientPanel, object_names::controlsPanel)),
      logEdit(Make<QPlainTextEdit>(clientPanel, object_names::logEdit)),
      clearLogButton(Make<QPushButton>(controlsPanel, object_names::clearLogButton)),
      sendStatusLabel(Make<QLabel>(controlsPanel, object_names::sendStatusLabel)),
      log_(logEdit),
      engine_(log_),
      peerModel_(new PeerListModel([this] { return engine_.PeerSnapshot(); }, this)),
      listen_(new ListenPanel(peerModel_, controlsPanel)),
      udp_(new SendRow(SendRow::Kind::Udp, controlsPanel)),
      tcp_(new SendRow(SendRow::Kind::Tcp, controlsPanel)),
      telegram_(new TelegramRow(controlsPanel)),
      sendStatusTimer_(new QTimer(this)) {
    setObjectName(QLatin1String(object_names::mainWindow));

    ErrorDialog = [](const QString& title, const QString& text) {
        MakeErrorBox(QApplication::activeWindow(), title, text)->exec();
    };
    InfoDialog = [this](const QString& title, const QString& text) {
        QMessageBox::about(this, title, text);
    };
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    ChooseSaveFile = [this] {
        return QFileDialog::getSaveFileName(this, QStringLiteral("Save log"),
                                            QStringLiteral("kalvorant-log.txt"),
                                            QStringLiteral("Text files (*.txt);;All files (*)"));
    };

    ChooseGroup = [this](const QString& interfaceName) { return AskForGroup(interfaceName); };
    ChooseLogFile = [this] {
        QFileDialog dialog(this, QStringLiteral("Log to file"), QString(),
                           QStringLiteral("Text files (*.txt);;All files (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // The file is appended to, never replaced.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.selectFile(QStringLiteral("kalvorant-log.txt"));
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                   ? dialog.selectedFiles().first()
                   : QString();
    };

    BuildControls();
    WireHandlers();
    SetUpReplies();
    SetUpConnections();

    // The bar adds its height; the client area below keeps the designed size.
    resize(ui_layout::kClientWidth, ui_layout::kClientHeight + menuBar_->sizeHint().height());
    CentreOnScreen(this);
    OnCreate();
}

MainWindow::~MainWindow() {
    // The header outlives this part of the window.
    disconnect(header_, nullptr, this, nullptr);
    // Sends and listener threads log into this window; they must end while
    // the controls still exist, a send under way without waiting for its time limit.
    engine_.CancelSends(QStringLiteral("Close"));
    try {
        StopListeners();
    } catch (...) {
    }
}

void MainWindow::WireHandlers() {
    const auto wire = [this](auto* sender, auto signal, void (MainWindow::*handler)()) {
        connect(sender, signal, this,
                [this, handler] { Guard([this, handler] { (this->*handler)(); }); });
    };
    wire(listen_, &ListenPanel::ConnectClicked, &MainWindow::ConnectClick);
    wire(listen_, &ListenPanel::BroadcastToggled, &MainWindow::BroadcastToggled);
    // The button or Enter in the message field.
    wire(udp_, &SendRow::SendRequested, &MainWindow::SendUdpClick);
    wire(tcp_, &SendRow::SendRequested, &MainWindow::SendTcpClick);
    wire(telegram_, &TelegramRow::SendRequested, &MainWindow::SendOrderClick);
    wire(clearLogButton, &QPushButton::clicked, &MainWindow::ClearLogClick);
    wire(listen_, &ListenPanel::PeerPicked, &MainWindow::PeerListClick);
    wire(header_, &HeaderBand::LinkClicked, &MainWindow::LinkClick);

    connect(sendStatusTimer_, &QTimer::timeout, this, [this] { ShowSendStatus(); });

    log_.Attach(this);
    connect(&log_, &LogPresenter::PeersMayHaveChanged, this, [this] { RefreshPeerBox(); });
    SetUpActions();
}

// ---- Window events -------------------------------------------------------

void MainWindow::OnCreate() {
    setMinimumSize(size());
    logEdit->clear();
    peerModel_->Rebuild();
}

void MainWindow::OnShow() {
    listen_->FocusConnect();
}

void MainWindow::OnClose() {
    // The sends still waiting go with the window, each with its line.
    engine_.CancelSends(QStringLiteral("Close"));
    StopListeners();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) Guard([this] { OnShow(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    try {
        OnClose();
        event->accept();
    } catch (...) {
        // The window stays open and says why.
        event->ignore();
        const std::exception_ptr failure = std::current_exception();
        Guard([failure] { std::rethrow_exception(failure); });
    }
}

// ---- Web link -------------------------------------------------------------

void MainWindow::LinkClick() {
    // Whatever happens when opening the address stays silent.
    try {
        if (OpenUrl) OpenUrl(header_->Url());
    } catch (...) {
    }
}

// ---- Error dialog ---------------------------------------------------------

QString MainWindow::ErrorDialogText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
    return message;
}

QString MainWindow::ProgramTitle(const QString& filePath) {
    QString name = QFileInfo(filePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

void MainWindow::ShowError(const QString& message) {
    if (ErrorDialog)
        ErrorDialog(ProgramTitle(QCoreApplication::applicationFilePath()),
                    ErrorDialogText(message));
}

void MainWindow::Guard(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        ShowError(engine::CurrentFailureMessage());
    }
}

// ---- Log and peer list ----------------------------------------------------

void MainWindow::AddToLog(const QString& text) {
    engine_.AddToLog(text);
    log_.Follow();
}

void MainWindow::AppendErrorLine(const QString& message) {
    engine_.AppendErrorLine(message);
    log_.Follow();
}

// The list box shows the peer list as it is now, nothing selected, scrolled to
// the top.
void MainWindow::RefreshPeerBox() {
    listen_->ShowPeers();
}

void MainWindow::ClearLogClick() {
    log_.Clear();
}

void MainWindow::SaveLog() {
    log_.Save(ChooseSaveFile);
}

void MainWindow::ToggleLogToFile() {
    if (engine_.LogFileOpen()) {
        engine_.CloseLogFile();
        return;
    }
    const QString path = ChooseLogFile ? ChooseLogFile() : QString();
    if (path.isEmpty()) return;
    // A file that cannot be opened goes to the error dialog; the log runs on without it.
    engine_.OpenLogFile(path);
}

void MainWindow::SetLogLimits(int maxLines, int maxCharacters) {
    log_.SetLimits(maxLines, maxCharacters);
}

void MainWindow::SetShowBytes(bool on) {
    log_.SetShowBytes(on);
}

void MainWindow::PeerListClick() {
    listen_->TakePickedPeer();
}

// ---- Listeners ------------------------------------------------------------

void MainWindow::ConnectClick() {
    const bool wasActive = engine_.UdpActive();
    try {
        engine_.StopListeners();
    } catch (...) {
        AppendErrorLine(engine::CurrentFailureMessage());
    }
    log_.Follow();
    if (!wasActive) {
        const QString port = listen_->PortText();
        engine_.StartListeners(port);
        // The field shows the port listened on: the one the system picked for
        // port 0, or where a number past 65535 wrapped to ("70000" is 4464).
        const std::vector<std::uint16_t> bound = engine_.UdpPorts();
        if (!bound.empty() && port.trimmed() != QString::number(bound.front()))
            listen_->SetPortText(QString::number(bound.front()));
    }
    listen_->SetListening(!wasActive);
    // Disconnect has left every group.
    ShowGroups();
    udp_->SetSendEnabled(engine_.UdpActive());
    tcp_->SetSendEnabled(engine_.TcpActive());
    telegram_->SetSendEnabled(engine_.TcpActive());
}

void MainWindow::BroadcastToggled() {
    engine_.SetBroadcastEnabled(listen_->Target().broadcast);
}

// Ends a send under way too: it may use a listening socket, and the user who
// disconnects or closes does not wait for its time limit.
void MainWindow::StopListeners() {
    engine_.StopListeners();
    log_.Follow();
}
