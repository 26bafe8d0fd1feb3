// Reading, finding and copying in the log while lines keep arriving, the log's
// context menu and the window's tooltips. Controls are reached by their object
// names; lines arrive through AddToLog, as the engine writes them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <vector>

#include "tests/ui/Controls.h"
#include "ui/FindBar.h"
#include "ui/LogBox.h"
#include "ui/MainWindow.h"

namespace {

QString Shown(const QAction* action) {
    return QString(action->text()).remove(QLatin1Char('&'));
}

class LogReading : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.OpenUrl = [](const QUrl&) { return true; };
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    QScrollBar* Bar() const { return ui.MemoLog->verticalScrollBar(); }
    // The log line at the top of the view.
    QString TopLine() const { return ui.MemoLog->cursorForPosition(QPoint(0, 0)).block().text(); }
    bool LastLineInView() const {
        QTextCursor end(ui.MemoLog->document());
        end.movePosition(QTextCursor::End);
        return ui.MemoLog->viewport()->rect().contains(ui.MemoLog->cursorRect(end));
    }
    // Where the text of block number n stands in the viewport.
    QPoint PointOnLine(int n) const {
        QTextCursor at(ui.MemoLog->document()->findBlockByNumber(n));
        at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 3);
        return ui.MemoLog->cursorRect(at).center();
    }
    void Fill(int lines, const QString& prefix = QStringLiteral("line")) {
        for (int i = 0; i < lines; ++i) form.AddToLog(QStringLiteral("%1 %2").arg(prefix).arg(i));
        QApplication::processEvents();
    }

    // Opens the log's context menu at a point of its viewport and hands the
    // menu to use, which closes it.
    void WithLogMenu(const QPoint& at, const std::function<void(QMenu&)>& use) {
        bool used = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || used) return;
            used = true;
            use(*menu);
            menu->close();
        });
        poll.start();
        QTimer watchdog;  // a menu never found must not hang the test
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        watchdog.start(5000);
        emit ui.MemoLog->customContextMenuRequested(at);
        EXPECT_TRUE(used);
    }
    // By its text as shown, the mnemonic's '&' left out.
    static QAction* Action(QMenu& menu, const char* text) {
        for (QAction* action : menu.actions())
            if (Shown(action) == QLatin1String(text)) return action;
        ADD_FAILURE() << "no menu entry " << text;
        return nullptr;
    }

    MainWindow form;
    const Controls ui{form};
    FindBar* const bar = Controls::Find<FindBar>(form, "FindBar");
    QLineEdit* const findText = Controls::Find<QLineEdit>(form, "EditFind");
    std::vector<QString> dialogs;
};

// ---- Reading while lines arrive ------------------------------------------------

