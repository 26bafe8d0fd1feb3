// The menu bar driven by keyboard and mouse, the keyboard's reach elsewhere, and the state shown.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "tests/ui/Controls.h"
#include "tests/ui/NetFixture.h"
#include "ui/ConnectionsDialog.h"
#include "ui/FindBar.h"
#include "ui/LogBox.h"
#include "ui/MainWindow.h"
#include "ui/Placement.h"
#include "ui/RepliesDialog.h"
#include "ui/SequencesPanel.h"

namespace {

// Shown strips each ampersand, so a text such as "&File" compares as "File". The extra QString is
// a copy, needed because remove changes the string it is called on.
QString Shown(const QAction* action) {
    return QString(action->text()).remove(QLatin1Char('&'));
}

// Every action of a menu and of its submenus.
void Collect(const QMenu* menu, QList<QAction*>& into) {
    // Walks the menu depth first: an entry with a submenu is listed itself, then the submenu's
    // entries follow it. Results are appended to the caller's list without clearing it, which lets
    // BarActions gather several menus into one list.
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        into << action;
        if (action->menu()) Collect(action->menu(), into);
    }
}

// Drives a real, active MainWindow while its dialogs, link opener and file choosers are replaced
// by callbacks that only record what was asked. That keeps modal boxes from stopping a test, and
// lets a test read infos, opened and saveAsked afterwards. Popups are fetched through OpenPopup,
// or through LogMenuActions where opening the menu blocks.
class WindowMenu : public ::testing::Test {
  protected:
    // The callbacks go in before the window is shown. If the final assertion fails, googletest
    // skips the test body but still runs TearDown.
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.InfoDialog = [this](const QString& title, const QString& text) {
            infos.push_back(title + QLatin1Char('\n') + text);
        };
        // Records the link and reports success, so nothing is launched outside the test.
        form.OpenUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        // The log file lands in the fixture's temporary directory, which gives each test a path of
        // its own.
        form.ChooseLogFile = [this] { return dir.filePath(QStringLiteral("log.txt")); };
        // Counts the request and hands back an empty name, so the SaveLog row can check that it
        // was asked for exactly once.
        form.ChooseSaveFile = [this] {
            ++saveAsked;
            return QString();
        };
        form.show();
        form.activateWindow();
        // Keys and shortcuts depend on the window being active, and activation is granted
        // asynchronously by the window system, hence the wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Puts away what a test left behind: an open popup, then an open log file. A test in which an
    // error dialog may properly appear has to clear dialogs itself, or the last check fails it.
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        if (form.Engine().LogFileOpen()) form.Engine().CloseLogFile();
        EXPECT_TRUE(dialogs.empty());
    }

    QMenuBar* Bar() const { return Controls::Find<QMenuBar>(form, "MenuBar"); }
    // Each title on the bar must carry a menu, since Collect uses the pointer without a check.
    QList<QAction*> BarActions() const {
        QList<QAction*> all;
        for (QAction* title : Bar()->actions()) Collect(title->menu(), all);
        return all;
    }
    // Waits for a visible popup menu while events keep running, and returns null when the wait
    // times out. The result of the wait decides, not the pointer: menu may already be set while
    // the popup is still hidden.
    static QMenu* OpenPopup() {
        QMenu* menu = nullptr;
        const bool open = QTest::qWaitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        });
        return open ? menu : nullptr;
    }
    // Opens the log's context menu (exec blocks: the menu is used from a
    // timer) and hands over its actions.
    QList<QAction*> LogMenuActions(const std::function<void()>& open) {
        // The timers must run before open is called, because open returns only after the menu has
        // closed; they fire inside the menu's own event loop. The list of actions is taken before
        // the menu is closed.
        QList<QAction*> actions;
        bool used = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // A tick without a menu just waits for the next one, 10 ms later. Once used is set,
            // later ticks do nothing, so the list keeps the actions of the first menu found.
            if (!menu || used) return;
            used = true;
            actions = menu->actions();
            menu->close();
        });
        poll.start();
        QTimer watchdog;  // a menu never found must not hang the test
        watchdog.setSingleShot(true);
        // Closes whatever popup is active after five seconds, even one that is no QMenu, which the
        // poll would pass over. In that case used stays false and the check after open reports it.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        watchdog.start(5000);
        open();
        EXPECT_TRUE(used);
        return actions;
    }

    // Members are destroyed in reverse order, so dir has to stand before form: the window is gone
    // before the directory is deleted. ui is initialised from form and has to stand after it.
    QTemporaryDir dir;
    MainWindow form;
    const Controls ui{form};
    std::vector<QString> dialogs;
    std::vector<QString> infos;
    std::vector<QUrl> opened;
    int saveAsked = 0;
};

