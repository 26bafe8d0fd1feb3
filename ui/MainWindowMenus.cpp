// The window's menus: the menu bar and the log's context menu over the one set of actions.
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QStringList>
#include <QTimer>

#include <vector>

#include "ui/MainWindow.h"
#include "ui/widgets/HeaderBand.h"

#ifndef KALVORANT_VERSION
#define KALVORANT_VERSION "unknown"
#endif

namespace {

// One entry of a menu; no action is a separator. A submenu is its menuAction().
struct MenuRow {
    const char* menu;
    QAction* action;
};

}  // namespace

void MainWindow::SetUpMenus() {
    Actions& a = actions_;
    QAction* const lineEnd = a.lineEndMenu->menuAction();
    // The bar, menu by menu in the order they stand; a feature joins with one row.
    const MenuRow bar[] = {
        {"&File", a.logToFile},
        {"&File", a.saveLog},
        {"&File", nullptr},
        {"&File", a.quit},
        {"&Edit", a.copySelection},
        {"&Edit", a.copyLine},
        {"&Edit", a.selectAll},
        {"&Edit", nullptr},
        {"&Edit", a.find},
        {"&Edit", nullptr},
        {"&Edit", a.clearLog},
        {"&View", a.pauseView},
        {"&View", a.showBytes},
        {"&View", a.showAddresses},
        {"&View", lineEnd},
        {"&Connection", a.keepTcp},
        {"&Connection", a.closeTcp},
        {"&Connection", nullptr},
        {"&Connection", a.connections},
        {"&Connection", a.joinGroup},
        {"&Tools", a.replies},
        {"&Tools", a.sequences},
        {"&Tools", a.checkReceived},
        {"&Help", a.manual},
        {"&Help", a.about},
    };
    // A window's bar on every desktop, never a global one: the client area's
    // place below it is the same everywhere.
    menuBar_->setNativeMenuBar(false);
    QMenu* menu = nullptr;
    for (const MenuRow& row : bar) {
        if (!menu || menu->title() != QString::fromUtf8(row.menu)) {
            menu = menuBar_->addMenu(QString::fromUtf8(row.menu));
            connect(menu, &QMenu::aboutToShow, this, [this] {
                // "Copy line" from the bar copies the caret's line.
                log_.TakeCaretLine();
                RefreshActions();
            });
        }
        if (row.action)
            menu->addAction(row.action);
        else
            menu->addSeparator();
    }

    // The log's menu: what is done with the log and its lines, no text editing.
    const auto separator = [this] {
        auto* line = new QAction(this);
        line->setSeparator(true);
        return line;
    };
    log_.SetMenuActions({a.copySelection, a.copyLine,  a.selectAll,     a.find,      separator(),
                         a.showBytes,     lineEnd,     a.showAddresses, a.pauseView, separator(),
                         a.keepTcp,       a.closeTcp,  a.connections,   a.replies,   a.sequences,
                         a.joinGroup,     separator(), a.saveLog,       a.logToFile, a.clearLog});
    connect(&log_, &LogPresenter::MenuAboutToShow, this, [this] { RefreshActions(); });

    // F10 opens the bar's first menu, as on Windows; Left and Right go on.
    connect(new QShortcut(QKeySequence(Qt::Key_F10), this), &QShortcut::activated, this, [this] {
        const QList<QAction*> menus = menuBar_->actions();
        if (!menus.isEmpty()) menuBar_->setActiveAction(menus.first());
    });

    // A kept connection opens and ends on the send thread and by the device:
    // the state line looks a few times a second.
    auto* stateTimer = new QTimer(this);
    connect(stateTimer, &QTimer::timeout, this, [this] { ShowState(); });
    stateTimer->start(250);
}

void MainWindow::ShowState() {
    QStringList lines;
    const QString logFile = engine_.LogFilePath();
    if (!logFile.isEmpty())
        lines << QStringLiteral("Logging to %1").arg(QDir::toNativeSeparators(logFile));
    const QString kept = engine_.KeptPeer();
    if (!kept.isEmpty())
        lines << QStringLiteral("TCP kept open to %1").arg(kept);
    else if (keepTcpOpen_)
        lines << QStringLiteral("Keep TCP open: on");
    header_->ShowState(lines);
}

void MainWindow::ShowAbout() {
    if (!InfoDialog) return;
    InfoDialog(
        QStringLiteral("About Kalvorant-nettest"),
        QStringLiteral("<p><b>Kalvorant UDP - TCP/IP - Network Test Tool</b><br>Version %1</p>"
                       "<p>Copyright (C) 2026 Kalvorant GmbH<br>MIT License</p>"
                       "<p>The manual: <tt>man Kalvorant-nettest</tt></p>")
            .arg(QStringLiteral(KALVORANT_VERSION)));
}
