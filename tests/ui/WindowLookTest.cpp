// How the window lays out and draws its texts: the log's wrapping, fonts,
// captions, baselines and placement. Controls are reached by their object names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

#include "ui/FrmMain.h"

namespace {

class WindowLook : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [](const QString&, const QString&) {};
        form.OpenUrl = [](const QUrl&) { return true; };
        form.show();
        QApplication::processEvents();
    }
    TFormMain form;
};

// Where the lines of the log's last paragraph start, as laid out on screen.
QList<int> LastParagraphLineStarts(QPlainTextEdit* log) {
    QApplication::processEvents();
    const QTextBlock block = log->document()->lastBlock();
    const QTextLayout* layout = block.layout();
    QList<int> starts;
    for (int i = 0; i < layout->lineCount(); ++i) starts << layout->lineAt(i).textStart();
    return starts;
}

// Words wrap at blanks; a word longer than the line breaks at the box's edge,
// short and very long ones alike, and ordinary words keep wrapping at blanks
// until the log holds such a very long word.
TEST_F(WindowLook, LogWrapsAtBlanksAndBreaksOverlongWordsAtTheEdge) {
    auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    ASSERT_NE(log, nullptr);

    QString words;
    for (int i = 0; i < 60; ++i) words += QStringLiteral("word%1 ").arg(i);
    form.AddToLog(words);
    const QString logged = log->document()->lastBlock().text();
    const QList<int> starts = LastParagraphLineStarts(log);
    ASSERT_GT(starts.size(), 1);
    for (int start : starts.mid(1))
        EXPECT_EQ(logged.at(start - 1), QLatin1Char(' ')) << logged.mid(start, 10).toStdString();

    for (qsizetype length : {qsizetype(300), qsizetype(100000)}) {
        form.AddToLog(QString(length, QLatin1Char('w')));
        EXPECT_GT(LastParagraphLineStarts(log).size(), length / 200) << length;
    }

    // Cleared, the log wraps at blanks again.
    log->clear();
    form.AddToLog(words);
    const QString again = log->document()->lastBlock().text();
    for (int start : LastParagraphLineStarts(log).mid(1))
        EXPECT_EQ(again.at(start - 1), QLatin1Char(' '));
}

}  // namespace
