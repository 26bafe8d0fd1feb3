// What a user can do to the window's fields and buttons with the keyboard,
// the clipboard and the mouse. Controls are reached by their object names.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/Utf16.h"
#include "tests/net/Watchdog.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/ErrorBox.h"
#include "ui/MainWindow.h"

namespace {

class WindowInput : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [this](const QString& title, const QString& text) {
            dialogs.push_back({title, text});
        };
        form.OpenUrl = [](const QUrl&) { return true; };
        form.show();
        QApplication::processEvents();
    }

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLineEdit* Edit(const char* name) { return Child<QLineEdit>(name); }
    QPushButton* Button(const char* name) { return Child<QPushButton>(name); }

    QStringList Lines() { return LogLines(form); }

    // A port that is free for TCP and UDP alike, found with a probe socket.
    static std::uint16_t FreePort() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            Socket tcp = Bound(SOCK_STREAM, AnyAddress(0));
            if (tcp.get() < 0) continue;
            const std::uint16_t port = LocalPort(tcp);
            if (Bound(SOCK_DGRAM, AnyAddress(port)).get() >= 0) return port;
        }
        return 0;
    }

    // Connect on a free port; sends go unicast to 127.0.0.1 on it.
    void Listen() {
        const std::uint16_t port = FreePort();
        ASSERT_NE(port, 0);
        Child<QWidget>("cbBroadcast")->setProperty("checked", false);
        Edit("EditPort")->setText(QString::number(port));
        QTest::mouseClick(Button("ButtonConnectPort"), Qt::LeftButton);
        ASSERT_TRUE(dialogs.empty()) << dialogs.front().second.toStdString();
        ASSERT_EQ(Button("ButtonConnectPort")->text(), QStringLiteral("Disconnect"));
    }

    MainWindow form;
    std::vector<std::pair<QString, QString>> dialogs;
};

QString WithCrc16(const QString& text) {
    return text + ToQ(compose::Crc16Hex(ToU16(text)));
}

// ---- One-line fields --------------------------------------------------------

// Each way text can arrive in a one-line field keeps only its first line; the
// text left and right of the caret stays and the caret ends after the insertion.
TEST_F(WindowInput, FieldsKeepTheFirstLineOfPastedOrDroppedText) {
    QLineEdit* edit = Edit("EditMessageUdp");
    const auto paste = [](QLineEdit* e) { e->paste(); };
    const std::pair<const char*, std::function<void(QLineEdit*)>> ways[] = {
        {"Ctrl+V", [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_V, Qt::ControlModifier); }},
        {"Shift+Insert",
         [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier); }},
        {"context menu",
         [](QLineEdit* e) {
             std::unique_ptr<QMenu> menu(e->createStandardContextMenu());
             for (QAction* action : menu->actions())
                 if (action->text().startsWith(QLatin1String("&Paste"))) action->trigger();
         }},
        {"drop",
         [](QLineEdit* e) {
             QMimeData data;
             data.setText(QGuiApplication::clipboard()->text());
             // Dragged to the caret and dropped there.
             const QPoint at = e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
             QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(e, &enter);
             QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(e, &move);
             QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(e, &drop);
         }},
        {"paste()", paste},
    };
    struct Case {
        const char* clip;
        const char* result;
    };
    const Case cases[] = {
        {"x\ny", "axb"},      {"x\r\ny\r\nz", "axb"}, {"x\ry", "axb"},      {"\nfirst", "ab"},
        {"x y\t", "ax y\tb"}, {"x\n", "axb"},         {"x\n\ny\rz", "axb"},
    };
    for (const auto& [way, act] : ways) {
        for (const Case& c : cases) {
            edit->setText(QStringLiteral("ab"));
            edit->setCursorPosition(1);
            QGuiApplication::clipboard()->setText(QString::fromUtf8(c.clip));
            act(edit);
            EXPECT_EQ(edit->text().toStdString(), c.result) << way << " " << c.clip;
        }
    }
    edit->setText(QStringLiteral("ab"));
    edit->setCursorPosition(1);
    QGuiApplication::clipboard()->setText(QStringLiteral("xy\nz"));
    edit->paste();
    EXPECT_EQ(edit->cursorPosition(), 3);

    // From code as well, and in every one-line field, limited ones included.
    for (QLineEdit* field : form.findChildren<QLineEdit*>()) {
        field->setText(QStringLiteral("12\r\n34"));
        EXPECT_EQ(field->text(), QStringLiteral("12")) << field->objectName().toStdString();
        field->setText(QStringLiteral("9"));
        field->setCursorPosition(0);
        QGuiApplication::clipboard()->setText(QStringLiteral("5678\n1"));
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(field->text().startsWith(QStringLiteral("5")) &&
                    !field->text().contains(QLatin1Char('1')))
            << field->objectName().toStdString() << " " << field->text().toStdString();
    }
}