// ---- The bar -------------------------------------------------------------------

// The menus in their order, each title and each entry with a mnemonic of its
// own within its menu; every action of the log's menu is there too, the same
// action, so that one state shows in both.
TEST_F(WindowMenu, BarHoldsEveryFeatureOnceWithItsOwnMnemonics) {
    // Other tests pick menus by position (0 and 1 for the arrow keys, 2 for View), so a changed
    // order breaks them as well.
    QStringList titles;
    for (QAction* title : Bar()->actions()) titles << Shown(title);
    EXPECT_EQ(titles, (QStringList{"File", "Edit", "View", "Connection", "Tools", "Help"}));

    // Compares the key sequences that Qt derives from the ampersands; a text without one gives an
    // empty sequence and fails. seen starts anew with each call, so a letter may recur in
    // different menus: L serves both the File and the Edit menu.
    const auto mnemonicsDiffer = [](const QList<QAction*>& actions, const std::string& where) {
        QList<QKeySequence> seen;
        for (QAction* action : actions) {
            if (action->isSeparator()) continue;
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(key.isEmpty()) << where << ": " << Shown(action).toStdString();
            EXPECT_FALSE(seen.contains(key)) << where << ": " << Shown(action).toStdString();
            seen << key;
        }
    };
    mnemonicsDiffer(Bar()->actions(), "bar");
    for (QAction* title : Bar()->actions()) {
        mnemonicsDiffer(title->menu()->actions(), Shown(title).toStdString());
        for (QAction* entry : title->menu()->actions())
            if (entry->menu())
                mnemonicsDiffer(entry->menu()->actions(), Shown(entry).toStdString());
    }

    // The comparison is by pointer. A second action with the same text would fail, because its
    // checked state could drift from the one in the bar.
    const QList<QAction*> inBar = BarActions();
    const QList<QAction*> inLog =
        LogMenuActions([&] { emit ui.MemoLog->customContextMenuRequested(QPoint(5, 5)); });
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(inLog.isEmpty());
    for (QAction* action : inLog) {
        if (action->isSeparator()) continue;
        EXPECT_TRUE(inBar.contains(action)) << Shown(action).toStdString();
        // No text editing on a log.
        for (const char* editing : {"Undo", "Redo", "Cut", "Paste", "Delete"})
            EXPECT_NE(Shown(action), QLatin1String(editing));
    }
}