// Scrolled up, or holding a selection, the view stays on its text and the
// selection on its text, older lines leaving the bounded log included; back at
// the bottom (scroll bar or Ctrl+End) with nothing selected, the log follows
// again.
TEST_F(LogReading, ViewAndSelectionStayWhileLinesArriveAndFollowAgainAtTheBottom) {
    struct Case {
        const char* name;
        bool scrollUp;
        bool select;
        bool trim;
        bool backByKey;
    };
    const Case cases[] = {
        {"scrolled up", true, false, false, true},
        {"selection at the bottom", false, true, false, false},
        {"scrolled up with a selection", true, true, false, true},
        {"scrolled up while older lines leave", true, false, true, false},
        {"selection while older lines leave", true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.ClearLogClick();
        form.SetLogLimits(c.trim ? 400 : 100000, 1 << 24);
        Fill(400);
        ASSERT_EQ(Bar()->value(), Bar()->maximum());
        ASSERT_TRUE(LastLineInView());
        if (c.scrollUp) Bar()->setValue(Bar()->maximum() - 60);
        const QString top = TopLine();
        const int blockNumber = ui.MemoLog->cursorForPosition(QPoint(0, 0)).blockNumber();
        if (c.select) {
            // A word picked with the mouse, a few lines down from the top of the view.
            QTest::mouseDClick(ui.MemoLog->viewport(), Qt::LeftButton, {},
                               PointOnLine(blockNumber + 3));
            ASSERT_TRUE(ui.MemoLog->textCursor().hasSelection());
        }
        const QTextCursor selection = ui.MemoLog->textCursor();
        const QString selected = selection.selectedText();

        Fill(c.trim ? 150 : 50, QStringLiteral("new"));
        EXPECT_EQ(TopLine(), top);
        EXPECT_FALSE(LastLineInView());
        if (c.trim) {
            EXPECT_TRUE(ui.MemoLog->document()->firstBlock().text().startsWith(QLatin1Char('[')));
        }
        if (c.select) {
            EXPECT_EQ(ui.MemoLog->textCursor().selectedText(), selected);
            // Copy takes the selection, not whatever the clipboard held.
            QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
            ui.MemoLog->setFocus();
            QTest::keyClick(ui.MemoLog, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
            // A click drops the selection, at the bottom the log follows again.
            QTest::mouseClick(ui.MemoLog->viewport(), Qt::LeftButton, {}, PointOnLine(blockNumber));
        }
        if (c.backByKey) {
            ui.MemoLog->setFocus();
            QTest::keyClick(ui.MemoLog, Qt::Key_End, Qt::ControlModifier);
        } else {
            Bar()->setValue(Bar()->maximum());
        }
        Fill(30, QStringLiteral("again"));
        EXPECT_TRUE(LastLineInView());
        EXPECT_EQ(Bar()->value(), Bar()->maximum());
        EXPECT_TRUE(ui.MemoLog->textCursor().atEnd());
    }
}

// A window made narrower wraps its lines anew; a log at the bottom stays there
// and goes on following.
TEST_F(LogReading, NarrowerWindowKeepsFollowing) {
    const QString wide(150, QLatin1Char('w'));
    for (int i = 0; i < 100; ++i) form.AddToLog(QStringLiteral("%1 %2 %1").arg(wide).arg(i));
    form.resize(form.width() + 400, form.height());
    QApplication::processEvents();
    Fill(5);
    ASSERT_TRUE(LastLineInView());
    form.resize(form.minimumSize());
    QTest::qWait(20);
    EXPECT_TRUE(LastLineInView());
    Fill(5, QStringLiteral("after"));
    EXPECT_TRUE(LastLineInView());
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
}

// ---- Context menu ---------------------------------------------------------------

TEST_F(LogReading, CopyLineTakesTheWholeLineUnderThePointer) {
    form.AddToLog(QStringLiteral("first"));
    form.AddToLog(QStringLiteral("second line, long enough to wrap: ") +
                  QString(300, QLatin1Char('x')) + QStringLiteral(" end"));
    form.AddToLog(QStringLiteral("third"));
    QApplication::processEvents();
    const QString second = ui.MemoLog->document()->findBlockByNumber(1).text();

    // On the wrapped line's last part: the whole line, timestamp included.
    QTextCursor tail(ui.MemoLog->document()->findBlockByNumber(1));
    tail.movePosition(QTextCursor::EndOfBlock);
    const QPoint onTail = ui.MemoLog->cursorRect(tail).center() - QPoint(4, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("stale"));
    WithLogMenu(onTail, [](QMenu& menu) {
        QAction* copy = Action(menu, "Copy line");
        ASSERT_TRUE(copy && copy->isEnabled());
        copy->trigger();
    });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), second);

    // Below the last line there is no line to copy.
    const QPoint below(10, ui.MemoLog->viewport()->height() - 5);
    ASSERT_GT(below.y(), ui.MemoLog->cursorRect().bottom());
    WithLogMenu(below, [](QMenu& menu) {
        QAction* copy = Action(menu, "Copy line");
        ASSERT_TRUE(copy);
        EXPECT_FALSE(copy->isEnabled());
    });
}