// A large multi-line paste sent by TCP to the window's own listener: only the
// first line goes out, so the listener's thread never waits for the UI thread
// while that thread is still sending.
TEST_F(WindowInput, LargeMultiLinePasteSentToOwnListenerIsLogged) {
    QString paste;
    constexpr int kLines = 700, kLineLength = 15000;
    paste.reserve(kLines * (kLineLength + 1));
    for (int line = 0; line < kLines; ++line) {
        const qsizetype start = paste.size();
        while (paste.size() - start < kLineLength)
            paste += QStringLiteral("w%1-%2 ").arg(line).arg(paste.size() - start);
        paste.truncate(start + kLineLength);
        paste += QLatin1Char('\n');
    }
    const QString first = paste.left(kLineLength);

    probe::Watchdog watchdog(std::chrono::seconds(90), "multi-line paste sent to own listener");
    Listen();

    QLineEdit* edit = Edit("EditMessageTcpIp");
    edit->clear();
    edit->setFocus();
    QGuiApplication::clipboard()->setText(paste);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), first);
    QTest::keyClick(edit, Qt::Key_Return);

    const QString sent = WithCrc16(first);
    ASSERT_TRUE(WaitForMessage(form, "[TCP] 127.0.0.1 -> " + sent));
    EXPECT_EQ(Lines(),
              (QStringList{"SEND [TCP]: " + sent, "[TCP] 127.0.0.1 -> " + sent, kSeparator}));
}

// ---- Buttons and Enter -------------------------------------------------------

TEST_F(WindowInput, EnterPressesTheFocusedButton) {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const QString udp = WithCrc16(QStringLiteral("Kalvorant UDP Test"));
    const QString tcp = WithCrc16(QStringLiteral("Kalvorant TCP / IP Test"));

    // Enter in a field other than the two message fields presses nothing.
    for (const char* field : {"EditPort", "EditIpAddress", "EditWerknummer"}) {
        Edit(field)->setFocus();
        QTest::keyClick(Edit(field), Qt::Key_Return);
        QTest::keyClick(Edit(field), Qt::Key_Enter, Qt::KeypadModifier);
    }
    EXPECT_EQ(Button("ButtonConnectPort")->text(), QStringLiteral("Connect"));
    EXPECT_TRUE(Lines().isEmpty());

    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    Child<QWidget>("cbBroadcast")->setProperty("checked", false);
    Edit("EditPort")->setText(QString::number(port));

    struct Press {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString logged;  // the start of a message's line that the press adds to the log
    };
    const Press presses[] = {
        {"ButtonConnectPort", Qt::Key_Return, Qt::NoModifier, QString()},
        {"ButtonSendUdp", Qt::Key_Enter, Qt::KeypadModifier, "[UDP] 127.0.0.1 -> " + udp},
        {"ButtonSendTcpIp", Qt::Key_Return, Qt::NoModifier, "[TCP] 127.0.0.1 -> " + tcp},
        {"ButtonDosamatrik", Qt::Key_Enter, Qt::KeypadModifier,
         QStringLiteral("[UDP] 127.0.0.1 -> TMSNG ")},
        {"Button1", Qt::Key_Return, Qt::NoModifier, QString()},
    };
    for (const Press& press : presses) {
        QPushButton* button = Button(press.button);
        ASSERT_TRUE(button->isEnabled()) << press.button;
        button->setFocus();
        ASSERT_TRUE(button->hasFocus()) << press.button;
        const auto count = [&] {
            return press.logged.isEmpty() ? 0 : WholeMessages(Lines(), press.logged);
        };
        const qsizetype before = count();
        QTest::keyClick(button, press.key, press.modifiers);
        if (!press.logged.isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return count() > before; }, 10000)) << press.button;
        }
    }
    EXPECT_EQ(Button("ButtonConnectPort")->text(), QStringLiteral("Disconnect"));
    EXPECT_TRUE(Lines().isEmpty());  // "Clear log" pressed last
    EXPECT_TRUE(dialogs.empty());

    // Enter with a modifier held is not a press; Return presses Connect again.
    QPushButton* connect = Button("ButtonConnectPort");
    connect->setFocus();
    QTest::keyClick(connect, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(connect->text(), QStringLiteral("Disconnect"));
    QTest::keyClick(connect, Qt::Key_Return);
    EXPECT_EQ(connect->text(), QStringLiteral("Connect"));

    // Enter in a message field still sends, on its own, as before.
    Edit("EditMessageUdp")->setFocus();
    Socket udpPeer = Bound(SOCK_DGRAM, Loopback(port));
    ASSERT_GE(udpPeer.get(), 0);
    QTest::keyClick(Edit("EditMessageUdp"), Qt::Key_Return);
    EXPECT_EQ(Lines(), QStringList{"SEND [UDP]: " + udp});
    EXPECT_EQ(ReceiveDatagram(udpPeer), udp.toStdString());
}

// ---- Texts shown as they are --------------------------------------------------

TEST_F(WindowInput, MarkupInAFailureMessageIsShownAsText) {
    QLineEdit* port = Edit("EditPort");
    port->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("<b>12"));
    QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(port->text(), QStringLiteral("<b>12"));
    QTest::mouseClick(Button("ButtonConnectPort"), Qt::LeftButton);
    ASSERT_EQ(dialogs.size(), 1u);
    const QString shown = QStringLiteral("''<b>12'' ist kein gültiger Integer-Wert.");
    EXPECT_EQ(dialogs[0].second, shown);

    // Every label of the window draws its text as it is.
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();

    // The box the program shows for it.
    const std::unique_ptr<QMessageBox> box = MakeErrorBox(&form, dialogs[0].first, shown);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), shown);
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowTitle(), dialogs[0].first);
}

}  // namespace