// An entry reached by the keyboard alone: Alt and the menu's letter, then the
// entry's letters (a submenu's first), and what it did.
struct KeyPath {
    const char* name;
    // The letter pressed together with Alt on the window, which opens the menu.
    Qt::Key menu;
    // Letters sent one by one, each to the popup open at that moment. {E, C} first opens the
    // submenu from the View menu, then picks the entry in it.
    std::vector<Qt::Key> entry;
    // Polled until true. The table is built before a fixture exists, so the window and the
    // fixture's records come in as arguments instead of being captured.
    std::function<bool(MainWindow&, const std::vector<QString>& infos,
                       const std::vector<QUrl>& opened, int saveAsked)>
        done;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyPath. Without it, a failing row would be printed as raw bytes.
void PrintTo(const KeyPath& row, std::ostream* out) {
    *out << row.name;
}

// Adds the parameter to the existing fixture, so the rows run with the same callbacks and cleanup
// as the plain tests.
class MenuByKeyboard : public WindowMenu, public ::testing::WithParamInterface<KeyPath> {};

TEST_P(MenuByKeyboard, AltLetterAndTheEntrysLetterRunIt) {
    const KeyPath& row = GetParam();
    // Gives the log some content; on an empty log the ClearLog row would be satisfied before its
    // key was pressed.
    form.AddToLog(QStringLiteral("a line"));
    ui.MemoLog->setFocus();
    QTest::keyClick(&form, row.menu, Qt::AltModifier);
    for (Qt::Key key : row.entry) {
        QMenu* menu = OpenPopup();
        ASSERT_NE(menu, nullptr) << "no menu open";
        QTest::keyClick(menu, key);
    }
    // The effect may come after the key event has returned, so the condition is polled rather than
    // read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.done(form, infos, opened, saveAsked); }));
}

// The name of a row also becomes the end of the test's name, so it must be unique and made of
// letters and digits, without blanks.
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuByKeyboard,
    ::testing::Values(
        KeyPath{"LogToFile",
                Qt::Key_F,
                {Qt::Key_L},
                [](MainWindow& w, auto&, auto&, int) { return w.Engine().LogFileOpen(); }},
        KeyPath{"SaveLog",
                Qt::Key_F,
                {Qt::Key_S},
                [](MainWindow&, auto&, auto&, int asked) { return asked == 1; }},
        KeyPath{"Quit",
                Qt::Key_F,
                {Qt::Key_Q},
                [](MainWindow& w, auto&, auto&, int) { return !w.isVisible(); }},
        KeyPath{"Find",
                Qt::Key_E,
                {Qt::Key_F},
                [](MainWindow& w, auto&, auto&, int) {
                    return w.findChild<FindBar*>(QStringLiteral("FindBar"))->isVisible();
                }},
        KeyPath{"ClearLog",
                Qt::Key_E,
                {Qt::Key_L},
                [](MainWindow& w, auto&, auto&, int) {
                    return w.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"))
                        ->document()
                        ->isEmpty();
                }},
        KeyPath{"PauseView",
                Qt::Key_V,
                {Qt::Key_P},
                [](MainWindow& w, auto&, auto&, int) { return w.ViewPaused(); }},
        KeyPath{"ShowBytes",
                Qt::Key_V,
                {Qt::Key_B},
                [](MainWindow& w, auto&, auto&, int) { return w.ShowBytes(); }},
        KeyPath{"ShowAddresses",
                Qt::Key_V,
                {Qt::Key_D},
                [](MainWindow& w, auto&, auto&, int) { return w.Engine().ShowAddresses(); }},
        KeyPath{"LineEndCr",
                Qt::Key_V,
                {Qt::Key_E, Qt::Key_C},
                [](MainWindow& w, auto&, auto&, int) {
                    return w.Engine().ReceivedLineEnd() == net::LineEnd::Cr;
                }},
        KeyPath{"LineEndAny",
                Qt::Key_V,
                {Qt::Key_E, Qt::Key_O},
                [](MainWindow& w, auto&, auto&, int) {
                    return w.Engine().ReceivedLineEnd() == net::LineEnd::Any;
                }},
        KeyPath{"KeepTcp",
                Qt::Key_C,
                {Qt::Key_K},
                [](MainWindow& w, auto&, auto&, int) { return w.KeepTcpOpen(); }},
        KeyPath{"Connections",
                Qt::Key_C,
                {Qt::Key_O},
                [](MainWindow& w, auto&, auto&, int) { return w.Connections()->isVisible(); }},
        KeyPath{"Replies",
                Qt::Key_T,
                {Qt::Key_R},
                [](MainWindow& w, auto&, auto&, int) { return w.Replies()->isVisible(); }},
        KeyPath{"Sequences",
                Qt::Key_T,
                {Qt::Key_S},
                [](MainWindow& w, auto&, auto&,
                   int) { return w.Sequences() && w.Sequences()->isVisible(); }},
        KeyPath{"Manual",
                Qt::Key_H,
                {Qt::Key_M},
                [](MainWindow&, auto&, const std::vector<QUrl>& opened, int) {
                    return opened.size() == 1 &&
                           opened[0] == QUrl(QStringLiteral("man:Kalvorant-nettest(1)"));
                }},
        KeyPath{"About",
                Qt::Key_H,
                {Qt::Key_A},
                [](MainWindow&, const std::vector<QString>& infos, auto&, int) {
                    // InfoDialog stores title and text joined by a line break, so the words are
                    // found in either of them.
                    return infos.size() == 1 && infos[0].contains(QLatin1String("Version")) &&
                           infos[0].contains(QLatin1String("MIT"));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// From the bar, with no pointer on a line, Copy line takes the caret's line.
TEST_F(WindowMenu, CopyLineFromTheBarTakesTheCaretsLine) {
    for (const char* text : {"first", "second", "third"}) form.AddToLog(QString::fromLatin1(text));
    // Blocks count from zero, so block 1 is the second line.
    QTextCursor caret(ui.MemoLog->document()->findBlockByNumber(1));
    ui.MemoLog->setTextCursor(caret);
    // The expected text is read back from the document, so the test does not depend on AddToLog
    // storing the bare word.
    const QString second = ui.MemoLog->document()->findBlockByNumber(1).text();
    // Replaces whatever the clipboard held, so an earlier copy of the same line cannot satisfy the
    // check.
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    ui.MemoLog->setFocus();
    QTest::keyClick(&form, Qt::Key_E, Qt::AltModifier);
    QMenu* edit = OpenPopup();
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_N);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() == second; }))
        << QGuiApplication::clipboard()->text().toStdString();
}