TEST_F(LogReading, ShowBytesIsACheckableEntryOffAtStart) {
    EXPECT_FALSE(form.ShowBytes());
    for (bool expected : {true, false}) {
        WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
            QAction* bytes = Action(menu, "Show bytes (hex)");
            ASSERT_TRUE(bytes && bytes->isCheckable());
            EXPECT_EQ(bytes->isChecked(), !expected);
            bytes->trigger();
        });
        EXPECT_EQ(form.ShowBytes(), expected);
    }
    // Entries beside it: find and save.
    WithLogMenu(QPoint(5, 5), [](QMenu& menu) {
        for (const char* text : {"Copy line", "Find...", "Save log...", "Pause view",
                                 "Log to file...", "Show addresses and ports"})
            Action(menu, text);
        QAction* addresses = Action(menu, "Show addresses and ports");
        ASSERT_TRUE(addresses && addresses->isCheckable());
        EXPECT_FALSE(addresses->isChecked());
        addresses->trigger();
    });
    EXPECT_TRUE(form.Engine().ShowAddresses());
    EXPECT_TRUE(dialogs.empty());
}

// "Keep TCP connection open" is off at start and switched in the menu; with
// no connection open, "Close TCP connection" is there but disabled.
TEST_F(LogReading, KeepTcpConnectionOpenIsACheckableEntryOffAtStart) {
    EXPECT_FALSE(form.KeepTcpOpen());
    for (bool expected : {true, false}) {
        WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
            QAction* keep = Action(menu, "Keep TCP connection open");
            ASSERT_TRUE(keep && keep->isCheckable());
            EXPECT_EQ(keep->isChecked(), !expected);
            QAction* close = Action(menu, "Close TCP connection");
            ASSERT_TRUE(close);
            EXPECT_FALSE(close->isEnabled());
            keep->trigger();
        });
        EXPECT_EQ(form.KeepTcpOpen(), expected);
    }
    EXPECT_TRUE(dialogs.empty());
}

// What ends a received TCP line: LF at start; the choice reaches the listener.
TEST_F(LogReading, ReceivedLineEndIsChosenInTheMenu) {
    EXPECT_EQ(form.Engine().ReceivedLineEnd(), net::LineEnd::Lf);
    const struct {
        const char* entry;
        net::LineEnd end;
    } rows[] = {
        {"CR", net::LineEnd::Cr},
        {"CR, LF or CR LF", net::LineEnd::Any},
        {"LF", net::LineEnd::Lf},
    };
    const char* checked = "LF";
    for (const auto& row : rows) {
        WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
            QAction* sub = Action(menu, "Received line end");
            ASSERT_TRUE(sub && sub->menu());
            QAction* choice = nullptr;
            for (QAction* action : sub->menu()->actions()) {
                EXPECT_TRUE(action->isCheckable());
                EXPECT_EQ(action->isChecked(), Shown(action) == QLatin1String(checked))
                    << action->text().toStdString();
                if (Shown(action) == QLatin1String(row.entry)) choice = action;
            }
            ASSERT_TRUE(choice) << row.entry;
            choice->trigger();
        });
        EXPECT_EQ(form.Engine().ReceivedLineEnd(), row.end) << row.entry;
        checked = row.entry;
    }
}

// The entries in their order; "" is the separator. No text editing: a log
// is read, copied, found in and saved, never typed into.
TEST_F(LogReading, MenuEntriesKeepTheirOrder) {
    WithLogMenu(QPoint(5, 5), [](QMenu& menu) {
        QStringList texts;
        for (QAction* action : menu.actions()) texts << Shown(action);
        EXPECT_EQ(texts, (QStringList{"Copy",
                                      "Copy line",
                                      "Select all",
                                      "Find...",
                                      "",
                                      "Show bytes (hex)",
                                      "Received line end",
                                      "Show addresses and ports",
                                      "Pause view",
                                      "",
                                      "Keep TCP connection open",
                                      "Close TCP connection",
                                      "Connections...",
                                      "Replies...",
                                      "Sequences...",
                                      "Join multicast group...",
                                      "",
                                      "Save log...",
                                      "Log to file...",
                                      "Clear log"}));
    });
}

