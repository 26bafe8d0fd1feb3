// The window in a conversation with a device: the answers to a TCP send, sends
// of one kind that never wait behind the other's, and sends to IPv6 targets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/LineReader.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/MainWindow.h"

namespace {

// A device on a loopback port that serves one TCP connection the way it is
// told, on a thread of its own; everything it read is kept.
class Device {
  public:
    using Behaviour = std::function<void(int fd, std::string& received)>;

    explicit Device(Behaviour behaviour, int family = AF_INET) {
        sockaddr_storage address{};
        const socklen_t length = probe::Loopback(family, 0, address);
        server_ = Socket(::socket(family, SOCK_STREAM, 0));
        if (::bind(server_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(server_.get(), 4) != 0) {
            server_ = Socket();
            return;
        }
        SetTimeout(server_.get(), 5000);
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        ::getsockname(server_.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        thread_ = std::thread([this, behaviour = std::move(behaviour)] {
            Socket peer(::accept(server_.get(), nullptr, nullptr));
            if (peer.get() < 0) return;
            SetTimeout(peer.get(), 5000);
            behaviour(peer.get(), received_);
        });
    }
    ~Device() {
        if (thread_.joinable()) thread_.join();
    }
    bool Listening() const { return server_.get() >= 0; }
    QString Port() const { return QString::number(port_); }
    // What the device read; once the window's send has ended.
    const std::string& Received() {
        if (thread_.joinable()) thread_.join();
        return received_;
    }

  private:
    Socket server_;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

void Write(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class WindowConversation : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.show();
        QApplication::processEvents();
        Child<QWidget>("cbBroadcast")->setProperty("checked", false);
        Child<QWidget>("RadioButton1")->setProperty("checked", true);
    }

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    void SetTarget(const QString& host, const QString& port) {
        Child<QLineEdit>("EditIpAddress")->setText(host);
        Child<QLineEdit>("EditPort")->setText(port);
    }
    void SendTcp(const QString& text) {
        Child<QLineEdit>("EditMessageTcpIp")->setText(text);
        form.SendTcpClick();
    }

    MainWindow form;
    std::vector<QString> dialogs;
};

// Each device gets the line and the end of the stream; whatever it answers
// before it closes, or within the reply wait, is logged as received lines.
TEST_F(WindowConversation, TcpSendLogsWhatTheDeviceAnswers) {
    using namespace std::chrono_literals;
    const auto readToEnd = [](int fd, std::string& received) { ReadToEnd(fd, received); };
    struct Case {
        const char* name;
        Device::Behaviour behaviour;
        QStringList answers;
        // The window's wait for answers; a late device's answer must not
        // depend on how busy the machine is.
        std::chrono::milliseconds replyWait = 2000ms;
        // "Received line end" in the log's context menu.
        net::LineEnd lineEnd = net::LineEnd::Lf;
    };
    const Case cases[] = {
        {"answers at once",
         [](int fd, std::string& received) {
             // Answers the line as soon as it is whole, before the end of the stream.
             char c = 0;
             while (received.find('\n') == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                 received += c;
             Write(fd, "OK 1\r\nOK 2\n");
             ReadToEnd(fd, received);
         },
         {"[TCP] 127.0.0.1 -> OK 1", kSeparator, "[TCP] 127.0.0.1 -> OK 2", kSeparator}},
        {"answers after 1.5 s",
         [=](int fd, std::string& received) {
             readToEnd(fd, received);
             std::this_thread::sleep_for(1500ms);
             Write(fd, "LATE\r\n");
         },
         {"[TCP] 127.0.0.1 -> LATE", kSeparator},
         30000ms},
        {"answers without a line end and stays open",
         [=](int fd, std::string& received) {
             readToEnd(fd, received);
             Write(fd, "PROMPT>");
             // Open past the window's wait for answers.
             std::this_thread::sleep_for(2500ms);
         },
         {"[TCP] 127.0.0.1 -> PROMPT>", kSeparator}},
        {"reads and closes without an answer", readToEnd, {}},
        {"answers with CR line ends, read by the CR choice",
         [=](int fd, std::string& received) {
             readToEnd(fd, received);
             Write(fd, "STATUS 0\rSTATUS 1\r");
         },
         {"[TCP] 127.0.0.1 -> STATUS 0", kSeparator, "[TCP] 127.0.0.1 -> STATUS 1", kSeparator},
         2000ms,
         net::LineEnd::Cr},
    };
    for (const Case& c : cases) {
        form.ClearLogClick();
        Device device(c.behaviour);
        ASSERT_TRUE(device.Listening());
        SetTarget(QStringLiteral("127.0.0.1"), device.Port());
        form.SetTcpReplyWait(c.replyWait);
        form.Engine().SetReceivedLineEnd(c.lineEnd);
        SendTcp(QStringLiteral("STATUS?"));
        const QStringList expected = QStringList{"SEND [TCP]: STATUS?"} + c.answers;
        EXPECT_EQ(LogLines(form), expected) << c.name;
        EXPECT_EQ(device.Received(), "STATUS?\r\n") << c.name;
    }
    EXPECT_TRUE(dialogs.empty());
}

// "Keep TCP connection open": sends to one target share one connection,
// the device's answers are logged as they come and the state shows; a device
// that closes is logged once and the next send connects afresh; Close ends it.
TEST_F(WindowConversation, KeptConnectionCarriesTheSendsToItsTarget) {
    // Answers each line at once; after "BYE" it closes first. The end of the
    // stream it saw is written down as "<end>".
    const auto answerEach = [](int fd, std::string& received) {
        std::string pending;
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) received += "<end>";
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                Write(fd, "re: " + line + "\r\n");
                if (line == "BYE") return;
            }
        }
    };
    auto* status = Child<QLabel>("LabelSendStatus");
    const auto statusShows = [&](const QString& text) {
        return QTest::qWaitFor([&] {
            form.WaitForSends();
            return status->text() == text && status->isVisible() == !text.isEmpty();
        });
    };
    const auto count = [&](const QString& line) { return LogLines(form).count(line); };