// F10 opens the first menu, the arrows go on to the next, Escape leaves.
TEST_F(WindowMenu, F10OpensTheBarAndTheArrowsMoveOn) {
    // Focus starts on a button, away from the log, to show that F10 works from there too.
    ui.ButtonConnectPort->setFocus();
    QTest::keyClick(&form, Qt::Key_F10);
    QMenu* menu = OpenPopup();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu, Bar()->actions().at(0)->menu());
    QTest::keyClick(menu, Qt::Key_Right);
    // Right after the arrow key the first menu may still be the active popup, so the comparison is
    // repeated until the second one has taken over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return OpenPopup() == Bar()->actions().at(1)->menu(); }));
    // The first Escape goes to the open menu, the second to the bar itself, so that neither is
    // left active.
    QTest::keyClick(OpenPopup(), Qt::Key_Escape);
    QTest::keyClick(Bar(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
}

// The mouse: a click on a title opens its menu, a click on an entry runs it.
TEST_F(WindowMenu, ClicksOpenAMenuAndRunAnEntry) {
    QAction* view = Bar()->actions().at(2);
    // actionGeometry is in the coordinates of the bar, which is also the widget clicked, so its
    // centre can be used as it is. The entry below is clicked the same way within its menu.
    QTest::mouseClick(Bar(), Qt::LeftButton, {}, Bar()->actionGeometry(view).center());
    QMenu* menu = OpenPopup();
    ASSERT_EQ(menu, view->menu());
    QAction* bytes = nullptr;
    for (QAction* action : menu->actions())
        if (Shown(action) == QLatin1String("Show bytes (hex)")) bytes = action;
    ASSERT_NE(bytes, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(bytes).center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.ShowBytes(); }));
    // The window's state and the tick on the entry are separate values; both have to follow the
    // click.
    EXPECT_TRUE(bytes->isChecked());
}

