// The window's check values beyond the three radio buttons, and "Check received".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>
#include <QTextBlock>

#include <string>

#include "compose/CheckSuffix.h"
#include "tests/net/RowName.h"
#include "tests/ui/Controls.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/MainWindow.h"

namespace {

std::string With(const std::string& body, compose::CheckChoice choice, compose::CheckForm form) {
    return body + compose::CheckSuffix(*compose::FindCheckAlgorithm(choice), form, body);
}

// The window offscreen, sending to loopback.
class CheckWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        form.ErrorDialog = [](const QString&, const QString& text) {
            ADD_FAILURE() << text.toStdString();
        };
        form.show();
        QApplication::processEvents();
        ui.cbBroadcast->click();  // unicast
        ui.EditIpAddress->setText(QStringLiteral("127.0.0.1"));
        other = form.findChild<QRadioButton*>(QStringLiteral("rbCheckOther"));
        list = form.findChild<QComboBox*>(QStringLiteral("ComboCheckOther"));
        ASSERT_NE(other, nullptr);
        ASSERT_NE(list, nullptr);
    }
    // Picks the entry in the list, as a user does: the fourth choice becomes the choice.
    void Pick(const char* text) {
        const int index = list->findText(QString::fromUtf8(text));
        ASSERT_GE(index, 0) << text;
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    QAction* CheckReceived() {
        for (QAction* action : form.findChildren<QAction*>())
            if (action->text() == QStringLiteral("&Check received")) return action;
        ADD_FAILURE() << "no Check received";
        return nullptr;
    }

    MainWindow form;
    Controls ui{form};
    QRadioButton* other = nullptr;
    QComboBox* list = nullptr;
};

// The three radio buttons keep their places; the fourth and its list stand
// in the free space below them, each told to a screen reader.
TEST_F(CheckWindow, FourthChoiceStandsBelowTheThree) {
    EXPECT_EQ(ui.rbCRC32->geometry().left(), other->geometry().left());
    EXPECT_GT(other->geometry().top(), ui.rbCRC32->geometry().bottom());
    EXPECT_GT(list->geometry().left(), other->geometry().right() - 2);
    EXPECT_FALSE(list->geometry().intersects(ui.rbCRC32->geometry()));
    EXPECT_FALSE(list->geometry().intersects(ui.ListBoxAdresses->geometry()));
    EXPECT_LE(list->geometry().right(), ui.PanelMain->width());
    for (QWidget* control : {static_cast<QWidget*>(other), static_cast<QWidget*>(list)}) {
        EXPECT_FALSE(control->toolTip().isEmpty());
        EXPECT_FALSE(control->accessibleName().isEmpty());
    }
    EXPECT_TRUE(ui.rbCRC16->isChecked()) << "CRC 16 stays the choice at start";
    EXPECT_FALSE(other->isChecked());
    // The radio buttons' own picks are not offered twice; every other algorithm is, in each form.
    EXPECT_EQ(list->findText(QStringLiteral("CRC-16/ARC")), -1);
    EXPECT_GE(list->findText(QStringLiteral("CRC-16/ARC LE")), 0);
    EXPECT_GE(list->findText(QStringLiteral("CRC-16/MODBUS BE")), 0);
}

struct SendCase {
    const char* name;
    const char* pick;
    compose::CheckChoice choice;
    compose::CheckForm form;
};

class CheckWindowSends : public CheckWindow, public ::testing::WithParamInterface<SendCase> {};