    EXPECT_FALSE(form.KeepTcpOpen());
    form.SetKeepTcpOpen(true);
    {
        Device device(answerEach);
        ASSERT_TRUE(device.Listening());
        SetTarget(QStringLiteral("127.0.0.1"), device.Port());
        for (const char* text : {"one", "two", "BYE"}) {
            SendTcp(QString::fromLatin1(text));
            EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> re: %1").arg(text)))
                << text;
            if (QLatin1String(text) == QLatin1String("one")) {
                EXPECT_TRUE(
                    statusShows(QStringLiteral("TCP: connected to 127.0.0.1:") + device.Port()))
                    << status->text().toStdString();
            }
        }
        // One connection took all three: the device serves only one.
        EXPECT_EQ(device.Received(), "one\r\ntwo\r\nBYE\r\n");
        const QString closed =
            QStringLiteral("TCP connection closed by 127.0.0.1:") + device.Port();
        EXPECT_TRUE(QTest::qWaitFor([&] { return count(closed) == 1; }));
        EXPECT_TRUE(statusShows(QString()));
        QTest::qWait(100);
        EXPECT_EQ(count(closed), 1);
    }
    form.ClearLogClick();
    {
        Device device(answerEach);
        SetTarget(QStringLiteral("127.0.0.1"), device.Port());
        SendTcp(QStringLiteral("again"));
        EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> re: again")));
        form.CloseTcpConnection();
        // The device sees the end of the stream; no line says it was closed by it.
        EXPECT_EQ(device.Received(), "again\r\n<end>");
        EXPECT_TRUE(statusShows(QString()));
        EXPECT_FALSE(LogLines(form).join(QLatin1Char('\n')).contains(QStringLiteral("closed by")));
    }
    {
        // Disconnect and closing the window end it as well.
        Device device(answerEach);
        SetTarget(QStringLiteral("127.0.0.1"), device.Port());
        SendTcp(QStringLiteral("last"));
        EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> re: last")));
        form.Engine().CancelSends();
        EXPECT_EQ(device.Received(), "last\r\n<end>");
        EXPECT_TRUE(statusShows(QString()));
    }
    // Off again: a send connects, reads the answers and closes, as at start.
    form.SetKeepTcpOpen(false);
    Device device(answerEach);
    SetTarget(QStringLiteral("127.0.0.1"), device.Port());
    SendTcp(QStringLiteral("plain"));
    EXPECT_EQ(device.Received(), "plain\r\n<end>");
    EXPECT_TRUE(dialogs.empty());
}

// A send to another target ends the kept connection: the device sees the end
// of the stream and the log says so, as Close TCP connection does.
TEST_F(WindowConversation, KeptConnectionLeftForAnotherTargetEndsWithALine) {
    const auto answerThenRead = [](int fd, std::string& received) {
        char buffer[256];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0) received += "<end>";
            if (n <= 0) return;
            received.append(buffer, static_cast<std::size_t>(n));
            Write(fd, "ok\r\n");
        }
    };
    form.SetKeepTcpOpen(true);
    Device first(answerThenRead);
    Device second(answerThenRead);
    ASSERT_TRUE(first.Listening() && second.Listening());
    SetTarget(QStringLiteral("127.0.0.1"), first.Port());
    SendTcp(QStringLiteral("one"));
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> ok")));
    // The header says where the kept connection goes.
    auto* state = Child<QLabel>("LabelState");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return state->isVisible() &&
               state->toolTip() == QStringLiteral("TCP kept open to 127.0.0.1:") + first.Port();
    })) << state->toolTip().toStdString();
    SetTarget(QStringLiteral("127.0.0.1"), second.Port());
    SendTcp(QStringLiteral("two"));
    EXPECT_EQ(first.Received(), "one\r\n<end>");
    form.WaitForSends();
    const QStringList lines = LogLines(form);
    const QString closed =
        QStringLiteral("TCP connection to 127.0.0.1:%1 closed").arg(first.Port());
    EXPECT_EQ(lines.count(closed), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // Said before the send that made it happen.
    const qsizetype closedAt = lines.indexOf(closed);
    qsizetype sendAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(QLatin1String("two"))) sendAt = i;
    EXPECT_LT(closedAt, sendAt);
    form.CloseTcpConnection();
    EXPECT_EQ(second.Received(), "two\r\n<end>");
    EXPECT_TRUE(dialogs.empty());
}