// The Pause key and Ctrl+P (the menu's shortcut) switch the same pause,
// whichever of them switched it last.
TEST_F(WindowMenu, PauseKeyAndCtrlPShareOneSwitch) {
    ui.MemoLog->setFocus();
    // The view goes paused, running, paused, running. With a state of its own behind each key, the
    // first Ctrl+P would switch on what the Pause key had already switched on, and the view would
    // stay paused.
    QTest::keyClick(ui.MemoLog, Qt::Key_Pause);
    ASSERT_TRUE(form.ViewPaused());
    QTest::keyClick(ui.MemoLog, Qt::Key_P, Qt::ControlModifier);
    EXPECT_FALSE(form.ViewPaused());
    QTest::keyClick(ui.MemoLog, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(form.ViewPaused());
    QTest::keyClick(ui.MemoLog, Qt::Key_Pause);
    EXPECT_FALSE(form.ViewPaused());
}

// Shift+F10 on the log opens its menu, as the Menu key does.
TEST_F(WindowMenu, ShiftF10OpensTheLogsMenu) {
    ui.MemoLog->setFocus();
    const QList<QAction*> actions =
        LogMenuActions([&] { QTest::keyClick(ui.MemoLog, Qt::Key_F10, Qt::ShiftModifier); });
    // Must stop the test here, since first() may not be called on an empty list.
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_EQ(Shown(actions.first()), QStringLiteral("Copy"));
}

// A screen reader hears the bar's menus and every entry by its text.
TEST_F(WindowMenu, ScreenReaderNamesTheBarAndItsEntries) {
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Bar());
    ASSERT_NE(bar, nullptr);
    // Equal counts are required before the loop, which pairs child i of the bar with action i.
    ASSERT_EQ(bar->childCount(), Bar()->actions().size());
    for (int i = 0; i < bar->childCount(); ++i)
        EXPECT_EQ(bar->child(i)->text(QAccessible::Name), Shown(Bar()->actions().at(i)));
    for (QAction* title : Bar()->actions()) {
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(title->menu());
        ASSERT_NE(menu, nullptr);
        for (int i = 0; i < menu->childCount(); ++i) {
            QAccessibleInterface* entry = menu->child(i);
            // Separators are children of the menu too, but have no text to announce.
            if (entry->role() == QAccessible::Separator) continue;
            EXPECT_FALSE(entry->text(QAccessible::Name).isEmpty()) << Shown(title).toStdString();
        }
    }
}

// ---- The keyboard elsewhere ----------------------------------------------------

// The header's links are in the Tab order and open their dialogs by Enter or Space.
TEST_F(WindowMenu, HeaderLinksOpenByEnterOrSpace) {
    auto* replies = Controls::Find<QLabel>(form, "LabelReplies");
    auto* connections = Controls::Find<QLabel>(form, "LabelConnections");
    ui.LabelLink->setFocus();
    QTest::keyClick(ui.LabelLink, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    // Tab is tested from the link to the replies label; the connections label below gets its focus
    // directly.
    QTest::keyClick(ui.LabelLink, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), replies);
    QTest::keyClick(replies, Qt::Key_Return);
    EXPECT_TRUE(form.Replies()->isVisible());
    form.Replies()->hide();
    // The dialog may have taken activation when it appeared. The main window needs it back before
    // setFocus and the next key can work.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    connections->setFocus();
    QTest::keyClick(connections, Qt::Key_Space);
    EXPECT_TRUE(form.Connections()->isVisible());
    form.Connections()->hide();
}

// What Connect does now, for a screen reader too.
TEST_F(WindowMenu, ConnectsNameFollowsItsCaption) {
    // Asks the accessibility interface anew on each call, so the checks see the present name and
    // not one read earlier.
    const auto name = [&] {
        return QAccessible::queryAccessibleInterface(ui.ButtonConnectPort)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(), QStringLiteral("Connect"));
    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    EXPECT_EQ(ui.ButtonConnectPort->text(), QStringLiteral("Disconnect"));
    EXPECT_EQ(name(), QStringLiteral("Disconnect"));
    // ConnectClick is a switch: the second call undoes the first, and both caption and name return
    // to Connect.
    form.ConnectClick();
    EXPECT_EQ(name(), QStringLiteral("Connect"));
}

// ---- State you can see ---------------------------------------------------------

