#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Child.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/Controls.h"
#include "tests/ui/NetFixture.h"
#include "ui/MainWindow.h"

namespace cli_test {
namespace {

// Lines as a failure shows them: a long line by its start and length.
std::vector<std::string> Short(std::vector<std::string> lines) {
    for (std::string& line : lines)
        if (line.size() > 120)
            line = line.substr(0, 40) + "... (" + std::to_string(line.size()) + ")";
    return lines;
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.show();
        QApplication::processEvents();
    }
    // The log as the command line would print it: UTF-8, every line ending in LF.
    std::string LogText() {
        EXPECT_TRUE(form.WaitForSends());  // sends run off the UI thread
        const std::string text = ui.MemoLog->toPlainText().toStdString();
        return text.empty() ? text : text + "\n";
    }
    std::vector<std::string> LogLines() { return Unstamped(LogText()); }
    bool WaitForLogLines(std::size_t n) {
        return QTest::qWaitFor([&] { return LogLines().size() >= n; }, 5000);
    }

    MainWindow form;
    const Controls ui{form};
    std::vector<QString> dialogs;
};

// The same traffic and the same sends, once through the window and once
// through the command line, give the same lines.
TEST_F(WindowTest, CommandLinePrintsWhatTheWindowLogs) {
    probe::Watchdog watchdog(std::chrono::seconds(60), "window and listen");
    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive() && form.Engine().TcpActive());
    Child listen({"listen", "--port", "0"});
    const auto ports = StartListen(listen);
    ASSERT_TRUE(ports) << listen.Err();

    struct Target {
        std::uint16_t udp, tcp;
    };
    const Target window{form.Engine().UdpPorts().at(0), form.Engine().TcpPorts().at(0)};
    const Target cli{ports->udp, ports->tcp};
    // Each message ends with its separator line; a message may span lines.
    const auto separators = [](const std::vector<std::string>& lines) {
        return std::count(lines.begin(), lines.end(), std::string(93, '-'));
    };
    std::ptrdiff_t messages = 0;
    const auto both = [&](auto send, std::ptrdiff_t more) {
        messages += more;
        send(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return separators(LogLines()) >= messages; }, 5000))
            << LogText();
        send(cli);
        ASSERT_TRUE(listen.ReadUntil([&] {
            return separators(Unstamped(listen.Out())) >= messages;
        })) << listen.Out();
    };
    const std::vector<std::string> datagrams{
        "abc",    "\xC3\xA4\x80 ",       "  padded\r\n", "a\r\nb\nc\rd", std::string("n\0l", 3),
        "\t\x01", std::string(8192, 'x')};
    for (const std::string& datagram : datagrams)
        both([&](const Target& t) { ASSERT_TRUE(SendDatagram(t.udp, datagram)); }, 1);
    both(
        [&](const Target& t) {
            Socket peer = ConnectTcp(t.tcp);
            // "cut" has no line end: it is the connection's last message, and
            // a notice says so.
            const std::string text = "abc\r\ndef\n\n\xE4x \r\n\tz\ncut";
            ASSERT_EQ(::send(peer.get(), text.data(), text.size(), 0), ssize_t(text.size()));
        },
        6);

    // Sends: a datagram to a probe, a refused connection.
    Socket probe = Bound(SOCK_DGRAM, Loopback(0));
    Socket closedPort = Bound(SOCK_STREAM, Loopback(0));
    const std::string probePort = std::to_string(LocalPort(probe));
    const std::string refused = std::to_string(LocalPort(closedPort));
    ui.cbBroadcast->setChecked(false);
    ui.EditPort->setText(QString::fromStdString(probePort));
    form.SendUdpClick();
    // UDP and TCP sends run on threads of their own, so their lines may come
    // in either order: the datagram goes first, as on the command line.
    ASSERT_TRUE(form.WaitForSends());
    ui.EditPort->setText(QString::fromStdString(refused));
    form.SendTcpClick();
    const Result udp = RunProgram({"send-udp", "--to", "127.0.0.1", "--port", probePort,
                                   ui.EditMessageUdp->text().toStdString()});
    const Result tcp = RunProgram({"send-tcp", "--to", "127.0.0.1", "--port", refused,
                                   ui.EditMessageTcpIp->text().toStdString()});
    EXPECT_EQ(ReceiveDatagram(probe), ReceiveDatagram(probe));

    ASSERT_TRUE(form.WaitForSends());  // Disconnect would end a send still under way
    form.ConnectClick();
    listen.Signal(SIGTERM);
    ASSERT_EQ(listen.Wait(), 128 + SIGTERM);
    const std::vector<std::string> windowLines = LogLines();
    const std::vector<std::string> cliLines = Unstamped(listen.Out() + udp.out + tcp.out);
    // Standard output keeps each message on one line, its CR and LF written
    // as \r and \n; the window breaks the line there.
    std::vector<std::string> expected = windowLines;
    const auto broken = std::find(expected.begin(), expected.end(), "[UDP] 127.0.0.1 -> a");
    ASSERT_GE(expected.end() - broken, 4) << LogText();
    EXPECT_EQ(std::vector<std::string>(broken + 1, broken + 4),
              (std::vector<std::string>{"b", "c", "d"}));
    *broken = "[UDP] 127.0.0.1 -> a\\r\\nb\\nc\\rd";
    expected.erase(broken + 1, broken + 4);
    EXPECT_EQ(Short(cliLines), Short(expected));
    EXPECT_TRUE(cliLines == expected);
    EXPECT_EQ(separators(windowLines), messages);
    ASSERT_GE(windowLines.size(), 3u);
    EXPECT_EQ(windowLines.end()[-3].rfind("SEND [UDP]: Kalvorant UDP Test", 0), 0u);
    EXPECT_EQ(windowLines.end()[-2], "Error: Socket-Fehler # 10061Verbindung abgelehnt.");
    EXPECT_EQ(windowLines.end()[-1], "");
    EXPECT_TRUE(dialogs.empty());
}