// One feature of the menu: its shortcut, whether it has a check mark, and
// what it shows after a change made outside the menu (the actions outlive
// each menu, so a stale mark would show here).
struct MenuEntryCase {
    const char* name;
    const char* text;
    const char* shortcut;
    bool checkable;
    std::function<void(MainWindow&, const QString& dir)> change;
    bool checkedAfter;
    bool enabledAfter;
};

void PrintTo(const MenuEntryCase& row, std::ostream* out) {
    *out << row.name;
}

class LogMenuEntry : public LogReading, public ::testing::WithParamInterface<MenuEntryCase> {};

TEST_P(LogMenuEntry, ShowsItsShortcutAndTheStateOfNow) {
    const MenuEntryCase& row = GetParam();
    QTemporaryDir dir;
    form.ChooseLogFile = [&] { return dir.filePath(QStringLiteral("log.txt")); };
    const auto expect = [&](bool checked, bool enabled, bool checkEnabled) {
        WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
            QAction* action = Action(menu, row.text);
            ASSERT_TRUE(action);
            EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText),
                      QLatin1String(row.shortcut));
            EXPECT_EQ(action->isCheckable(), row.checkable);
            EXPECT_EQ(action->isChecked(), checked);
            if (checkEnabled) {
                EXPECT_EQ(action->isEnabled(), enabled);
            }
        });
    };
    expect(false, true, false);
    if (row.change) row.change(form, dir.path());
    QApplication::processEvents();
    expect(row.checkedAfter, row.enabledAfter, true);
    // The same again: opening the menu changes nothing.
    expect(row.checkedAfter, row.enabledAfter, true);
    EXPECT_TRUE(dialogs.empty());
    if (form.Engine().LogFileOpen()) form.Engine().CloseLogFile();
}