// A number past 65535 wraps by the port rule: the field shows the port listened on.
TEST_F(WindowMenu, PortFieldShowsThePortListenedOn) {
    // Five digits at most fit the field: a port below 34464, free for now.
    std::uint16_t free = 0;
    // The search starts between 20000 and 28999 depending on the process id, so test processes
    // running side by side tend to begin at different ports. Process 12345 starts at 23345 and
    // goes on to 23352, 23359 and so forth.
    for (std::uint16_t port = 20000 + std::uint16_t(QCoreApplication::applicationPid() % 9000);
         port < 34400 && free == 0; port += 7) {
        const Socket tcp = Bound(SOCK_STREAM, AnyAddress(port));
        const Socket udp = Bound(SOCK_DGRAM, AnyAddress(port));
        // The number counts as free only if TCP and UDP could both be bound to it.
        if (tcp.get() >= 0 && udp.get() >= 0) free = port;
    }
    ASSERT_NE(free, 0);
    // The sum is computed as int, so it does not wrap here: 23345 becomes 88881, and the field
    // must show 23345 again. The highest port the loop can reach, 34399, gives 99935, still five
    // digits.
    ui.EditPort->setText(QString::number(free + 65536));
    form.Guard([&] { form.ConnectClick(); });
    // Another process can take the port between the search and the connect, which says nothing
    // about the field, so the test is skipped.
    if (!form.Engine().UdpActive()) GTEST_SKIP() << "port " << free << " taken meanwhile";
    EXPECT_EQ(ui.EditPort->text(), QString::number(free));
    form.ConnectClick();
    // TearDown expects this list to be empty; messages raised while connecting are not what this
    // test judges.
    dialogs.clear();
}

// The header's state line says what is on, the whole of it in its tooltip,
// and goes once nothing is.
TEST_F(WindowMenu, StateLineSaysWhatIsOn) {
    auto* state = Controls::Find<QLabel>(form, "LabelState");
    EXPECT_FALSE(state->isVisible());
    // The path comes from the ChooseLogFile callback, so the expected text below is built from the
    // same name.
    form.ToggleLogToFile();
    ASSERT_TRUE(form.Engine().LogFileOpen());
    const QString logging = QStringLiteral("Logging to ") + dir.filePath(QStringLiteral("log.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return state->isVisible(); }));
    EXPECT_EQ(state->toolTip(), logging);
    form.SetKeepTcpOpen(true);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Each state takes a line of its own in the tooltip, logging before the TCP setting, even
        // though logging was also switched on first.
        return state->toolTip() == logging + QStringLiteral("\nKeep TCP open: on");
    })) << state->toolTip().toStdString();
    // Cut to its room beside the logo, never over it.
    EXPECT_LE(state->geometry().right(), ui.imgLogo->geometry().left());
    // Both are switched off before the label is expected to go; either one alone would keep it.
    form.ToggleLogToFile();
    form.SetKeepTcpOpen(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !state->isVisible(); }));
}

// Scrolled up, or held by a find's match, the view says it no longer follows;
// Ctrl+End follows again and the word goes.
TEST_F(WindowMenu, ViewSaysWhenItNoLongerFollows) {
    auto* notice = Controls::Find<QLabel>(form, "LabelLogPaused");
    // Enough lines to overflow the view. If they all fitted, setting the scroll bar to 0 would
    // move nothing and no notice could be expected.
    for (int i = 0; i < 300; ++i) form.AddToLog(QStringLiteral("line %1").arg(i));
    QApplication::processEvents();
    EXPECT_FALSE(notice->isVisible());
    ui.MemoLog->verticalScrollBar()->setValue(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), QStringLiteral("Not following new lines (Ctrl+End follows)"));
    ui.MemoLog->setFocus();
    QTest::keyClick(ui.MemoLog, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }));

    // Selects the whole of block 10, standing in for a match of the find bar. The cursor is moved
    // with its anchor kept, since a bare caret would select nothing.
    QTextCursor match(ui.MemoLog->document()->findBlockByNumber(10));
    match.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    ui.MemoLog->setTextCursor(match);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice->isVisible(); }));
    // Clearing removes the selected text along with the lines, so nothing is left to hold the
    // view.
    form.ClearLogClick();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !notice->isVisible(); }));
}

