// Reading and copying in the log while lines keep arriving. Controls are
// reached by their object names; lines arrive through AddToLog, as the engine
// writes them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <vector>

#include "tests/ui/Controls.h"
#include "ui/FrmMain.h"

namespace {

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

    TFormMain form;
    const Controls ui{form};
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
        form.Button1Click();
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

}  // namespace