// Every send path carries the picked value: the UDP and TCP rows and the telegram.
TEST_P(CheckWindowSends, EachRowSendsThePickedValue) {
    const SendCase& c = GetParam();
    form.Engine().Now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 3)); };
    Pick(c.pick);
    ASSERT_TRUE(other->isChecked());
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    ui.EditPort->setText(QString::number(LocalPort(udp)));
    ui.EditMessageUdp->setText(QStringLiteral("PING"));
    form.SendUdpClick();
    EXPECT_EQ(ReceiveDatagram(udp), With("PING", c.choice, c.form));

    form.SendOrderClick();
    EXPECT_EQ(ReceiveDatagram(udp),
              With("TMSNG 2 3 182007 0 20030401 20 3750 2 050324 090503 ", c.choice, c.form));

    Socket server = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(server.get(), 2), 0);
    ui.EditPort->setText(QString::number(LocalPort(server)));
    ui.EditMessageTcpIp->setText(QStringLiteral("READ"));
    form.SendTcpClick();
    Socket accepted(::accept(server.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    SetTimeout(accepted.get(), 5000);
    std::string line;
    EXPECT_TRUE(ReadToEnd(accepted.get(), line));
    EXPECT_EQ(line, With("READ", c.choice, c.form) + "\r\n");
}

const SendCase kSendCases[] = {
    {"modbus bytes least significant first", "CRC-16/MODBUS LE", compose::CheckChoice::Modbus,
     compose::CheckForm::Le},
    {"crc32 as hex digits", "CRC-32/ISO-HDLC", compose::CheckChoice::Crc32, compose::CheckForm::Hex},
    {"the radio buttons crc in the other byte order", "CRC-16/ARC BE", compose::CheckChoice::Crc16,
     compose::CheckForm::Be},
};
INSTANTIATE_TEST_SUITE_P(CheckWindow, CheckWindowSends, ::testing::ValuesIn(kSendCases),
                         probe::ByName());

// A new pick while the fourth choice is on changes what goes out; a radio
// button takes the choice back.
TEST_F(CheckWindow, NewPickAndRadioButtonsTakeOver) {
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    ui.EditPort->setText(QString::number(LocalPort(udp)));
    ui.EditMessageUdp->setText(QStringLiteral("A"));
    Pick("CRC-8/SMBUS");
    Pick("XOR8");
    form.SendUdpClick();
    const compose::CheckAlgorithm* xor8 = compose::FindCheckAlgorithm("xor8");
    ASSERT_NE(xor8, nullptr);
    EXPECT_EQ(ReceiveDatagram(udp), With("A", xor8->choice, compose::CheckForm::Hex));
    ui.RadioButton1->click();
    EXPECT_FALSE(other->isChecked());
    form.SendUdpClick();
    EXPECT_EQ(ReceiveDatagram(udp), "A");
}

// "Check received" is off at start; on, a wrong value's notice follows its
// message, drawn to stand out, and a right one has none.
TEST_F(CheckWindow, CheckReceivedMarksAWrongValue) {
    QAction* check = CheckReceived();
    ASSERT_NE(check, nullptr);
    EXPECT_FALSE(check->isChecked());
    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    const std::uint16_t port = form.Engine().UdpPorts().at(0);
    const std::string right = With("READ", compose::CheckChoice::Crc16, compose::CheckForm::Hex);
    const std::string computed = right.substr(4);
    const auto notices = [&] {
        int n = 0;
        for (const QString& line : LogLines(form)) n += line.startsWith(QStringLiteral("Check: "));
        return n;
    };

    ASSERT_TRUE(SendDatagram(port, "READ0000"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return WholeMessages(LogLines(form), QStringLiteral("[UDP] 127.0.0.1")) == 1; },
        10000));
    EXPECT_EQ(notices(), 0) << "off: nothing is verified";

    check->trigger();
    EXPECT_TRUE(check->isChecked());
    ASSERT_TRUE(SendDatagram(port, right));
    ASSERT_TRUE(SendDatagram(port, "READ0000"));
    const QString wrong =
        QStringLiteral("Check: wrong CRC-16/ARC from 127.0.0.1: got 0000, computed ") +
        QString::fromStdString(computed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines(form).contains(wrong); }, 10000))
        << LogLines(form).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(notices(), 1) << "the right value has no notice";

    // Drawn apart from its neighbours, its text as any line's.
    const QTextDocument* document = ui.MemoLog->document();
    int marked = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const bool standsOut = block.begin().fragment().charFormat().fontWeight() == QFont::Bold;
        EXPECT_EQ(standsOut, block.text().contains(wrong)) << block.text().toStdString();
        marked += standsOut;
    }
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(ui.MemoLog->toPlainText().contains(wrong));

    // The picked algorithm is the one verified.
    Pick("CRC-16/MODBUS LE");
    ASSERT_TRUE(
        SendDatagram(port, With("READ", compose::CheckChoice::Modbus, compose::CheckForm::Le)));
    ASSERT_TRUE(SendDatagram(port, right));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return WholeMessages(LogLines(form), QStringLiteral("[UDP] 127.0.0.1")) == 5; },
        10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices() == 2; }, 10000));
    form.StopListeners();
}

}  // namespace