// ---- The log's face after a hex dump -------------------------------------------

// A hex dump is drawn fixed-width; the lines after it in the log's own face,
// whether the view follows or the user reads further up.
class AfterDump : public ::testing::TestWithParam<bool> {};

TEST_P(AfterDump, LinesTakeTheLogsOwnFace) {
    QPlainTextEdit memo;
    // Small enough for 50 lines to overflow, so that scrolling to the top really leaves the end of
    // the log.
    memo.resize(300, 100);
    LogBox box(&memo);
    for (int i = 0; i < 50; ++i) box.Append(QStringLiteral("line %1").arg(i));
    if (!GetParam()) memo.verticalScrollBar()->setValue(0);
    box.Append(QStringLiteral("00 41 42"));
    // Counts back from the end, so it must directly follow the dump's Append: the 1 covers that
    // line alone, and "after" is added only then.
    box.MarkLastBlocksShownOnly(1);
    box.Append(QStringLiteral("after"));
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    // charFormat describes the character before the cursor, so one step to the right makes it
    // report the block's first character. The block must not be empty.
    const auto family = [&](const QTextBlock& block) {
        QTextCursor at(block);
        at.movePosition(QTextCursor::NextCharacter);
        return at.charFormat().font().family();
    };
    const QTextBlock last = memo.document()->lastBlock();
    // Makes sure that "after" forms the last block by itself; only then is the previous block the
    // dump.
    ASSERT_EQ(last.text(), QStringLiteral("after"));
    EXPECT_EQ(family(last.previous()), fixed);
    EXPECT_EQ(family(last), memo.font().family());
    // Were the log's own face the fixed one, the two checks above would both pass without telling
    // the lines apart.
    EXPECT_NE(family(last), fixed);
}

INSTANTIATE_TEST_SUITE_P(View, AfterDump, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Following" : "ScrolledUp"; });

// ---- Where the connections panel opens -----------------------------------------

struct BesideCase {
    const char* name;
    // The window's rectangle on the screen; expected is the top left corner of the panel beside
    // it.
    QRect window;
    QPoint expected;
};

void PrintTo(const BesideCase& row, std::ostream* out) {
    *out << row.name;
}

class PanelBeside : public ::testing::TestWithParam<BesideCase> {};

// A 1920 x 1080 screen, a 400 x 300 panel, the window's log at y 500.
TEST_P(PanelBeside, NeverOverTheRows) {
    const BesideCase& row = GetParam();
    // The area and sizes are plain arguments, so the cases do not depend on the screen the tests
    // run on.
    EXPECT_EQ(BesideFramePosition(QRect(0, 0, 1920, 1080), row.window, QSize(400, 300), 500),
              row.expected);
}

// The panel keeps 8 pixels from the window. Right: 100 + 735 + 8 = 843. Left: 1843 + 400 passes
// 1920, so 1100 - 8 - 400 = 692. With neither side free (1708 + 400 is too far, 300 - 408 is
// negative), it is centred on the window, 300 + (1400 - 400) / 2 = 800, at the log's y of 500. In
// the last case a top of 900 would end at 1200, so it moves up to 1080 - 300 = 780.
INSTANTIATE_TEST_SUITE_P(
    Screens, PanelBeside,
    ::testing::Values(
        BesideCase{"RoomOnTheRight", QRect(100, 100, 735, 700), QPoint(843, 100)},
        BesideCase{"RoomOnTheLeftOnly", QRect(1100, 100, 735, 700), QPoint(692, 100)},
        BesideCase{"NoRoomBesideGoesOverTheLog", QRect(300, 100, 1400, 700), QPoint(800, 500)},
        BesideCase{"KeptOnTheScreenBelow", QRect(100, 900, 735, 700), QPoint(843, 780)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
