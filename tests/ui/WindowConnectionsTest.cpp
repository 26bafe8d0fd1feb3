// The panel of open TCP connections: a client of the listener and the kept
// connection listed, one picked as the TCP row's target, answered and closed.
#include <poll.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <string>

#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/ConnectionsDialog.h"
#include "ui/MainWindow.h"

namespace {

std::string ReadUntil(const Socket& s, const std::string& tail) {
    return probe::ReadUntil(s.get(), tail);
}

class WindowConnections : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.show();
        QApplication::processEvents();
        Child<QWidget>("cbBroadcast")->setProperty("checked", false);
        Child<QWidget>("RadioButton1")->setProperty("checked", true);
        Child<QLineEdit>("EditPort")->setText(QStringLiteral("0"));
        form.ConnectClick();
        port = Child<QLineEdit>("EditPort")->text().toUShort();
        ASSERT_NE(port, 0);
        panel = form.Connections();
        ASSERT_NE(panel, nullptr);
        form.OpenConnections();
    }
    void TearDown() override { EXPECT_TRUE(dialogs.empty()); }

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    void SendTcp(const QString& text) {
        Child<QLineEdit>("EditMessageTcpIp")->setText(text);
        form.SendTcpClick();
    }
    // Waits until the panel lists n connections.
    bool Listed(std::size_t n) {
        return QTest::qWaitFor([&] {
            panel->Refresh();
            return panel->Shown().size() == n;
        });
    }
    bool StatusShows(const QString& text) {
        auto* status = Child<QLabel>("LabelSendStatus");
        return QTest::qWaitFor([&] {
            form.WaitForSends();
            return status->text() == text && status->isVisible() == !text.isEmpty();
        });
    }

    MainWindow form;
    ConnectionsDialog* panel = nullptr;
    std::uint16_t port = 0;
    std::vector<QString> dialogs;
};

// A client that connected to the window's port is answered on its own
// connection: picked in the panel, the TCP row's Send goes there, whatever
// the address field says; closed in the panel, the client sees the end of
// the stream and the TCP row goes back to the address field, with a line.
TEST_F(WindowConnections, ClientPickedInThePanelIsAnsweredAndClosed) {
    Socket client = ConnectTcp(port);
    ASSERT_GE(client.get(), 0);
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(LocalPort(client));
    ::send(client.get(), "HELLO\r\n", 7, MSG_NOSIGNAL);
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> HELLO")));
    ASSERT_TRUE(Listed(1));
    auto* table = panel->findChild<QTableView*>(QStringLiteral("ConnectionsTable"));
    ASSERT_NE(table, nullptr);
    const auto cell = [&](int row, int column) {
        return table->model()->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(0, 0), QStringLiteral("in"));
    EXPECT_EQ(cell(0, 1), peer);
    EXPECT_EQ(cell(0, 2), QString::number(port));

    ASSERT_TRUE(panel->Select(panel->Shown()[0].id));
    panel->PickSelected();
    ASSERT_TRUE(form.TcpConnection().has_value());
    EXPECT_EQ(cell(0, 4), QStringLiteral("sends here"));
    EXPECT_TRUE(StatusShows(QStringLiteral("TCP: sends go to client ") + peer));

    // No address needed, none used.
    Child<QLineEdit>("EditIpAddress")->clear();
    SendTcp(QStringLiteral("ANSWER"));
    EXPECT_EQ(ReadUntil(client, "\r\n"), "ANSWER\r\n");
    ::send(client.get(), "THANKS\n", 7, MSG_NOSIGNAL);
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> THANKS")));
    EXPECT_TRUE(LogLines(form).contains(QStringLiteral("SEND [TCP]: ANSWER")));

    panel->CloseSelected();
    EXPECT_EQ(ReadUntil(client, "\n"), "<end>");
    EXPECT_TRUE(StatusShows(QString()));
    EXPECT_FALSE(form.TcpConnection().has_value());
    const QStringList lines = LogLines(form);
    EXPECT_EQ(lines.count(QStringLiteral("TCP connection from %1 closed").arg(peer)), 1);
    EXPECT_EQ(lines.count(QStringLiteral("TCP connection with %1 has ended: TCP sends go to the "
                                         "address field's target again")
                              .arg(peer)),
              1);
    EXPECT_TRUE(Listed(0));
}

// A picked client that leaves: a send clicked before the window noticed is
// not sent anywhere else; the line says why, and the pick goes.
TEST_F(WindowConnections, SendToAClientThatLeftIsNotSentElsewhere) {
    // A listener of the test's own stands where the address field points:
    // nothing may reach it.
    Socket elsewhere = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(elsewhere.get(), 1), 0);
    Child<QLineEdit>("EditIpAddress")->setText(QStringLiteral("127.0.0.1"));

    Socket client = ConnectTcp(port);
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(LocalPort(client));
    ASSERT_TRUE(Listed(1));
    form.SetTcpConnection(panel->Shown()[0]);
    client = Socket();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Engine().Connections().empty(); }));
    Child<QLineEdit>("EditPort")->setText(QString::number(LocalPort(elsewhere)));
    SendTcp(QStringLiteral("LATE"));
    EXPECT_TRUE(StatusShows(QString()));
    const QStringList lines = LogLines(form);
    EXPECT_EQ(
        lines.count(
            QStringLiteral("Error: TCP line to %1 not sent: the connection has ended").arg(peer)),
        1)
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.contains(QStringLiteral("SEND [TCP]: LATE")));
    EXPECT_FALSE(form.TcpConnection().has_value());
    pollfd waiting{elsewhere.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "a connection reached the address field's target";
}

// The kept connection is listed as "out" beside the clients; picked, the TCP
// row goes on it even after the address field changed.
TEST_F(WindowConnections, KeptConnectionIsListedAndCanBePicked) {
    Socket device = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(device.get(), 1), 0);
    Socket client = ConnectTcp(port);
    form.SetKeepTcpOpen(true);
    Child<QLineEdit>("EditIpAddress")->setText(QStringLiteral("127.0.0.1"));
    Child<QLineEdit>("EditPort")->setText(QString::number(LocalPort(device)));
    SendTcp(QStringLiteral("FIRST"));
    Socket served(::accept(device.get(), nullptr, nullptr));
    SetTimeout(served.get(), 5000);
    EXPECT_EQ(ReadUntil(served, "\r\n"), "FIRST\r\n");
    ASSERT_TRUE(Listed(2));
    const engine::OpenConnection out = panel->Shown()[1];
    EXPECT_FALSE(out.incoming);
    EXPECT_EQ(out.peer, QStringLiteral("127.0.0.1:%1").arg(LocalPort(device)));
    EXPECT_TRUE(panel->Shown()[0].incoming);

    ASSERT_TRUE(panel->Select(out.id));
    panel->PickSelected();
    EXPECT_TRUE(StatusShows(QStringLiteral("TCP: sends go to %1 (kept connection)").arg(out.peer)));
    Child<QLineEdit>("EditPort")->setText(QString::number(port));
    SendTcp(QStringLiteral("SECOND"));
    EXPECT_EQ(ReadUntil(served, "\r\n"), "SECOND\r\n");
    // Through the panel's own button: the device sees the end of the stream.
    panel->findChild<QPushButton*>(QStringLiteral("ButtonConnectionClose"))->click();
    EXPECT_EQ(ReadUntil(served, "\n"), "<end>");
    EXPECT_TRUE(Listed(1));
    EXPECT_TRUE(StatusShows(QString()));
    EXPECT_TRUE(
        LogLines(form).contains(QStringLiteral("TCP connection to %1 closed").arg(out.peer)));
}

}  // namespace
