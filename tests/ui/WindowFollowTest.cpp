// The window as a view that follows the engine's log: floods, keys that must
// not send, the web link, and wrapping that returns to words.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "net/TcpClient.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/LogBox.h"
#include "ui/MainWindow.h"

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
        return form.Engine().UdpPorts().at(0);
    }

    int SendLines() {
        EXPECT_TRUE(form.WaitForSends());
        return int(Memo()->toPlainText().count(QStringLiteral("SEND [UDP]: ")));
    }

    MainWindow form;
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
    long long logged = 0, separated = 0, dropped = 0;
    QStringList fileLines;
    const bool settled = QTest::qWaitFor(
        [&] {
            form.Engine().FlushLogFile();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) return false;
            // The writer also flushes on its own: the file may end between a
            // message's line and its separator, or inside a line.
            QByteArray bytes = file.readAll();
            bytes.truncate(bytes.lastIndexOf('\n') + 1);
            fileLines = QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            logged = separated = dropped = 0;
            for (const QString& line : fileLines) {
                if (line.contains(QLatin1String("[UDP] 127.0.0.1 -> datagram "))) ++logged;
                if (line.endsWith(kSeparator)) ++separated;
                const auto match = lost.match(line);
                if (match.hasMatch()) dropped += match.captured(1).toLongLong();
            }
            return logged + dropped == kSent && separated == logged;
        },
        20000);
    ASSERT_TRUE(settled) << logged << " logged, " << separated << " separators, " << dropped
                         << " reported lost";
    // Hundreds of separators share one millisecond, so the view is up to date
    // only once it ends with the last datagram's own line and what follows it.
    // (A list's lastIndexOf matches a whole line.)
    static const QRegularExpression datagramLine(
        QStringLiteral(".* - \\[UDP\\] 127\\.0\\.0\\.1 -> datagram \\d+"));
    const qsizetype lastDatagram = fileLines.lastIndexOf(datagramLine);
    ASSERT_GE(lastDatagram, 0);
    const QString tail = QLatin1Char('\n') + fileLines.mid(lastDatagram).join(QLatin1Char('\n'));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Memo()->toPlainText().endsWith(tail); }, 20000))
        << "the view does not end with: " << tail.toStdString();

    const QStringList shown = Memo()->toPlainText().split(QLatin1Char('\n'));
    static const QRegularExpression notice(
        QStringLiteral("^\\[(\\d+) older lines removed from this view\\]$"));
    const auto match = notice.match(shown.front());
    ASSERT_TRUE(match.hasMatch()) << shown.front().toStdString();
    EXPECT_EQ(match.captured(1).toLongLong() + shown.size() - 1, fileLines.size());
    EXPECT_LE(shown.size(), 401);
    EXPECT_EQ(shown.mid(1), fileLines.mid(fileLines.size() - (shown.size() - 1)));
}

// With "Show bytes" on, a received message's line is followed in the view by
// its raw bytes, the ones the text cannot show included; saving leaves them out.
TEST_F(WindowFollow, ShowBytesDumpsWhatArrivedAndSavingLeavesItOut) {
    form.SetShowBytes(true);
    const std::uint16_t port = Listen();
    ASSERT_TRUE(SendDatagram(port, std::string("ab\x81\x03\r\n", 6)));
    const QString row =
        QStringLiteral("00000000  61 62 81 03 0d 0a                                 |ab....|");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Memo()->toPlainText().contains(row); }, 5000))
        << Memo()->toPlainText().toStdString();
    form.AddToLog(QStringLiteral("after"));
    form.SetShowBytes(false);
    ASSERT_TRUE(SendDatagram(port, "cd"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Memo()->toPlainText().contains(QStringLiteral("-> cd")); }, 5000));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("saved.txt"));
    form.ChooseSaveFile = [&] { return path; };
    form.SaveLog();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList saved = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    const QStringList shown = Memo()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(saved.size(), shown.size() - 1);
    EXPECT_FALSE(saved.contains(row));
    EXPECT_EQ(saved.filter(QStringLiteral(" - after")).size(), 1);
    EXPECT_EQ(saved.filter(QStringLiteral("-> cd")).size(), 1);
    EXPECT_EQ(shown.filter(QStringLiteral("00000000 ")).size(), 1) << "bytes only while it is on";
}

// While listening, a UDP send leaves from the listening socket: a device that
// answers the sender's port is heard and logged like any datagram.
TEST_F(WindowFollow, DeviceThatAnswersTheSourcePortIsHeard) {
    const std::uint16_t port = Listen();
    Socket device = Bound(SOCK_DGRAM, Loopback(0));
    SetTimeout(device.get(), 5000);
    Child<QLineEdit>("EditIpAddress")->setText(QStringLiteral("127.0.0.1"));
    Child<QLineEdit>("EditPort")->setText(QString::number(LocalPort(device)));
    Child<QLineEdit>("EditMessageUdp")->setText(QStringLiteral("PING"));
    Child<QWidget>("RadioButton1")->setProperty("checked", true);
    QTest::mouseClick(Child<QPushButton>("ButtonSendUdp"), Qt::LeftButton);

    char buffer[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(device.get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    ASSERT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), "PING");
    EXPECT_EQ(ntohs(from.sin_port), port) << "sent from the listening port";
    ::sendto(device.get(), "PONG", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Memo()->toPlainText().contains(QStringLiteral("[UDP] 127.0.0.1 -> PONG")); },
        5000));
}

// Runs only in a network namespace of its own (in-private-net.sh), where
// 10.77.0.2 is routed to nowhere: a TCP send there waits for its time limit,
// and meanwhile the window goes on showing what arrives. Disconnect ends the
// send at once.
TEST_F(WindowFollow, PrivateNetSendThatNeverConnectsFreezesNothing) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    ASSERT_EQ(std::system("ip route replace 10.77.0.0/24 dev lo"), 0);
    const std::uint16_t port = Listen();
    Child<QLineEdit>("EditIpAddress")->setText(QStringLiteral("10.77.0.2"));
    Child<QLineEdit>("EditPort")->setText(QStringLiteral("9"));
    // Each step ends long before the connect's time limit, however busy the
    // machine: a quarter of it, twice, leaves the connect still waiting.
    const qint64 soon = net::TcpClient::kConnectTimeLimit.count() / 4;
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Child<QPushButton>("ButtonSendTcpIp"), Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), soon) << "the click returned only after the connect";

    ASSERT_TRUE(SendDatagram(port, "meanwhile"));
    clock.restart();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Memo()->toPlainText().contains(QStringLiteral("[UDP] 127.0.0.1 -> meanwhile"));
        },
        int(soon)))
        << "the datagram was not shown while the send waited";
    EXPECT_EQ(form.Engine().PendingSends(), 1u) << "the connect should still be waiting";

    clock.restart();
    QTest::mouseClick(Child<QPushButton>("ButtonConnectPort"), Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), soon) << "Disconnect waited for the connect's time limit";
    EXPECT_EQ(form.Engine().PendingSends(), 0u);
    ASSERT_TRUE(form.WaitForSends(int(soon)));
    EXPECT_TRUE(Memo()->toPlainText().contains(
        QStringLiteral("Error: Socket-Fehler # 10004Unterbrochener Funktionsaufruf.")))
        << Memo()->toPlainText().toStdString();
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