// "Received line end" reaches the kept connection's reads too: a device that
// ends its answers with CR has each logged as it comes.
TEST_F(WindowConversation, KeptConnectionReadsByTheReceivedLineEnd) {
    const auto answerEachWithCr = [](int fd, std::string& received) {
        std::string pending;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = pending.find("\r\n")) != std::string::npos;) {
                Write(fd, "re: " + pending.substr(0, lf) + "\r");
                pending.erase(0, lf + 2);
            }
        }
    };
    form.Engine().SetReceivedLineEnd(net::LineEnd::Cr);
    form.SetKeepTcpOpen(true);
    Device device(answerEachWithCr);
    ASSERT_TRUE(device.Listening());
    SetTarget(QStringLiteral("127.0.0.1"), device.Port());
    for (const char* text : {"one", "two"}) {
        SendTcp(QString::fromLatin1(text));
        EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> re: %1").arg(text)))
            << text;
    }
    form.SetKeepTcpOpen(false);
    EXPECT_EQ(device.Received(), "one\r\ntwo\r\n");
    EXPECT_TRUE(dialogs.empty());
}

// A device that closes before it reads: the SEND line stands, nothing is
// shown as its answer, and the next send goes out as usual.
TEST_F(WindowConversation, DeviceThatClosesFirstLeavesTheNextSendWorking) {
    {
        Device closing([](int, std::string&) {});
        ASSERT_TRUE(closing.Listening());
        SetTarget(QStringLiteral("127.0.0.1"), closing.Port());
        SendTcp(QStringLiteral("first"));
        const QStringList lines = LogLines(form);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), QStringLiteral("SEND [TCP]: first"));
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("[TCP] 127.0.0.1")));
    }
    form.ClearLogClick();
    Device answering([](int fd, std::string& received) {
        ReadToEnd(fd, received);
        Write(fd, "second OK\n");
    });
    SetTarget(QStringLiteral("127.0.0.1"), answering.Port());
    SendTcp(QStringLiteral("second"));
    EXPECT_EQ(LogLines(form),
              (QStringList{"SEND [TCP]: second", "[TCP] 127.0.0.1 -> second OK", kSeparator}));
    EXPECT_TRUE(dialogs.empty());
}