INSTANTIATE_TEST_SUITE_P(
    Features, LogMenuEntry,
    ::testing::Values(
        MenuEntryCase{"CopyLineOnALine", "Copy line", "", false,
                      [](MainWindow& w, const QString&) { w.AddToLog(QStringLiteral("one")); },
                      false, true},
        MenuEntryCase{"CopyWithASelection", "Copy", "Ctrl+C", false,
                      [](MainWindow& w, const QString&) {
                          w.AddToLog(QStringLiteral("one"));
                          w.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"))->selectAll();
                      },
                      false, true},
        MenuEntryCase{"CopyWithoutASelection", "Copy", "Ctrl+C", false, nullptr, false, false},
        MenuEntryCase{"SelectAll", "Select all", "Ctrl+A", false, nullptr, false, true},
        MenuEntryCase{"Find", "Find...", "Ctrl+F", false, nullptr, false, true},
        MenuEntryCase{"ShowBytes", "Show bytes (hex)", "", true,
                      [](MainWindow& w, const QString&) { w.SetShowBytes(true); }, true, true},
        MenuEntryCase{"ShowAddresses", "Show addresses and ports", "", true,
                      [](MainWindow& w, const QString&) { w.Engine().SetShowAddresses(true); },
                      true, true},
        MenuEntryCase{"PauseByKey", "Pause view", "Ctrl+P", true,
                      [](MainWindow& w, const QString&) {
                          // The menu just closed may still hold the activation: a
                          // window's shortcut reaches it only once it is active again.
                          w.activateWindow();
                          ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
                          QTest::keyClick(w.findChild<QWidget*>(QStringLiteral("MemoLog")),
                                          Qt::Key_Pause);
                      },
                      true, true},
        MenuEntryCase{"KeepTcp", "Keep TCP connection open", "", true,
                      [](MainWindow& w, const QString&) { w.SetKeepTcpOpen(true); }, true, true},
        MenuEntryCase{"CloseTcpWithoutConnection", "Close TCP connection", "", false, nullptr,
                      false, false},
        MenuEntryCase{"Connections", "Connections...", "", false, nullptr, false, true},
        MenuEntryCase{"Replies", "Replies...", "", false, nullptr, false, true},
        MenuEntryCase{"Sequences", "Sequences...", "", false, nullptr, false, true},
        // Groups are joined on the listening sockets: none yet.
        MenuEntryCase{"JoinGroupWhileIdle", "Join multicast group...", "", false, nullptr, false,
                      false},
        MenuEntryCase{"SaveLog", "Save log...", "Ctrl+S", false, nullptr, false, true},
        MenuEntryCase{"ClearLog", "Clear log", "", false, nullptr, false, true},
        MenuEntryCase{"LogToFileStarted", "Log to file...", "", true,
                      [](MainWindow& w, const QString&) { w.ToggleLogToFile(); }, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Find -------------------------------------------------------------------------

// Lines with "Needle" in several cases among others; block numbers of the log.
class FindInLog : public LogReading {
  protected:
    void SetUp() override {
        LogReading::SetUp();
        for (int i = 0; i < 300; ++i) {
            QString text = QStringLiteral("line %1").arg(i);
            if (i == 20) text += QStringLiteral(" Needle");
            if (i == 150) text += QStringLiteral(" needle NEEDLE");
            if (i == 280) text += QStringLiteral(" nEEdle");
            form.AddToLog(text);
        }
        QApplication::processEvents();
    }

    // Block number and column of the log's selection.
    std::pair<int, int> Selected() const {
        const QTextCursor c = ui.MemoLog->textCursor();
        QTextCursor start = c;
        start.setPosition(c.selectionStart());
        return {start.blockNumber(), start.positionInBlock()};
    }
    int Column(int block, const char* text, int from = 0) const {
        return int(ui.MemoLog->document()->findBlockByNumber(block).text().indexOf(
            QLatin1String(text), from, Qt::CaseInsensitive));
    }
    bool Wait() {
        return QTest::qWaitFor([&] { return !bar->Searching(); }, 10000);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        ASSERT_TRUE(Wait());
    }
};

TEST_F(FindInLog, CtrlFEnterF3ShiftF3WalkTheMatchesAndEscCloses) {
    EXPECT_FALSE(bar->isVisible());
    ui.MemoLog->setFocus();
    Key(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), findText);
    // Over the bottom of the log, inside it.
    const QRect view = ui.MemoLog->viewport()->geometry();
    EXPECT_EQ(bar->geometry().bottom(), view.bottom());
    EXPECT_TRUE(view.contains(bar->geometry()));

    // Typed: from the caret at the end, on from the top; case ignored.
    QTest::keyClicks(findText, QStringLiteral("needle"));
    ASSERT_TRUE(Wait());
    EXPECT_EQ(Selected(), std::make_pair(20, Column(20, "needle")));
    const int second = Column(150, "needle", Column(150, "needle") + 1);
    const std::pair<int, int> walk[] = {
        {150, Column(150, "needle")}, {150, second}, {280, Column(280, "needle")}};
    for (const auto& expected : walk) {
        Key(Qt::Key_Return);
        EXPECT_EQ(Selected(), expected);
        EXPECT_TRUE(bar->Status().isEmpty());
    }
    // F3 from the log as well; past the last match it goes on from the top.
    ui.MemoLog->setFocus();
    Key(Qt::Key_F3);
    EXPECT_EQ(Selected(), std::make_pair(20, Column(20, "needle")));
    EXPECT_EQ(bar->Status(), QStringLiteral("Continued from the top"));
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), std::make_pair(280, Column(280, "needle")));
    EXPECT_EQ(bar->Status(), QStringLiteral("Continued from the bottom"));
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), std::make_pair(150, second));
    EXPECT_EQ(ui.MemoLog->textCursor().selectedText(), QStringLiteral("NEEDLE"));

    // The matches in view are highlighted, the current one among them.
    QStringList marked;
    for (const auto& mark : ui.MemoLog->extraSelections()) marked << mark.cursor.selectedText();
    EXPECT_TRUE(marked.contains(QStringLiteral("needle")));
    EXPECT_TRUE(marked.contains(QStringLiteral("NEEDLE")));
    for (const QString& text : marked) EXPECT_EQ(text.compare("needle", Qt::CaseInsensitive), 0);

    // Match case: only the exact text.
    findText->setFocus();
    Controls::Find<QCheckBox>(form, "cbFindMatchCase")->click();
    ASSERT_TRUE(Wait());
    findText->setFocus();
    findText->selectAll();
    QTest::keyClicks(findText, QStringLiteral("Needle"));
    ASSERT_TRUE(Wait());
    for (int i = 0; i < 3; ++i) {
        Key(Qt::Key_Return);
        EXPECT_EQ(Selected(), std::make_pair(20, Column(20, "needle")));
    }

    // Not found: said so, the selection stays.
    QTest::keyClicks(findText, QStringLiteral("x"));
    ASSERT_TRUE(Wait());
    EXPECT_EQ(bar->Status(), QStringLiteral("Not found"));
    EXPECT_EQ(Selected(), std::make_pair(20, Column(20, "needle")));

    // Esc: closed, highlights gone, the focus back in the log.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_TRUE(ui.MemoLog->extraSelections().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), ui.MemoLog);
    EXPECT_TRUE(dialogs.empty());
}

