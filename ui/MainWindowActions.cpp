// The window's actions: the features of the log's context menu, their check marks kept true.
#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeySequence>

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

void MainWindow::SetUpActions() {
    Actions& a = actions_;
    a.copyLine = MakeAction(this, "Copy line");
    a.find = MakeAction(this, "Find...", false, QKeySequence::Find);
    a.showBytes = MakeAction(this, "Show bytes (hex)", true);
    // For devices that end their lines with CR: the choice applies to the
    // connections open now from their next read on.
    a.lineEnd = new QActionGroup(this);
    const std::pair<const char*, net::LineEnd> ends[] = {
        {"LF", net::LineEnd::Lf},
        {"CR", net::LineEnd::Cr},
        {"CR, LF or CR LF", net::LineEnd::Any},
    };
    for (const auto& [text, end] : ends) {
        QAction* choice = a.lineEnd->addAction(MakeAction(this, text, true));
        choice->setData(int(end));
    }
    a.showAddresses = MakeAction(this, "Show addresses and ports", true);
    a.pauseView = MakeAction(this, "Pause view", true, QKeySequence(Qt::CTRL | Qt::Key_P));
    a.keepTcp = MakeAction(this, "Keep TCP connection open", true);
    a.closeTcp = MakeAction(this, "Close TCP connection");
    a.connections = MakeAction(this, "TCP connections...");
    a.replies = MakeAction(this, "Replies...");
    a.saveLog = MakeAction(this, "Save log...", false, QKeySequence::Save);
    a.logToFile = MakeAction(this, "Log to file...", true);
    a.joinGroup = MakeAction(this, "Join multicast group...");
    WireActions();

    auto* separator = new QAction(this);
    separator->setSeparator(true);
    log_.SetMenuEntries({
        {QString(), {a.copyLine, a.find, a.showBytes}},
        {QStringLiteral("Received line end"), a.lineEnd->actions()},
        {QString(),
         {a.showAddresses, a.pauseView, a.keepTcp, a.closeTcp, a.connections, a.replies,
          a.joinGroup, separator, a.saveLog, a.logToFile}},
    });
    connect(&log_, &LogPresenter::MenuAboutToShow, this, [this] { RefreshActions(); });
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
    on(actions_.copyLine, [this](bool) {
        if (log_.MenuLine()) QGuiApplication::clipboard()->setText(*log_.MenuLine());
    });
    on(actions_.find, [this](bool) { log_.OpenFind(); });
    on(actions_.showBytes, [this](bool checked) { SetShowBytes(checked); });
    for (QAction* choice : actions_.lineEnd->actions())
        on(choice, [this, end = net::LineEnd(choice->data().toInt())](bool) {
            engine_.SetReceivedLineEnd(end);
        });
    on(actions_.showAddresses, [this](bool checked) { engine_.SetShowAddresses(checked); });
    on(actions_.pauseView, [this](bool checked) { SetViewPaused(checked); });
    on(actions_.keepTcp, [this](bool checked) { SetKeepTcpOpen(checked); });
    on(actions_.closeTcp, [this](bool) { CloseTcpConnection(); });
    on(actions_.connections, [this](bool) { OpenConnections(); });
    on(actions_.replies, [this](bool) { OpenReplies(); });
    on(actions_.saveLog, [this](bool) { SaveLog(); });
    on(actions_.logToFile, [this](bool) { ToggleLogToFile(); });
    on(actions_.joinGroup, [this](bool) { JoinGroupClick(); });
}

void MainWindow::RefreshActions() {
    actions_.copyLine->setEnabled(log_.MenuLine().has_value());
    actions_.showBytes->setChecked(ShowBytes());
    const net::LineEnd end = engine_.ReceivedLineEnd();
    for (QAction* choice : actions_.lineEnd->actions())
        choice->setChecked(net::LineEnd(choice->data().toInt()) == end);
    actions_.showAddresses->setChecked(engine_.ShowAddresses());
    actions_.pauseView->setChecked(ViewPaused());
    actions_.keepTcp->setChecked(keepTcpOpen_);
    actions_.closeTcp->setEnabled(!engine_.KeptPeer().isEmpty());
    actions_.logToFile->setChecked(engine_.LogFileOpen());
    // Groups are joined on the listening sockets.
    actions_.joinGroup->setEnabled(engine_.UdpActive());
}