// An IPv6 address, as the peer list shows it, is a target like any other.
TEST_F(WindowConversation, Ipv6TargetsCanBeSentTo) {
    Socket udp(::socket(AF_INET6, SOCK_DGRAM, 0));
    sockaddr_storage address{};
    const socklen_t length = probe::Loopback(AF_INET6, 0, address);
    if (::bind(udp.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        GTEST_SKIP() << "no IPv6 loopback";
    SetTimeout(udp.get(), 5000);
    sockaddr_in6 bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&bound), &boundLength);

    SetTarget(QStringLiteral("0:0:0:0:0:0:0:1"), QString::number(ntohs(bound.sin6_port)));
    Child<QLineEdit>("EditMessageUdp")->setText(QStringLiteral("hello six"));
    form.SendUdpClick();
    EXPECT_EQ(ReceiveDatagram(udp), "hello six");

    Device device(
        [](int fd, std::string& received) {
            ReadToEnd(fd, received);
            Write(fd, "six OK\n");
        },
        AF_INET6);
    ASSERT_TRUE(device.Listening());
    SetTarget(QStringLiteral("::1"), device.Port());
    SendTcp(QStringLiteral("over six"));
    EXPECT_EQ(LogLines(form), (QStringList{"SEND [UDP]: hello six", "SEND [TCP]: over six",
                                           "[TCP] 0:0:0:0:0:0:0:1 -> six OK", kSeparator}));
    EXPECT_EQ(device.Received(), "over six\r\n");
}

// Port 0: the system picks one port for all four sockets, and the field says which.
TEST_F(WindowConversation, PortZeroListensOnOnePortThatTheFieldShows) {
    auto* port = Child<QLineEdit>("EditPort");
    port->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(dialogs.empty()) << dialogs.front().toStdString();
    std::vector<std::uint16_t> ports = form.Engine().UdpPorts();
    const std::vector<std::uint16_t> tcp = form.Engine().TcpPorts();
    ports.insert(ports.end(), tcp.begin(), tcp.end());
    ASSERT_GE(ports.size(), 2u);
    EXPECT_NE(ports.front(), 0);
    for (std::uint16_t each : ports) EXPECT_EQ(each, ports.front());
    EXPECT_EQ(port->text(), QString::number(ports.front()));
    // Sends to the field's port reach the window itself.
    SetTarget(QStringLiteral("127.0.0.1"), port->text());
    SendTcp(QStringLiteral("to myself"));
    EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> to myself")));
}