// Found while lines arrive: the match stays in view and selected, and a match
// among lines that arrived since is found too.
TEST_F(FindInLog, MatchStaysInViewWhileLinesArrive) {
    ui.MemoLog->setFocus();
    Key(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(findText, QStringLiteral("needle"));
    ASSERT_TRUE(Wait());
    const auto found = Selected();
    const QString top = TopLine();
    Fill(100, QStringLiteral("new"));
    form.AddToLog(QStringLiteral("late needle"));
    EXPECT_EQ(Selected(), found);
    EXPECT_EQ(TopLine(), top);
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(ui.MemoLog->textCursor().block().text().right(11), QStringLiteral("late needle"));
}

// A search of a full log goes on in slices while lines keep arriving; it
// finds the one match at the far end.
TEST_F(FindInLog, FullLogIsSearchedWhileLinesArrive) {
    form.ClearLogClick();
    form.AddToLog(QStringLiteral("the only haystack-needle"));
    QString text;
    for (int i = 0; i < 99000; ++i)
        text += QStringLiteral("\n12:34:56:789 - [UDP] 10.0.0.1 -> %1").arg(i);
    QTextCursor end(ui.MemoLog->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    ui.MemoLog->moveCursor(QTextCursor::End);

    ui.MemoLog->setFocus();
    QTest::keyClick(ui.MemoLog, Qt::Key_F, Qt::ControlModifier);
    findText->setText(QStringLiteral("HAYSTACK-NEEDLE"));
    QTest::keyClick(findText, Qt::Key_Return, Qt::ShiftModifier);
    int arrived = 0;
    while (bar->Searching()) {
        // Few enough that the bound does not take the match away.
        if (arrived < 200) form.AddToLog(QStringLiteral("meanwhile %1").arg(arrived++));
        QApplication::processEvents();
    }
    EXPECT_EQ(ui.MemoLog->textCursor().selectedText(), QStringLiteral("haystack-needle"));
    EXPECT_EQ(ui.MemoLog->textCursor().blockNumber(), 0);
    EXPECT_TRUE(bar->Status().isEmpty());
}

// The match that Enter finds shows above the find bar, the log's last line too.
TEST_F(FindInLog, MatchShowsAboveTheBar) {
    form.AddToLog(QStringLiteral("tail marker"));
    QApplication::processEvents();
    ui.MemoLog->setFocus();
    Key(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(findText, QStringLiteral("tail marker"));
    ASSERT_TRUE(Wait());
    Key(Qt::Key_Return);
    ASSERT_EQ(Selected().first, ui.MemoLog->document()->blockCount() - 1);
    const int barTop = bar->geometry().top() - ui.MemoLog->viewport()->geometry().top();
    EXPECT_LE(ui.MemoLog->cursorRect(ui.MemoLog->textCursor()).bottom(), barTop);
}

// ---- Tooltips ---------------------------------------------------------------------

TEST_F(LogReading, TooltipsSayWhatControlsDo) {
    const std::pair<QWidget*, const char*> tips[] = {
        {ui.RadioButton1, "Appends nothing"},
        {ui.rbCRC16, "CRC-16/ARC of the text as 4 hex digits"},
        {ui.rbCRC32, "8-bit sum of the text as 2 hex digits"},
        {ui.EditPort, "0-65535, 0 = any free port"},
        {ui.ListBoxAdresses, "click an address to make it the target"},
    };
    for (const auto& [widget, tip] : tips)
        EXPECT_TRUE(widget->toolTip().contains(QLatin1String(tip)))
            << widget->objectName().toStdString() << ": " << widget->toolTip().toStdString();

    // The Send buttons say why they are disabled, until they are enabled.
    const auto expectDisabledTips = [&](bool disabled) {
        for (QPushButton* send : {ui.ButtonSendUdp, ui.ButtonSendTcpIp, ui.ButtonDosamatrik}) {
            EXPECT_EQ(send->toolTip().startsWith(QLatin1String("Connect first")), disabled)
                << send->objectName().toStdString() << ": " << send->toolTip().toStdString();
            EXPECT_EQ(send->toolTip().contains(QLatin1String("Enter in the message field")),
                      send != ui.ButtonDosamatrik)
                << send->objectName().toStdString();
        }
    };
    expectDisabledTips(true);
    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(ui.ButtonSendUdp->isEnabled());
    expectDisabledTips(false);
    form.ConnectClick();
    expectDisabledTips(true);
}

// ---- Pause, log file, hex dump ------------------------------------------------

// Paused, the view takes no lines and says how many wait; resumed, it shows
// them, within its bound: the rest are counted in its notice.
TEST_F(LogReading, PausedViewSaysHowManyWaitAndResumeShowsThem) {
    form.SetLogLimits(50, 1 << 20);
    Fill(3, QStringLiteral("before"));
    const QString before = ui.MemoLog->toPlainText();
    auto* notice = Controls::Find<QLabel>(form, "LabelLogPaused");
    EXPECT_FALSE(notice->isVisible());

    ui.MemoLog->setFocus();
    QTest::keyClick(ui.MemoLog, Qt::Key_P, Qt::ControlModifier);
    ASSERT_TRUE(form.ViewPaused());
    Fill(20, QStringLiteral("held"));
    EXPECT_EQ(ui.MemoLog->toPlainText(), before);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("View paused: 20 lines wait (Ctrl+P resumes)"));
    QTest::keyClick(ui.MemoLog, Qt::Key_Pause);
    EXPECT_FALSE(form.ViewPaused());
    EXPECT_FALSE(notice->isVisible());
    form.WaitForSends();
    QStringList lines = ui.MemoLog->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 23);
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("held 19")));

    // More than the bound: the newest lines, the others counted.
    WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
        QAction* pause = Action(menu, "Pause view");
        ASSERT_TRUE(pause && pause->isCheckable() && !pause->isChecked());
        pause->trigger();
    });
    ASSERT_TRUE(form.ViewPaused());
    Fill(120, QStringLiteral("flood"));
    EXPECT_EQ(notice->text(), QStringLiteral("View paused: 120 lines wait (Ctrl+P resumes)"));
    form.SetViewPaused(false);
    form.WaitForSends();
    lines = ui.MemoLog->toPlainText().split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), 51);
    EXPECT_TRUE(lines.last().endsWith(QLatin1String("flood 119")));
    // Every line is either shown or counted.
    EXPECT_EQ(lines.first(), LogBox::DroppedNotice(143 - (lines.size() - 1)));
    EXPECT_TRUE(dialogs.empty());
}

