// The window as a view that follows the engine's log: floods, keys that must
// not send, the web link, and wrapping that returns to words.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <utility>
#include <vector>

#include "tests/ui/NetFixture.h"
#include "ui/FrmMain.h"
#include "ui/LogBox.h"

namespace {

class WindowFollow : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.OpenUrl = [this](const QUrl&) {
            ++opened;
            return true;
        };
        form.show();
        QApplication::processEvents();
    }

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QPlainTextEdit* Memo() { return Child<QPlainTextEdit>("MemoLog"); }

    // Connect on a port the system chooses; the port the UDP socket got.
    std::uint16_t Listen() {
        Child<QWidget>("cbBroadcast")->setProperty("checked", false);
        Child<QLineEdit>("EditPort")->setText(QStringLiteral("0"));
        QTest::mouseClick(Child<QPushButton>("ButtonConnectPort"), Qt::LeftButton);
        EXPECT_TRUE(dialogs.empty());
        return form.Engine().Udp().BoundPorts().at(0);
    }

    int SendLines() { return int(Memo()->toPlainText().count(QStringLiteral("SEND [UDP]: "))); }

    TFormMain form;
    std::vector<QString> dialogs;
    int opened = 0;
};

// Unpaced datagrams into a small view: the window never makes the receiving
// thread wait, the log file gets every line, and the view shows the newest
// lines under a notice that counts exactly the lines it does not show.
TEST_F(WindowFollow, FloodReachesTheFileWholeAndTheViewCountsWhatItLeftOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    form.Engine().OpenLogFile(path);
    form.SetLogLimits(400, 1 << 20);
    const std::uint16_t port = Listen();

    constexpr int kSent = 4000;
    Socket client(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = Loopback(port);
    for (int i = 0; i < kSent; ++i) {
        const std::string payload = "datagram " + std::to_string(i);
        ::sendto(client.get(), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    static const QRegularExpression lost(QStringLiteral("Lost: (\\d+) UDP datagrams"));
    long long logged = 0, dropped = 0;
    QStringList fileLines;
    const bool settled = QTest::qWaitFor(
        [&] {
            form.Engine().FlushLogFile();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return false;
            fileLines =
                QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            logged = dropped = 0;
            for (const QString& line : fileLines) {
                if (line.contains(QLatin1String("[UDP] 127.0.0.1 -> datagram "))) ++logged;
                const auto match = lost.match(line);
                if (match.hasMatch()) dropped += match.captured(1).toLongLong();
            }
            return logged + dropped == kSent;
        },
        20000);
    ASSERT_TRUE(settled) << logged << " logged, " << dropped << " reported lost";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Memo()->toPlainText().endsWith(fileLines.back()); }, 10000));

    const QStringList shown = Memo()->toPlainText().split(QLatin1Char('\n'));
    static const QRegularExpression notice(
        QStringLiteral("^\\[(\\d+) older lines removed from this view\\]$"));
    const auto match = notice.match(shown.front());
    ASSERT_TRUE(match.hasMatch()) << shown.front().toStdString();
    EXPECT_EQ(match.captured(1).toLongLong() + shown.size() - 1, fileLines.size());
    EXPECT_LE(shown.size(), 401);
    EXPECT_EQ(shown.mid(1), fileLines.mid(fileLines.size() - (shown.size() - 1)));
}

// Only the character Enter sends: Ctrl+Enter and Alt+Enter type none, and
// Shift+Enter still does.
TEST_F(WindowFollow, OnlyEnterAndShiftEnterSend) {
    Listen();
    auto* edit = Child<QLineEdit>("EditMessageUdp");
    Child<QLineEdit>("EditIpAddress")->setText(QStringLiteral("127.0.0.1"));
    edit->setFocus();
    const std::pair<Qt::KeyboardModifiers, int> cases[] = {
        {Qt::ControlModifier, 0}, {Qt::AltModifier, 0},    {Qt::NoModifier, 1},
        {Qt::ShiftModifier, 1},   {Qt::KeypadModifier, 1},
    };
    for (const auto& [modifiers, sends] : cases) {
        const int before = SendLines();
        QTest::keyClick(edit, modifiers & Qt::KeypadModifier ? Qt::Key_Enter : Qt::Key_Return,
                        modifiers);
        QApplication::processEvents();
        EXPECT_EQ(SendLines() - before, sends) << int(modifiers);
    }
}

// A double-click arrives as press, release, double-click, release.
TEST_F(WindowFollow, DoubleClickOpensTheLinkOnce) {
    auto* link = Child<QLabel>("LabelLink");
    const QPointF at(link->width() / 2.0, link->height() / 2.0);
    const auto send = [&](QEvent::Type type) {
        QMouseEvent event(type, at, link->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(link, &event);
    };
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease})
        send(type);
    EXPECT_EQ(opened, 1);
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(opened, 2);
}

// One overlong word makes the log wrap anywhere; once it is gone, trimmed away
// or cleared, the log wraps at words again.
TEST_F(WindowFollow, WordWrapReturnsOnceTheLongWordHasGone) {
    form.SetLogLimits(200, 1 << 22);
    const QString word(20000, QLatin1Char('w'));
    form.AddToLog(word);
    EXPECT_EQ(Memo()->wordWrapMode(), QTextOption::WrapAnywhere);
    for (int i = 0; i < 400; ++i) form.AddToLog(QStringLiteral("short words %1").arg(i));
    EXPECT_FALSE(Memo()->toPlainText().contains(word));
    EXPECT_EQ(Memo()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);

    form.AddToLog(word);
    form.AddToLog(word);
    EXPECT_EQ(Memo()->wordWrapMode(), QTextOption::WrapAnywhere);
    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_EQ(Memo()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
}

}  // namespace