// The window's log file gets every line, error lines and the empty line after
// them included, within a second and without being asked to flush.
TEST_F(WindowTest, LogFileGetsEveryLineOfTheWindow) {
    const std::string path = TempPath("log");
    std::remove(path.c_str());
    form.Guard([&] { form.Engine().OpenLogFile(QString::fromStdString(path)); });
    ASSERT_TRUE(dialogs.empty());

    form.AddToLog(QStringLiteral(" first \u00E4 "));
    ui.EditPort->setText(QStringLiteral("65536"));
    ui.EditIpAddress->setText(QStringLiteral("127.0.0.1"));
    form.SendTcpClick();  // "Error: " alone
    Socket closedPort = Bound(SOCK_STREAM, Loopback(0));
    ui.EditPort->setText(QString::number(LocalPort(closedPort)));
    form.SendTcpClick();               // a socket failure and its empty line
    ASSERT_TRUE(form.WaitForSends());  // sends run off the UI thread; keep the order fixed
    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(SendDatagram(form.Engine().UdpPorts().at(0), "abc"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().size() >= 6; }, 5000)) << LogText();

    const std::string expected = LogText();
    std::string file;
    for (int i = 0; i < 300 && (file = ReadFile(path)) != expected; ++i) QTest::qWait(10);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(Unstamped(file).at(1), "Error: ");
    form.ConnectClick();
    std::remove(path.c_str());
}

// The window's log keeps only its newest lines; the file keeps them all.
TEST_F(WindowTest, LogFileKeepsWhatTheWindowDrops) {
    const std::string path = TempPath("bounded");
    std::remove(path.c_str());
    form.SetLogLimits(50, 1 << 20);
    form.Guard([&] { form.Engine().OpenLogFile(QString::fromStdString(path)); });
    ASSERT_TRUE(dialogs.empty());
    for (int i = 0; i < 500; ++i) form.AddToLog(QString::number(i));
    form.Engine().FlushLogFile();
    EXPECT_LE(LogLines().size(), 50u);
    const std::vector<std::string> kept = Unstamped(ReadFile(path));
    ASSERT_EQ(kept.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(kept[std::size_t(i)], std::to_string(i));
    std::remove(path.c_str());
}

// A log file that cannot be opened is reported in the error dialog, as the
// program's start does it, and the window logs on without a file.
TEST_F(WindowTest, LogFileThatCannotBeOpenedGoesToTheDialog) {
    form.Guard([&] { form.Engine().OpenLogFile(QStringLiteral("/nonexistent-dir/x")); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("/nonexistent-dir/x")))
        << dialogs[0].toStdString();
    form.AddToLog(QStringLiteral("still logging"));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"still logging"});
}

}  // namespace
}  // namespace cli_test
