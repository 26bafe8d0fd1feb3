// The window's actions: every feature of the menu bar and the log's menu, their marks kept true.
#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPlainTextEdit>

#include <utility>

#include "net/LineReader.h"
#include "ui/MainWindow.h"

namespace {

QAction* MakeAction(QObject* owner, const char* text, bool checkable = false,
                    const QKeySequence& shortcut = QKeySequence()) {
    auto* action = new QAction(QString::fromUtf8(text), owner);
    action->setCheckable(checkable);
    action->setShortcut(shortcut);
    return action;
}

}  // namespace

// The texts carry their mnemonics (Alt+letter in an open menu).
void MainWindow::SetUpActions() {
    Actions& a = actions_;
    a.quit = MakeAction(this, "&Quit", false, QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+C and Ctrl+A are the log's own keys where it has the focus, and a
    // field's own keys in the field: shown here, never taken from them.
    a.copySelection = MakeAction(this, "&Copy", false, QKeySequence::Copy);
    a.selectAll = MakeAction(this, "Select &all", false, QKeySequence::SelectAll);
    for (QAction* own : {a.copySelection, a.selectAll}) own->setShortcutContext(Qt::WidgetShortcut);
    a.clearLog = MakeAction(this, "C&lear log");
    a.manual = MakeAction(this, "&Manual", false, QKeySequence::HelpContents);
    a.about = MakeAction(this, "&About");
    a.copyLine = MakeAction(this, "Copy li&ne");
    a.find = MakeAction(this, "&Find...", false, QKeySequence::Find);
    a.showBytes = MakeAction(this, "Show &bytes (hex)", true);
    // For devices that end their lines with CR: the choice applies to the
    // connections open now from their next read on.
    a.lineEnd = new QActionGroup(this);
    const std::pair<const char*, net::LineEnd> ends[] = {
        {"&LF", net::LineEnd::Lf},
        {"&CR", net::LineEnd::Cr},
        {"CR, LF &or CR LF", net::LineEnd::Any},
    };
    for (const auto& [text, end] : ends) {
        QAction* choice = a.lineEnd->addAction(MakeAction(this, text, true));
        choice->setData(int(end));
    }
    a.lineEndMenu = new QMenu(QStringLiteral("Received line &end"), this);
    a.lineEndMenu->addActions(a.lineEnd->actions());
    a.showAddresses = MakeAction(this, "Show a&ddresses and ports", true);
    a.pauseView = MakeAction(this, "&Pause view", true, QKeySequence(Qt::CTRL | Qt::Key_P));
    a.keepTcp = MakeAction(this, "&Keep TCP connection open", true);
    a.closeTcp = MakeAction(this, "&Close TCP connection");
    a.connections = MakeAction(this, "C&onnections...");
    a.replies = MakeAction(this, "&Replies...");
    a.checkReceived = MakeAction(this, "&Check received", true);
    a.checkReceived->setToolTip(
        QStringLiteral("Verifies the check value every received message ends with, by the "
                       "check choice for sends; a wrong or missing one is said in the log"));
    a.sequences = MakeAction(this, "&Sequences...");
    a.saveLog = MakeAction(this, "&Save log...", false, QKeySequence::Save);
    a.logToFile = MakeAction(this, "&Log to file...", true);
    a.joinGroup = MakeAction(this, "&Join multicast group...");
    WireActions();
    SetUpMenus();
    RefreshActions();
}

// triggered, not toggled: a check mark set to show the state runs no handler.
void MainWindow::WireActions() {
    const auto on = [this](QAction* action, auto handler) {
        connect(action, &QAction::triggered, this, [this, handler](bool checked) {
            Guard([&] { handler(checked); });
            RefreshActions();
        });
    };
    on(actions_.quit, [this](bool) { close(); });
    on(actions_.copySelection, [this](bool) { logEdit->copy(); });
    on(actions_.selectAll, [this](bool) { logEdit->selectAll(); });
    on(actions_.clearLog, [this](bool) { ClearLogClick(); });
    on(actions_.manual, [this](bool) {
        // The manual page, shown by the desktop's help viewer where there is one.
        if (!OpenUrl || !OpenUrl(QUrl(QStringLiteral("man:Kalvorant-nettest(1)"))))
            ShowError(
                QStringLiteral("No viewer opened the manual; in a terminal: "
                               "man Kalvorant-nettest"));
    });
    on(actions_.about, [this](bool) { ShowAbout(); });
    on(actions_.copyLine, [this](bool) {
        if (log_.MenuLine()) QGuiApplication::clipboard()->setText(*log_.MenuLine());
    });
    on(actions_.find, [this](bool) { log_.OpenFind(); });
    // A switch turns from what is on now: Pause (the key) or a call may have
    // changed it since its mark was last set.
    on(actions_.showBytes, [this](bool) { SetShowBytes(!ShowBytes()); });
    for (QAction* choice : actions_.lineEnd->actions())
        on(choice, [this, end = net::LineEnd(choice->data().toInt())](bool) {
            engine_.SetReceivedLineEnd(end);
        });
    on(actions_.showAddresses,
       [this](bool) { engine_.SetShowAddresses(!engine_.ShowAddresses()); });
    on(actions_.pauseView, [this](bool) { SetViewPaused(!ViewPaused()); });
    on(actions_.keepTcp, [this](bool) { SetKeepTcpOpen(!keepTcpOpen_); });
    on(actions_.closeTcp, [this](bool) { CloseTcpConnection(); });
    on(actions_.connections, [this](bool) { OpenConnections(); });
    on(actions_.replies, [this](bool) { OpenReplies(); });
    on(actions_.checkReceived, [this](bool) {
        checkReceived_ = !checkReceived_;
        ApplyCheckChoice();
    });
    on(actions_.sequences, [this](bool) { OpenSequences(); });
    on(actions_.saveLog, [this](bool) { SaveLog(); });
    on(actions_.logToFile, [this](bool) { ToggleLogToFile(); });
    on(actions_.joinGroup, [this](bool) { JoinGroupClick(); });
}

void MainWindow::RefreshActions() {
    actions_.copySelection->setEnabled(logEdit->textCursor().hasSelection());
    actions_.copyLine->setEnabled(log_.MenuLine().has_value());
    actions_.showBytes->setChecked(ShowBytes());
    const net::LineEnd end = engine_.ReceivedLineEnd();
    for (QAction* choice : actions_.lineEnd->actions())
        choice->setChecked(net::LineEnd(choice->data().toInt()) == end);
    actions_.showAddresses->setChecked(engine_.ShowAddresses());
    actions_.pauseView->setChecked(ViewPaused());
    actions_.keepTcp->setChecked(keepTcpOpen_);
    actions_.checkReceived->setChecked(checkReceived_);
    actions_.closeTcp->setEnabled(!engine_.KeptPeer().isEmpty());
    actions_.logToFile->setChecked(engine_.LogFileOpen());
    // Groups are joined on the listening sockets.
    actions_.joinGroup->setEnabled(engine_.UdpActive());
    ShowState();
}