// "Log to file..." appends every line logged while it is on, also those the
// view's bound leaves out, and a second start appends to the same file.
TEST_F(LogReading, LogToFileAppendsEveryLineWhileOn) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    QString chosen = path;
    form.ChooseLogFile = [&] { return chosen; };
    form.SetLogLimits(10, 1 << 20);
    const auto toggle = [&](bool expectedBefore) {
        WithLogMenu(QPoint(5, 5), [&](QMenu& menu) {
            QAction* entry = Action(menu, "Log to file...");
            ASSERT_TRUE(entry && entry->isCheckable());
            EXPECT_EQ(entry->isChecked(), expectedBefore);
            entry->trigger();
        });
    };
    Fill(2, QStringLiteral("before"));
    toggle(false);
    Fill(30, QStringLiteral("kept"));
    toggle(true);
    Fill(2, QStringLiteral("between"));
    toggle(false);
    Fill(1, QStringLiteral("again"));
    toggle(true);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 31);
    for (int i = 0; i < 30; ++i)
        EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" - kept %1").arg(i)))
            << lines[i].toStdString();
    EXPECT_TRUE(lines[30].endsWith(QLatin1String(" - again 0")));

    // Cancelled: no file; one that cannot be opened: the dialog says why.
    chosen.clear();
    toggle(false);
    EXPECT_FALSE(form.Engine().LogFileOpen());
    EXPECT_TRUE(dialogs.empty());
    chosen = dir.filePath(QStringLiteral("missing/log.txt"));
    toggle(false);
    EXPECT_FALSE(form.Engine().LogFileOpen());
    EXPECT_EQ(dialogs.size(), 1u);
}