// "Show addresses and ports": SEND lines name the destination, received lines
// the sender's port and the port they came in on; off, the lines keep their form.
TEST_F(WindowConversation, AddressesAndPortsShowOnlyWhenAskedFor) {
    Child<QLineEdit>("EditPort")->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(dialogs.empty());
    const QString port = Child<QLineEdit>("EditPort")->text();
    SetTarget(QStringLiteral("127.0.0.1"), port);
    Child<QLineEdit>("EditMessageUdp")->setText(QStringLiteral("where"));
    EXPECT_FALSE(form.Engine().ShowAddresses());

    form.Engine().SetShowAddresses(true);
    form.SendUdpClick();
    const QString received = "[UDP] 127.0.0.1 port " + port + " to port " + port + " -> where";
    ASSERT_TRUE(WaitForMessage(form, received));
    form.Engine().SetShowAddresses(false);
    form.SendUdpClick();
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[UDP] 127.0.0.1 -> where")));
    EXPECT_EQ(LogLines(form),
              (QStringList{"SEND [UDP] to 127.0.0.1 port " + port + ": where", received, kSeparator,
                           "SEND [UDP]: where", "[UDP] 127.0.0.1 -> where", kSeparator}));
}

// Runs only in a network namespace of its own (in-private-net.sh), where a
// broadcast reaches nothing but lo: with addresses shown, its SEND line says
// it was a broadcast.
TEST_F(WindowConversation, PrivateNetBroadcastSendLineSaysSo) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    Child<QWidget>("cbBroadcast")->setProperty("checked", true);
    Child<QLineEdit>("EditPort")->setText(QStringLiteral("9"));
    Child<QLineEdit>("EditMessageUdp")->setText(QStringLiteral("all"));
    form.Engine().SetShowAddresses(true);
    form.SendUdpClick();
    EXPECT_EQ(LogLines(form),
              QStringList{QStringLiteral("SEND [UDP] broadcast to 255.255.255.255 port 9: all")});
}

// Runs only in a network namespace of its own (in-private-net.sh), where
// 10.77.0.2 is routed to nowhere: a TCP send there waits for its connect.
// Meanwhile a datagram goes out at once, the waiting sends are shown as
// pending, and Disconnect names every send it drops.
TEST_F(WindowConversation, PrivateNetDatagramsNeverWaitBehindAConnect) {
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    ASSERT_EQ(std::system("ip route replace 10.77.0.0/24 dev lo"), 0);
    Child<QLineEdit>("EditPort")->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    auto* status = Child<QLabel>("LabelSendStatus");
    EXPECT_FALSE(status->isVisible());

    SetTarget(QStringLiteral("10.77.0.2"), QStringLiteral("9"));
    SendTcp(QStringLiteral("first"));
    SendTcp(QStringLiteral("second"));

    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    SetTarget(QStringLiteral("127.0.0.1"), QString::number(LocalPort(udp)));
    Child<QLineEdit>("EditMessageUdp")->setText(QStringLiteral("meanwhile"));
    form.SendUdpClick();
    form.SendOrderClick();
    EXPECT_EQ(ReceiveDatagram(udp), "meanwhile");
    EXPECT_TRUE(ReceiveDatagram(udp).starts_with("TMSNG "));

    ASSERT_TRUE(QTest::qWaitFor([&] { return status->isVisible(); }, 10000));
    EXPECT_EQ(status->text(), QStringLiteral("Pending: TCP to 10.77.0.2:9: first (and 1 more)"));
    EXPECT_EQ(form.Engine().PendingSends(), 2u);

    form.ConnectClick();  // Disconnect
    EXPECT_EQ(form.Engine().PendingSends(), 0u);
    const QStringList lines = LogLines(form);
    EXPECT_TRUE(
        lines.contains(QStringLiteral("Send dropped (Disconnect): TCP to 10.77.0.2:9: second")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Error: Socket-Fehler # 10004Unterbrochener Funktionsaufruf.")));
    EXPECT_FALSE(status->isVisible());

    // Closing the window drops what waits too, and says so.
    form.ClearLogClick();
    SetTarget(QStringLiteral("10.77.0.2"), QStringLiteral("9"));
    SendTcp(QStringLiteral("third"));
    SendTcp(QStringLiteral("fourth"));
    form.close();
    EXPECT_EQ(form.Engine().PendingSends(), 0u);
    EXPECT_TRUE(LogLines(form).contains(
        QStringLiteral("Send dropped (Close): TCP to 10.77.0.2:9: fourth")));
}

}  // namespace