// A log file that refuses the lines is said in the log at once, not left to be
// found out later.
TEST_F(LogReading, FailingLogFileIsSaidAtOnce) {
    form.ChooseLogFile = [] { return QStringLiteral("/dev/full"); };
    WithLogMenu(QPoint(5, 5), [&](QMenu& menu) { Action(menu, "Log to file...")->trigger(); });
    ASSERT_TRUE(form.Engine().LogFileOpen());
    Fill(1, QStringLiteral("refused"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return ui.MemoLog->toPlainText().contains(
                QStringLiteral("Cannot write to /dev/full (No space left on device)"));
        },
        5000))
        << ui.MemoLog->toPlainText().toStdString();
    EXPECT_FALSE(form.Engine().LogFileHealthy());
    EXPECT_TRUE(dialogs.empty());
}

// A hex dump's columns line up: its blocks are set in the system's fixed-width face.
TEST(HexDumpView, DumpBlocksUseTheFixedWidthFont) {
    QPlainTextEdit memo;
    LogBox box(&memo);
    box.Append(QStringLiteral("10:00:00:000 - [UDP] 127.0.0.1 -> AB"));
    box.Append(QStringLiteral("0000  41 42                                             AB"));
    box.MarkLastBlocksShownOnly(1);
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    const QTextBlock dump = memo.document()->lastBlock();
    EXPECT_EQ(dump.begin().fragment().charFormat().font().family(), fixed);
    EXPECT_NE(dump.previous().begin().fragment().charFormat().font().family(), fixed);
}

}  // namespace
