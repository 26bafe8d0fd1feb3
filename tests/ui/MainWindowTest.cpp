#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include "compose/CheckSuffix.h"
#include "engine/LogText.h"
#include "engine/Utf16.h"
#include "net/Error.h"
#include "tests/ui/Controls.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/FindBar.h"
#include "ui/LogBox.h"
#include "ui/MainWindow.h"

// Readable failure output for Qt strings.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Uses the program's own check value code, so a test built on it proves that the suffix covers the
// right text, not that the algorithm is right. The literal "7584" in the Dosamatrik test pins the
// algorithm.
QString Crc16(const QString& text) {
    return ToQ(compose::Crc16Hex(ToU16(text)));
}

// The window as the user sees it, with the dialog, browser, DNS and clock replaced.
class FormTest : public ::testing::Test {
  protected:
    // The hooks go in before show(), so that whatever runs while the window appears already meets
    // the replacements.
    void SetUp() override {
        // Recording keeps a test from waiting for somebody to dismiss a dialog, and makes
        // dialogs.empty() the check that no error got that far.
        form.ErrorDialog = [this](const QString& title, const QString& text) {
            dialogs.push_back({title, text});
        };
        form.OpenUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        form.Engine().Resolver = [](const std::string& name) -> in_addr {
            if (name == "peer.test") return Loopback(0).sin_addr;
            throw net::SocketError(net::kWsaHostNotFound);
        };
        form.show();
        // Lets the pending show and layout events run, so that geometry and focus are settled when
        // the test body reads them.
        QApplication::processEvents();
    }

    // The lines come without their time stamp: what MemoLog shows as a stamp followed by " -
    // first" is compared as "first".
    QStringList Lines() { return LogLines(form); }

    // Reads the model in row order, so a comparison with a list also checks the sorting.
    QStringList Peers() const {
        QStringList peers;
        const QAbstractItemModel* model = ui.ListBoxAdresses->model();
        for (int row = 0; row < model->rowCount(); ++row)
            peers << model->index(row, 0).data().toString();
        return peers;
    }

    // A disabled button ignores the mouse. Tests that send without listening therefore call the
    // handlers, such as SendUdpClick, or press Enter in the message field.
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Listens with port 0, so UDP and TCP each get a free port of their own.
    void Listen() {
        // The field still says "0" afterwards, so a test that sends has to write the target port
        // into it first.
        ui.EditPort->setText(QStringLiteral("0"));
        form.ConnectClick();
        // A failed ASSERT leaves this helper alone, not the calling test, which then runs on
        // without its listeners. In such a run the first failure is the one to read.
        ASSERT_TRUE(dialogs.empty()) << dialogs.front().second.toStdString();
        ASSERT_TRUE(form.Engine().UdpActive() && form.Engine().TcpActive());
    }
    // The port the system really gave in place of 0. Needs an open listener: the list is empty
    // once the window has been closed.
    std::uint16_t UdpPort() const { return form.Engine().UdpPorts().at(0); }
    std::uint16_t TcpPort() const { return form.Engine().TcpPorts().at(0); }

    // Describes the controls, not the sockets: the window also looks like this when UDP is open
    // but TCP could not be bound.
    void ExpectIdle() {
        EXPECT_EQ(ui.ButtonConnectPort->text(), QStringLiteral("Connect"));
        EXPECT_TRUE(ui.EditPort->isEnabled());
        for (QPushButton* b : {ui.ButtonSendUdp, ui.ButtonSendTcpIp, ui.ButtonDosamatrik})
            EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }

    MainWindow form;
    // Must stay below form, because members are initialised in the order of declaration and this
    // one is built from the window.
    const Controls ui{form};
    // Title first, then text, with the newest entry at the back.
    std::vector<std::pair<QString, QString>> dialogs;
    std::vector<QUrl> opened;
};

// ---- Window -----------------------------------------------------------------

TEST_F(FormTest, StartsWithDefaultsAndFocusOnConnect) {
    EXPECT_EQ(form.objectName(), QStringLiteral("FormMain"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Kalvorant UDP - TCP/IP - Network Test Tool"));
    // The menu bar above adds its height alone; the client area keeps its size.
    const int bar = Controls::Find<QMenuBar>(form, "MenuBar")->height();
    // With a bar of height 0 the sums below would hold without showing that the bar adds anything.
    EXPECT_GT(bar, 0);
    EXPECT_EQ(form.ClientArea()->geometry(), QRect(0, bar, 735, 658));
    EXPECT_EQ(form.size(), QSize(735, 658 + bar));
    // The minimum equals the starting size, so the window can grow from here but not shrink, which
    // is why the resize test only enlarges it.
    EXPECT_EQ(form.minimumSize(), QSize(735, 658 + bar));
    EXPECT_EQ(form.focusWidget(), ui.ButtonConnectPort);

    // findChild searches all levels below the form, so this checks that the names exist and belong
    // to widgets, not how the widgets are nested.
    for (const char* name : {"PanelHeading",
                             "PanelClient",
                             "PanelMain",
                             "MemoLog",
                             "Label1",
                             "Label2",
                             "Label3",
                             "Label4",
                             "Label5",
                             "Label6",
                             "Label7",
                             "Label8",
                             "Label9",
                             "Label10",
                             "Label11",
                             "Label12",
                             "Label13",
                             "Label14",
                             "LabelLink",
                             "imgLogo",
                             "EditPort",
                             "ButtonConnectPort",
                             "ListBoxAdresses",
                             "RadioButton1",
                             "rbCRC16",
                             "rbCRC32",
                             "EditIpAddress",
                             "cbBroadcast",
                             "EditMessageUdp",
                             "ButtonSendUdp",
                             "EditMessageTcpIp",
                             "ButtonSendTcpIp",
                             "EditWerknummer",
                             "PanelDosamatrik",
                             "RadioButtonRequest",
                             "RadioButtonReady",
                             "EditOrdernumber",
                             "EditPosition",
                             "EditMenge",
                             "EditUsernumber",
                             "ButtonDosamatrik",
                             "Button1"})
        EXPECT_NE(form.findChild<QWidget*>(QLatin1String(name)), nullptr) << name;

    struct Edit {
        QLineEdit* edit;
        const char* text;
        int maxLength;
    };
    // Qt's default of 32767 would cut long messages; these fields have no limit.
    constexpr int kNoLimit = std::numeric_limits<int>::max();
    // Other tests lean on these defaults: the send tests expect "Kalvorant UDP Test", and the
    // Dosamatrik telegram is put together from 182007, 20030401, 20, 3750 and 2.
    for (const Edit& e :
         {Edit{ui.EditPort, "64937", 5}, Edit{ui.EditIpAddress, "127.0.0.1", kNoLimit},
          Edit{ui.EditMessageUdp, "Kalvorant UDP Test", kNoLimit},
          Edit{ui.EditMessageTcpIp, "Kalvorant TCP / IP Test", kNoLimit},
          Edit{ui.EditWerknummer, "182007", 10}, Edit{ui.EditOrdernumber, "20030401", 15},
          Edit{ui.EditPosition, "20", 5}, Edit{ui.EditMenge, "3750", 7},
          Edit{ui.EditUsernumber, "2", 3}}) {
        EXPECT_EQ(e.edit->text(), QString::fromUtf8(e.text)) << e.text;
        // Five digits allow port numbers above 65535, such as the 70000 that
        // PortAbove65535WrapsAround enters.
        EXPECT_EQ(e.edit->maxLength(), e.maxLength) << e.text;
    }
    EXPECT_TRUE(ui.rbCRC16->isChecked());
    EXPECT_TRUE(ui.RadioButtonRequest->isChecked());
    EXPECT_TRUE(ui.cbBroadcast->isChecked());
    EXPECT_TRUE(ui.MemoLog->toPlainText().isEmpty());
    EXPECT_TRUE(Peers().isEmpty());
    ExpectIdle();

    // Two radio groups, one per parent.
    ui.rbCRC32->click();
    // Radio buttons exclude each other within one parent. If both groups shared a parent, checking
    // rbCRC32 would have unchecked this one.
    EXPECT_TRUE(ui.RadioButtonRequest->isChecked());
    ui.RadioButtonReady->click();
    EXPECT_TRUE(ui.rbCRC32->isChecked());
    EXPECT_FALSE(ui.RadioButtonRequest->isChecked());
}

TEST_F(FormTest, TabVisitsEnabledControlsAndOnlyTheSelectedRadioButton) {
    form.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the loop
    // below sends keys to it without a check.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ui.EditPort->setFocus();
    QStringList visited;
    // Twenty steps are one full round: starting after EditPort, the twentieth Tab comes back to
    // EditPort. MemoLog has to pass Tab on as a change of focus instead of typing it, or the walk
    // would end there. A new control that takes the focus changes both this count and the list
    // below.
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // Back from the first, the header's web address, to the last.
    ui.LabelLink->setFocus();
    QTest::keyClick(ui.LabelLink, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), ui.MemoLog)
        << QApplication::focusWidget()->objectName().toStdString();
    // Top to bottom, each row left to right; the disabled Send buttons left out.
    EXPECT_EQ(visited,
              (QStringList{
                  "ButtonConnectPort", "ListBoxAdresses",    "rbCRC16",          "ComboCheckOther",
                  "EditIpAddress",     "cbBroadcast",        "EditMessageUdp",   "EditMessageTcpIp",
                  "EditWerknummer",    "RadioButtonRequest", "EditOrdernumber",  "EditPosition",
                  "EditMenge",         "EditUsernumber",     "Button1",          "MemoLog",
                  "LabelLink",         "LabelReplies",       "LabelConnections", "EditPort"}));
}

// A screen reader (through Qt's accessibility) names every control that takes
// the focus and says what it does; the three Send buttons by what they send.
TEST_F(FormTest, EveryControlHasAnAccessibleNameAndDescription) {
    // Controls in a closed panel are skipped by the loop below, so each panel is opened first and
    // the ASSERT after it proves that it really is open.
    Controls::Find<FindBar>(form, "FindBar")->Open();  // the find bar's controls too
    ASSERT_TRUE(form.findChild<QWidget*>(QStringLiteral("EditFind"))->isVisibleTo(&form));
    form.OpenConnections();  // and the connections panel's
    ASSERT_TRUE(
        form.findChild<QWidget*>(QStringLiteral("ButtonConnectionClose"))->isVisibleTo(&form));
    form.OpenSequences();  // and the sequences panel's
    ASSERT_TRUE(form.findChild<QWidget*>(QStringLiteral("EditSequence"))->isVisibleTo(&form));
    for (QWidget* widget : form.findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show whenever the form does, so the answer
        // does not depend on the state of the window on the screen.
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&form)) continue;
        // Qt gives such names to the inner parts of its own widgets, for example the viewport of a
        // scroll area. The surrounding control is the one that has to be named.
        if (widget->objectName().startsWith(QLatin1String("qt_"))) continue;
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(spoken, nullptr) << widget->objectName().toStdString();
        EXPECT_FALSE(spoken->text(QAccessible::Name).isEmpty())
            << widget->objectName().toStdString();
        EXPECT_FALSE(spoken->text(QAccessible::Description).isEmpty())
            << widget->objectName().toStdString();
    }
    // For these a name that is merely present is not enough: it has to tell the Send buttons apart
    // and carry the wording a user would look for.
    const std::pair<QWidget*, const char*> names[] = {
        {ui.ButtonSendUdp, "Send UDP message"},
        {ui.ButtonSendTcpIp, "Send TCP/IP message"},
        {ui.ButtonDosamatrik, "Send Dosamatrik telegram"},
        {ui.EditPort, "Port"},
        {ui.EditMenge, "Menge in ml"},
    };
    for (const auto& [widget, name] : names)
        EXPECT_EQ(QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name),
                  QString::fromUtf8(name));
}

// The control that has the focus looks different from itself without it: the
// user can see where typing goes, the log included.
TEST_F(FormTest, FocusedControlIsDrawnDifferently) {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Focus marks are for the keyboard: a Tab first, as the user would.
    ui.EditPort->setFocus();
    QTest::keyClick(ui.EditPort, Qt::Key_Tab);
    for (QWidget* widget : std::initializer_list<QWidget*>{
             ui.EditPort, ui.ButtonConnectPort, ui.ListBoxAdresses, ui.rbCRC16, ui.EditIpAddress,
             ui.cbBroadcast, ui.EditMessageUdp, ui.RadioButtonRequest, ui.Button1, ui.MemoLog}) {
        ui.Label1->setFocus();  // takes none: clears the focus from the others
        widget->clearFocus();
        QApplication::processEvents();
        // Both pictures are of the same widget with the same content, so the focus is what should
        // make them differ.
        const QImage without = widget->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        // Without the focus the two pictures could be equal for the wrong reason, so the test
        // stops here instead of blaming the drawing.
        ASSERT_TRUE(widget->hasFocus()) << widget->objectName().toStdString();
        EXPECT_NE(widget->grab().toImage(), without) << widget->objectName().toStdString();
    }
}

TEST_F(FormTest, ResizeWidensFieldsAndKeepsRightColumnAtRightEdge) {
    const auto right = [](QWidget* w) { return w->geometry().right(); };
    // Taken before the resize, since what counts for these labels is that the right edge stays
    // where it was, not at which pixel it lies.
    const int labelRights[] = {right(ui.Label2), right(ui.Label8), right(ui.LabelLink)};
    const QRect crc16 = ui.rbCRC16->geometry();
    const int memoHeight = ui.MemoLog->height();

    // Different amounts for width and height, 100 and 50, so that the numbers below would reveal a
    // mix-up of the two.
    form.resize(735 + 100, form.height() + 50);
    QApplication::processEvents();

    EXPECT_EQ(form.ClientArea()->size(), QSize(835, 658 + 50));
    EXPECT_EQ(ui.PanelHeading->geometry(), QRect(0, 0, 835, 112));
    EXPECT_EQ(ui.PanelMain->height(), 312);
    EXPECT_EQ(ui.PanelMain->width(), 835 - 2);
    // The whole extra height goes to the log: the heading keeps its 112 pixels and PanelMain its
    // 312.
    EXPECT_EQ(ui.MemoLog->height(), memoHeight + 50);
    // The extra 100 pixels become width in the message fields, 437 to 537, and position in the
    // buttons, 583 to 683. Both must follow the window by the same amount, or the fields would run
    // under the buttons.
    EXPECT_EQ(ui.EditMessageUdp->width(), 437 + 100);
    EXPECT_EQ(ui.EditMessageTcpIp->width(), 437 + 100);
    for (QPushButton* b : {ui.ButtonSendUdp, ui.ButtonSendTcpIp, ui.ButtonDosamatrik, ui.Button1})
        EXPECT_EQ(b->x(), 583 + 100) << b->objectName().toStdString();
    EXPECT_EQ(ui.imgLogo->geometry(), QRect(486, 18, 300, 64));
    EXPECT_EQ(ui.rbCRC16->geometry(), crc16);
    EXPECT_EQ(right(ui.Label2), labelRights[0]);
    EXPECT_EQ(right(ui.Label8), labelRights[1]);
    EXPECT_EQ(right(ui.LabelLink), labelRights[2]);
}

TEST_F(FormTest, DigitsOnlyFieldsRefuseTypedNonDigits) {
    ui.EditPort->clear();
    // The letter, the dash and the blank are refused, which leaves 1 2 3 4 5 6, and the length
    // limit of 5 then refuses the 6. The field has to be cleared first because its default already
    // fills all five places.
    QTest::keyClicks(ui.EditPort, QStringLiteral("1a-2 3456"));
    EXPECT_EQ(ui.EditPort->text(), QStringLiteral("12345"));  // and at most 5

    ui.EditOrdernumber->clear();
    // The order number is no digits-only field: letters, dashes and blanks are accepted as typed.
    QTest::keyClicks(ui.EditOrdernumber, QStringLiteral("A-1 b"));
    EXPECT_EQ(ui.EditOrdernumber->text(), QStringLiteral("A-1 b"));

    // Editing keys still work in a digits-only field.
    QTest::keyClick(ui.EditPort, Qt::Key_Backspace);
    EXPECT_EQ(ui.EditPort->text(), QStringLiteral("1234"));
}

TEST_F(FormTest, LinkHoverAndClick) {
    const QFont plain = ui.LabelLink->font();
    const int rightEdge = ui.LabelLink->geometry().right();
    // Sent straight to the label, so the test does not depend on where the real mouse pointer is.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(ui.LabelLink, &enter);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(ui.LabelLink->font().bold() && ui.LabelLink->font().underline());
    // Bold text is wider, so the label has to grow to the left for its right edge to stay in
    // place.
    EXPECT_EQ(ui.LabelLink->geometry().right(), rightEdge);

    QTest::mouseClick(ui.LabelLink, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("http://www.kalvorant.example")));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(ui.LabelLink, &leave);
    // The override cursor holds for the whole application and is kept on a stack. Each Enter
    // therefore needs its Leave, or the hand would stay over the other widgets and into the tests
    // that follow.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(ui.LabelLink->font().bold() || ui.LabelLink->font().underline());
    EXPECT_EQ(ui.LabelLink->font(), plain);

    // No program to open the address: nothing shown, nothing logged.
    form.OpenUrl = [](const QUrl&) -> bool { throw std::runtime_error("no browser"); };
    // An exception that got as far as Guard would end up in dialogs, so the click has to swallow
    // this one itself.
    QTest::mouseClick(ui.LabelLink, Qt::LeftButton);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_TRUE(ui.MemoLog->toPlainText().isEmpty());
}

// ---- Error dialog -----------------------------------------------------------

TEST(ErrorDialog, DotIsAddedAfterACharacterAboveDot) {
    // A dot is added when the last character has a code above that of the dot, 0x2E. So "/"
    // (0x2F), digits, letters and "ä" get one, while ")" (0x29), "-" (0x2D), a blank and a line
    // feed do not. A final dot is not above itself and is not doubled, and an empty text stays
    // empty.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"abc", "abc."},
        {"abc.", "abc."},
        {"(x)", "(x)"},
        {"end ", "end "},
        {"port 1", "port 1."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"Zeile\r\n", "Zeile\r\n"},
        {"Größe ä", "Größe ä."},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(MainWindow::ErrorDialogText(QString::fromUtf8(message)), QString::fromUtf8(shown))
            << message;
}

TEST(ErrorDialog, TitleComesFromTheProgramFile) {
    // The directory goes first, then everything from the first dot of the file name on; the dot in
    // "/a.b/c" belongs to a directory and does not count. The first letter stays as it is and the
    // rest becomes lower case, so "NETTEST.EXE" gives "Nettest" but "kALVO.tar.gz" gives "kalvo".
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Kalvorant-nettest", "Kalvorant-nettest"},
        {"/opt/x/NETTEST.EXE", "Nettest"},
        {"relative/kALVO.tar.gz", "kalvo"},
        {"/a.b/c", "c"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(MainWindow::ProgramTitle(QLatin1String(path)), QLatin1String(title)) << path;
}

TEST_F(FormTest, FailureEscapingAHandlerShowsTheDialogAndTheProgramGoesOn) {
    // Guard runs the function and turns what it throws into a call of ErrorDialog. The text passes
    // through the dot rule on the way, so "Kaputt" arrives as "Kaputt.".
    form.Guard([] { throw net::Failure(u"Kaputt"); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].first, MainWindow::ProgramTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(dialogs[0].second, QStringLiteral("Kaputt."));
    // A second round with a standard exception shows that this type is handled too and that the
    // window still works after the first failure.
    form.Guard([] { throw std::runtime_error("plain"); });
    EXPECT_EQ(dialogs.back().second, QStringLiteral("plain."));
}

// ---- Log and peer list ------------------------------------------------------

TEST(TimeSeparator, TakenFromTheShortTimeFormat) {
    // The separator is the one the format itself uses, "." for "HH.mm". Where there is none to
    // take, as in the empty format or in "H 'h' mm" with its quoted letter, it falls back to ":".
    const std::pair<const char*, char> cases[] = {
        {"HH:mm", ':'}, {"h:mm AP", ':'}, {"HH.mm", '.'}, {"H 'h' mm", ':'}, {"", ':'},
    };
    for (const auto& [format, separator] : cases)
        EXPECT_EQ(engine::TimeSeparatorOf(QLatin1String(format)), QLatin1Char(separator)) << format;
}

TEST_F(FormTest, LogLineHasTimestampAndTrimmedText) {
    // Taken from the system locale, as in the expected log lines, so that the test passes whatever
    // the locale of the machine.
    const QChar sep = engine::TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat));
    // The same separator also stands before the milliseconds: with ":" the first case gives
    // "09:05:03:007".
    const auto stamp = [sep](const char* hh, const char* nn, const char* ss, const char* zzz) {
        return QStringList{QLatin1String(hh), QLatin1String(nn), QLatin1String(ss),
                           QLatin1String(zzz)}
            .join(sep);
    };
    struct Case {
        QTime time;
        const char* text;
        QString expected;
    };
    // Blanks and control characters are cut at both ends only: "a \x01 b\x1f" loses its last
    // character but keeps the \x01 in the middle. Milliseconds are padded to three digits, 7 to
    // "007". An empty text still gets its stamp and the " - ", and a line break inside reads back
    // as "\n".
    const Case cases[] = {
        {QTime(9, 5, 3, 7), "SEND [UDP]: x", stamp("09", "05", "03", "007") + " - SEND [UDP]: x"},
        {QTime(0, 0, 0, 0), " \t\r\n abc \r\n\t", stamp("00", "00", "00", "000") + " - abc"},
        {QTime(13, 5, 0, 999), "", stamp("13", "05", "00", "999") + " - "},
        {QTime(23, 59, 59, 10), "a \x01 b\x1f", stamp("23", "59", "59", "010") + " - a \x01 b"},
        {QTime(12, 0, 0, 0), "one\r\ntwo", stamp("12", "00", "00", "000") + " - one\ntwo"},
    };
    for (const Case& c : cases) {
        // The clock stands still at the time of the case, so the whole line, stamp included, can
        // be compared exactly.
        form.Engine().Now = [&c] { return QDateTime(QDate(2024, 3, 5), c.time); };
        form.ClearLogClick();
        form.AddToLog(QString::fromUtf8(c.text));
        EXPECT_EQ(ui.MemoLog->toPlainText(), c.expected) << c.text;
    }

    // Lines are appended at the end wherever the caret stands; error lines carry no stamp.
    form.Engine().Now = [] { return QDateTime::currentDateTime(); };
    form.ClearLogClick();
    form.AddToLog(QStringLiteral("first"));
    ui.MemoLog->moveCursor(QTextCursor::Start);
    form.AddToLog(QStringLiteral("second"));
    // Error text is not trimmed: "Error: " followed by " raw " leaves two blanks in a row and one
    // at the end.
    form.AppendErrorLine(QStringLiteral(" raw "));
    EXPECT_EQ(Lines(), (QStringList{"first", "second", "Error:  raw "}));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\D\\d\\d\\D\\d\\d\\D\\d{3} - first\\n"))
                    .match(ui.MemoLog->toPlainText())
                    .hasMatch());
    // The caret had been moved to the start above; appending has to bring it back to the end.
    EXPECT_TRUE(ui.MemoLog->textCursor().atEnd());
}

TEST_F(FormTest, PeersAreSortedAsTextAndKeptOnce) {
    for (const char* peer :
         {"192.168.0.2", "127.0.0.1", "192.168.0.10", "9.1.1.1", "10.0.0.2", "127.0.0.1",
          "0:0:0:0:0:0:0:1", "FE80:0:0:0:1:2:3:4", "fe80:0:0:0:1:2:3:4", "192.168.0.2"})
        form.Engine().AddPeer(QLatin1String(peer));
    EXPECT_TRUE(Peers().isEmpty());  // shown at the next log line
    form.AddToLog(QStringLiteral("x"));
    EXPECT_EQ(Peers(), (QStringList{"0:0:0:0:0:0:0:1", "10.0.0.2", "127.0.0.1", "192.168.0.10",
                                    "192.168.0.2", "9.1.1.1", "FE80:0:0:0:1:2:3:4"}));
}

TEST_F(FormTest, PickingAPeerFillsTheTargetUntilTheNextLogLine) {
    for (const char* peer : {"10.0.0.1", "10.0.0.2"}) form.Engine().AddPeer(QLatin1String(peer));
    form.AddToLog(QStringLiteral("x"));
    QListView* list = ui.ListBoxAdresses;
    // The selection is changed through the model, without a click, so filling the target has to
    // hang on the change of selection and not on the mouse. Row 1 is the second peer, 10.0.0.2.
    list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(ui.EditIpAddress->text(), QStringLiteral("10.0.0.2"));

    form.AppendErrorLine(QStringLiteral("x"));  // an error line leaves the selection
    EXPECT_TRUE(list->selectionModel()->hasSelection());
    form.AddToLog(QStringLiteral("y"));  // a log line clears it, the target stays
    EXPECT_FALSE(list->selectionModel()->hasSelection());
    EXPECT_EQ(ui.EditIpAddress->text(), QStringLiteral("10.0.0.2"));

    Click(ui.Button1);  // "Clear log" keeps the peers
    EXPECT_TRUE(ui.MemoLog->toPlainText().isEmpty());
    EXPECT_EQ(Peers(), (QStringList{"10.0.0.1", "10.0.0.2"}));
}

TEST_F(FormTest, LogKeepsItsNewestLinesAndSaysHowManyLeft) {
    // By lines: the oldest leave, one notice stands where they were.
    form.SetLogLimits(100, 1 << 20);
    for (int i = 0; i < 1000; ++i) form.AddToLog(QString::number(i));
    QStringList lines = Lines();
    ASSERT_LE(lines.size(), 100);
    // The lower bound leaves room for dropping old lines in batches, while still failing if too
    // much of the log were thrown away at once.
    ASSERT_GE(lines.size(), 80);
    // One of the lines is the notice itself. With 91 lines, for example, 90 messages are left, 910
    // are gone, and the line after the notice must read "910".
    const int gone = 1000 - int(lines.size() - 1);
    EXPECT_EQ(lines.front(), LogBox::DroppedNotice(gone));
    for (int i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], QString::number(gone + i - 1));

    // "Clear log" starts afresh, without a notice.
    Click(ui.Button1);
    form.AddToLog(QStringLiteral("fresh"));
    EXPECT_EQ(Lines(), QStringList{"fresh"});

    // By characters;
    // a line longer than the whole bound still stays.
    form.SetLogLimits(1000, 10000);
    const QString wide(500, QLatin1Char('w'));
    for (int i = 0; i < 100; ++i) form.AddToLog(wide + QString::number(i));
    EXPECT_LE(ui.MemoLog->document()->characterCount(), 10000);
    EXPECT_EQ(Lines().back(), wide + QStringLiteral("99"));
    // The messages begin with "w", so a first line that begins with "[" can only be the notice.
    EXPECT_TRUE(Lines().front().startsWith(QLatin1Char('[')));
    const QString huge(20000, QLatin1Char('h'));
    form.AddToLog(huge);
    EXPECT_EQ(Lines().back(), huge);
}

TEST_F(FormTest, CtrlSSavesTheLogAsItStands) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    int asked = 0;
    // Counts the calls as well, to show that one press of Ctrl+S asks for a file once.
    form.ChooseSaveFile = [&] {
        ++asked;
        return path;
    };
    form.AddToLog(QStringLiteral("SEND [UDP]: \u00e4 one"));
    form.AppendErrorLine(QStringLiteral("Socket-Fehler # 10061Verbindung abgelehnt.\r\n"));
    ui.MemoLog->setFocus();
    // The log can be edited, and what the user typed into it is to be saved along with the rest.
    QTest::keyClicks(ui.MemoLog, QStringLiteral("typed by hand"));
    form.activateWindow();
    // Shortcuts are matched in the active window only, so Ctrl+S would go unheard without this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(ui.MemoLog, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked, 1);
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), ui.MemoLog->toPlainText());
    EXPECT_TRUE(ui.MemoLog->toPlainText().endsWith(QStringLiteral("typed by hand")));

    // Cancelled: nothing written, nothing said. Unwritable: the dialog says why.
    form.ChooseSaveFile = [] { return QString(); };
    // An empty name means that the user cancelled. The call runs without Guard, so it must not
    // throw either.
    form.SaveLog();
    form.ChooseSaveFile = [&] { return dir.filePath(QStringLiteral("missing/log.txt")); };
    // The directory "missing" does not exist, so the file cannot be created. SaveLog throws and
    // Guard makes the dialog of it. Exactly one dialog also proves that the cancelled save before
    // it raised none.
    form.Guard([this] { form.SaveLog(); });
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].second.startsWith(QStringLiteral("Cannot save the log")))
        << dialogs[0].second.toStdString();
}

// ---- Listeners --------------------------------------------------------------

TEST_F(FormTest, PortThatIsNotAnIntegerGoesToTheDialog) {
    ui.EditPort->setText(QString());
    Click(ui.ButtonConnectPort);
    ASSERT_EQ(dialogs.size(), 1u);
    // The final dot is added by the dialog; the same failure in an error line of the log, in
    // SendFailuresBecomeErrorLines, ends without it.
    EXPECT_EQ(dialogs[0].second, QStringLiteral("'''' ist kein gültiger Integer-Wert."));
    // The port is read before a socket is opened, so a bad number leaves nothing half started.
    EXPECT_FALSE(form.Engine().UdpActive());
    ExpectIdle();
}

TEST_F(FormTest, ListensAndLogsDatagramsAndLines) {
    ui.EditPort->setText(QStringLiteral("0"));
    Click(ui.ButtonConnectPort);
    ASSERT_TRUE(dialogs.empty());
    EXPECT_EQ(ui.ButtonConnectPort->text(), QStringLiteral("Disconnect"));
    EXPECT_FALSE(ui.EditPort->isEnabled());
    for (QPushButton* b : {ui.ButtonSendUdp, ui.ButtonSendTcpIp, ui.ButtonDosamatrik})
        EXPECT_TRUE(b->isEnabled());

    ASSERT_TRUE(SendDatagram(UdpPort(), "abc"));
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[UDP] 127.0.0.1 -> abc")));
    // A received message takes two log lines, its text and a separator, which is why the TCP part
    // below starts at index 2.
    EXPECT_EQ(Lines(), (QStringList{"[UDP] 127.0.0.1 -> abc", kSeparator}));
    EXPECT_EQ(Peers(), QStringList{"127.0.0.1"});

    Socket peer = ConnectTcp(TcpPort());
    ASSERT_GE(peer.get(), 0);
    ASSERT_EQ(::send(peer.get(), "hello\r\n", 7, 0), 7);
    ASSERT_TRUE(WaitForMessage(form, QStringLiteral("[TCP] 127.0.0.1 -> hello")));
    EXPECT_EQ(Lines().mid(2), (QStringList{"[TCP] 127.0.0.1 -> hello", kSeparator}));
    // The same address came in by UDP and by TCP but is listed once.
    EXPECT_EQ(Peers(), QStringList{"127.0.0.1"});

    // Clearing "Broadcast Message" reaches the open listener sockets at once.
    ui.cbBroadcast->click();
    for (bool on : form.Engine().UdpBroadcastStates()) EXPECT_FALSE(on);
    ui.cbBroadcast->click();
    for (bool on : form.Engine().UdpBroadcastStates()) EXPECT_TRUE(on);

    // A silent peer still connected does not hold up Disconnect; it sees the end of stream.
    Click(ui.ButtonConnectPort);
    EXPECT_FALSE(form.Engine().UdpActive() || form.Engine().TcpActive());
    ExpectIdle();
    std::string rest;
    // Succeeds only if the window closed its side of the connection; this end is still open.
    EXPECT_TRUE(ReadToEnd(peer.get(), rest));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Peers(), QStringList{"127.0.0.1"});
}

// Messages that arrive in a burst are logged in bursts too; the log must read
// exactly as if each had been written alone: every message whole, followed by
// its separator, in order per connection, and the list refreshed afterwards.
TEST_F(FormTest, BurstOfMessagesIsLoggedWholeAndInOrder) {
    Listen();
    // A peer that is listed and selected before the burst shows afterwards that the refresh
    // cleared the selection but left the target address alone.
    form.Engine().AddPeer(QStringLiteral("10.0.0.1"));
    form.AddToLog(QStringLiteral("start"));
    ui.ListBoxAdresses->setCurrentIndex(ui.ListBoxAdresses->model()->index(0, 0));
    ASSERT_EQ(ui.EditIpAddress->text(), QStringLiteral("10.0.0.1"));

    constexpr int kConnections = 3, kLines = 300, kDatagrams = 100;
    std::vector<Socket> peers;
    for (int c = 0; c < kConnections; ++c) {
        peers.push_back(ConnectTcp(TcpPort()));
        std::string burst;
        for (int i = 0; i < kLines; ++i)
            burst += "c" + std::to_string(c) + "-" + std::to_string(i) + "\n";
        // The 300 lines of one connection come to 1990 bytes, little enough for the socket
        // buffers, so send() takes them whole even if nobody reads yet.
        ASSERT_EQ(::send(peers.back().get(), burst.data(), burst.size(), 0), ssize_t(burst.size()));
    }
    for (int i = 0; i < kDatagrams; ++i)
        ASSERT_TRUE(SendDatagram(UdpPort(), "u-" + std::to_string(i)));

    // One line for "start" and two for each message: 1 + 2 * (3 * 300 + 100) = 2001.
    const int expected = 1 + 2 * (kConnections * kLines + kDatagrams);
    // Waits for at least this many lines; the exact comparison after it then catches any that are
    // too many.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().size() >= expected; }, 20000))
        << Lines().size();
    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), expected);
    // The number expected next from each connection. Lines of different connections may mix
    // freely, but within one connection the count must rise without a gap.
    std::vector<int> next(kConnections, 0);
    int datagrams = 0;
    // Index 0 is "start", so messages stand at odd indexes and their separators right after them.
    // The size is 2001, checked above, which keeps i + 1 within the list.
    for (int i = 1; i < lines.size(); i += 2) {
        EXPECT_EQ(lines[i + 1], kSeparator);
        const QString& line = lines[i];
        if (line.startsWith(QStringLiteral("[UDP] 127.0.0.1 -> u-"))) {
            EXPECT_EQ(line, QStringLiteral("[UDP] 127.0.0.1 -> u-%1").arg(datagrams++));
            continue;
        }
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\[TCP\\] 127\\.0\\.0\\.1 -> c(\\d)-(\\d+)$"))
                .match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int c = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[c]++) << line.toStdString();
    }
    EXPECT_EQ(datagrams, kDatagrams);
    EXPECT_EQ(Peers(), (QStringList{"10.0.0.1", "127.0.0.1"}));
    EXPECT_TRUE(ui.ListBoxAdresses->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(ui.EditIpAddress->text(), QStringLiteral("10.0.0.1"));
    EXPECT_TRUE(ui.MemoLog->textCursor().atEnd());
}

// What cannot be logged as it came leaves a notice, and the connection of an
// over-long line goes on: the short lines after it are logged too.
TEST_F(FormTest, OversizedDatagramAndLineLeaveATraceAndTheLinesAfterThemArrive) {
    Listen();
    // More than twice the limit of 8192 bytes. Such a datagram is not logged in part: the notice
    // with its size and sender is all that appears.
    ASSERT_TRUE(SendDatagram(UdpPort(), std::string(20000, 'd')));
    const QString lost =
        QStringLiteral("Lost: UDP datagram of 20000 bytes from 127.0.0.1 (larger than 8192 bytes)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().contains(lost); }, 10000)) << Lines().size();

    Socket peer = ConnectTcp(TcpPort());
    ASSERT_GE(peer.get(), 0);
    // One byte over the limit of 16384. The first 16384 go out as one message, the notice follows,
    // and the single "x" left over becomes the next message when its line end arrives. "NOEND" has
    // no line end at all and is logged when the sender closes its side, with a notice of its own.
    const std::string bytes = std::string(16385, 'x') + "\nshort one\nshort two\r\nNOEND";
    ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    ::shutdown(peer.get(), SHUT_WR);
    const QString missing =
        QStringLiteral("Missing line end: 5 bytes from 127.0.0.1 (TCP connection ended)");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines().contains(missing); }, 10000));
    // Comparing the whole log also pins the order and shows that notices, unlike messages, have no
    // separator after them.
    EXPECT_EQ(
        Lines(),
        (QStringList{lost, "[TCP] 127.0.0.1 -> " + QString(16384, QLatin1Char('x')), kSeparator,
                     "Cut: TCP line from 127.0.0.1 longer than 16384 bytes, continued in "
                     "the next message",
                     "[TCP] 127.0.0.1 -> x", kSeparator, "[TCP] 127.0.0.1 -> short one", kSeparator,
                     "[TCP] 127.0.0.1 -> short two", kSeparator, "[TCP] 127.0.0.1 -> NOEND",
                     kSeparator, missing}));
}

// An empty text goes out: a datagram of no bytes, a bare line end by TCP.
TEST_F(FormTest, EmptyTextsAreSent) {
    ui.cbBroadcast->click();   // unicast to 127.0.0.1
    ui.RadioButton1->click();  // without a check value
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    // Without a time limit a datagram that never came would hang the test instead of failing it.
    SetTimeout(udp.get(), 5000);
    Socket server = Bound(SOCK_STREAM, Loopback(0));
    // The system completes a connection to a listening socket by itself, so the window can connect
    // and send first and the test can call accept() afterwards, all in one thread.
    ASSERT_EQ(::listen(server.get(), 2), 0);
    // Has to come before the ports are filled in below, because it sets the port field to "0".
    Listen();
    ui.EditMessageUdp->clear();
    ui.EditMessageTcpIp->clear();

    ui.EditPort->setText(QString::number(LocalPort(udp)));
    form.SendUdpClick();
    char byte;
    // A result of 0 means that a datagram without content arrived; a timeout would give -1.
    EXPECT_EQ(::recv(udp.get(), &byte, 1, 0), 0) << "no empty datagram";

    ui.EditPort->setText(QString::number(LocalPort(server)));
    form.SendTcpClick();
    Socket accepted(::accept(server.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    SetTimeout(accepted.get(), 5000);
    std::string line;
    EXPECT_TRUE(ReadToEnd(accepted.get(), line));
    EXPECT_EQ(line, "\r\n");
    // The prefix "SEND [UDP]: " loses its last blank because log lines are trimmed at the end.
    EXPECT_EQ(Lines(), (QStringList{"SEND [UDP]:", "SEND [TCP]:"}));
}

TEST_F(FormTest, TcpPortHeldElsewhereLeavesUdpOnly) {
    Socket holder;
    std::uint16_t port = 0;
    // Looks for a number that is taken for TCP and still free for UDP. The holder keeps the TCP
    // side busy, and assigning a new one gives up the last candidate. The UDP probe is a temporary
    // and closes at once, so the window can have that port.
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
        holder = Bound(SOCK_STREAM, AnyAddress(0));
        ASSERT_EQ(::listen(holder.get(), 1), 0);
        const std::uint16_t candidate = LocalPort(holder);
        if (Bound(SOCK_DGRAM, AnyAddress(candidate)).get() >= 0) port = candidate;
    }
    ASSERT_NE(port, 0);

    ui.EditPort->setText(QString::number(port));
    Click(ui.ButtonConnectPort);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(
        dialogs[0].second,
        QStringLiteral(
            "Socket konnte nicht gebunden werden. Adresse und Port werden bereits verwendet."));
    // UDP stays open when TCP fails, although the button still says "Connect". That is why the
    // next click stops UDP instead of trying again.
    EXPECT_TRUE(form.Engine().UdpActive());
    EXPECT_FALSE(form.Engine().TcpActive());
    ExpectIdle();

    ASSERT_TRUE(SendDatagram(port, "still heard"));
    EXPECT_TRUE(WaitForMessage(form, QStringLiteral("[UDP] 127.0.0.1 -> still heard")));

    Click(ui.ButtonConnectPort);  // stops UDP, the window stays as it is
    EXPECT_FALSE(form.Engine().UdpActive());
    ExpectIdle();
    EXPECT_EQ(dialogs.size(), 1u);
}

TEST_F(FormTest, PortAbove65535WrapsAround) {
    // 70000 does not fit into 16 bits and becomes 70000 - 65536 = 4464. This port is fixed, unlike
    // those of the other tests, so the test is skipped if something else holds it.
    for (int type : {SOCK_STREAM, SOCK_DGRAM})
        if (Bound(type, AnyAddress(4464)).get() < 0) GTEST_SKIP() << "port 4464 is in use";
    ui.EditPort->setText(QStringLiteral("70000"));
    Click(ui.ButtonConnectPort);
    ASSERT_TRUE(dialogs.empty());
    for (std::uint16_t port : form.Engine().UdpPorts()) EXPECT_EQ(port, 4464);
    for (std::uint16_t port : form.Engine().TcpPorts()) EXPECT_EQ(port, 4464);
}

TEST_F(FormTest, ClosingTheWindowStopsTheListeners) {
    Listen();
    // The window object lives on until the fixture is destroyed, so the sockets have to be closed
    // by close() itself and not by a destructor.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.Engine().UdpActive() || form.Engine().TcpActive());
    EXPECT_TRUE(form.Engine().UdpPorts().empty());
}

// ---- Senders ----------------------------------------------------------------

TEST_F(FormTest, UdpSendToOwnListenerIsLoggedAfterTheSendLine) {
    Listen();
    ui.cbBroadcast->click();  // unicast to 127.0.0.1, never a broadcast
    // The field is disabled while listening, but setText still changes it, and the send takes its
    // target port from it.
    ui.EditPort->setText(QString::number(UdpPort()));
    const QString sent = QStringLiteral("Kalvorant UDP Test") + Crc16("Kalvorant UDP Test");

    Click(ui.ButtonSendUdp);
    ASSERT_TRUE(WaitForMessage(form, "[UDP] 127.0.0.1 -> " + sent));
    // The send line is written before the datagram comes back in, so its place at the front is
    // certain.
    EXPECT_EQ(Lines(),
              (QStringList{"SEND [UDP]: " + sent, "[UDP] 127.0.0.1 -> " + sent, kSeparator}));
}

TEST_F(FormTest, TcpSendToOwnListenerIsLoggedTwice) {
    Listen();
    ui.EditPort->setText(QString::number(TcpPort()));
    ui.rbCRC32->click();
    const QString text = QStringLiteral("Kalvorant TCP / IP Test");
    // With rbCRC32 checked the suffix comes from Sum8Hex, not from a 32-bit CRC. The Dosamatrik
    // test shows it as two hex digits, "FD".
    const QString sent = text + ToQ(compose::Sum8Hex(ToU16(text)));

    Click(ui.ButtonSendTcpIp);
    ASSERT_TRUE(WaitForMessage(form, "[TCP] 127.0.0.1 -> " + sent));
    EXPECT_EQ(Lines(),
              (QStringList{"SEND [TCP]: " + sent, "[TCP] 127.0.0.1 -> " + sent, kSeparator}));
}

TEST_F(FormTest, EnterSendsWhileTheButtonsAreDisabled) {
    ASSERT_FALSE(ui.ButtonSendUdp->isEnabled());
    ui.cbBroadcast->click();
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    ui.EditPort->setText(QString::number(LocalPort(udp)));
    ui.RadioButton1->click();
    ui.EditMessageUdp->setText(QStringLiteral("ä "));

    // Return here and the keypad's Enter below are different key codes, and both have to send.
    QTest::keyClick(ui.EditMessageUdp, Qt::Key_Return);
    EXPECT_EQ(ReceiveDatagram(udp), "\xC3\xA4 ");  // unicast: UTF-8, trailing blank sent
    // The blank at the end went out on the wire above but is trimmed from the log line.
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("SEND [UDP]: ä")});

    Socket server = Bound(SOCK_STREAM, Loopback(0));
    ASSERT_EQ(::listen(server.get(), 1), 0);
    ui.EditPort->setText(QString::number(LocalPort(server)));
    ui.rbCRC16->click();
    ui.EditMessageTcpIp->setText(QStringLiteral("ä"));
    QTest::keyClick(ui.EditMessageTcpIp, Qt::Key_Enter);
    Socket accepted(::accept(server.get(), nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    std::string line;
    ASSERT_TRUE(ReadToEnd(accepted.get(), line));
    // One byte per character on TCP: the check value covers the "?" that went out.
    EXPECT_EQ(line, "?" + Crc16(QStringLiteral("?")).toStdString() + "\r\n");
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2], "SEND [TCP]: ?" + Crc16(QStringLiteral("?")));
    EXPECT_EQ(lines.last(),
              QStringLiteral("1 character sent as ?: a TCP line carries one byte per character"));
}

TEST_F(FormTest, SendFailuresBecomeErrorLines) {
    ui.cbBroadcast->click();
    // Keeping the port bound stops other programs from listening on it, so a connection to it is
    // refused.
    Socket closedPort = Bound(SOCK_STREAM, Loopback(0));  // bound, never listening
    const QString refusedPort = QString::number(LocalPort(closedPort));
    const QString udpSend = "SEND [UDP]: Kalvorant UDP Test" + Crc16("Kalvorant UDP Test");

    struct Case {
        const char* name;
        QString port, host;
        bool tcp;
        QStringList lines;
    };
    // A failed TCP send leaves no send line, while UDP writes its send line first and the error
    // after it. Socket errors end in a line break that error lines keep, hence the empty last
    // line. Port "65536" wraps around to 0, and the failure there has no text after "Error: ".
    const Case cases[] = {
        {"refused",
         refusedPort,
         "127.0.0.1",
         true,
         {"Error: Socket-Fehler # 10061Verbindung abgelehnt.", ""}},
        {"unknown host tcp",
         refusedPort,
         "no.such.host",
         true,
         {"Error: Socket-Fehler # 11001Host nicht gefunden.", ""}},
        {"tcp port 0", "65536", "127.0.0.1", true, {"Error: "}},
        {"empty port udp",
         "",
         "127.0.0.1",
         false,
         {udpSend, "Error: '''' ist kein gültiger Integer-Wert"}},
        {"unknown host udp",
         refusedPort,
         "no.such.host",
         false,
         {udpSend, "Error: Socket-Fehler # 11001Host nicht gefunden.", ""}},
    };
    for (const Case& c : cases) {
        form.ClearLogClick();
        ui.EditPort->setText(c.port);
        ui.EditIpAddress->setText(c.host);
        c.tcp ? form.SendTcpClick() : form.SendUdpClick();
        EXPECT_EQ(Lines(), c.lines) << c.name;
    }
    // A failed send is reported in the log alone, even for an empty port, which on Connect goes to
    // the dialog.
    EXPECT_TRUE(dialogs.empty());

    // A send after a failure works again; a resolved name is used.
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    form.ClearLogClick();
    ui.EditPort->setText(QString::number(LocalPort(udp)));
    ui.EditIpAddress->setText(QStringLiteral("peer.test"));
    form.SendUdpClick();
    EXPECT_EQ(ReceiveDatagram(udp),
              "Kalvorant UDP Test" + Crc16("Kalvorant UDP Test").toStdString());
    EXPECT_EQ(Lines(), QStringList{udpSend});

    // An empty target only moves the focus; the port is not even read.
    form.ClearLogClick();
    ui.EditIpAddress->clear();
    // If the port were read, this text would leave an error line in the log.
    ui.EditPort->setText(QStringLiteral("x"));
    // Puts the focus somewhere else first, so that its move to the address field can be seen.
    ui.ButtonConnectPort->setFocus();
    form.SendTcpClick();
    EXPECT_EQ(form.focusWidget(), ui.EditIpAddress);
    EXPECT_TRUE(ui.MemoLog->toPlainText().isEmpty());
}

// Runs only inside a network namespace of its own (in-private-net.sh): the
// kernel refuses the unicast send, and even a fault could reach only lo there.
TEST_F(FormTest, PrivateNetUnicastToBroadcastAddressIsRefused) {
    // An ordinary run stops here and sends nothing to the broadcast address.
    if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
        GTEST_SKIP() << "needs the private network namespace";
    ui.cbBroadcast->click();
    ui.RadioButton1->click();
    ui.EditPort->setText(QStringLiteral("9"));
    ui.EditIpAddress->setText(QStringLiteral("255.255.255.255"));
    // With "Broadcast Message" cleared the socket has no permission to broadcast, so the system
    // refuses this address, and the refusal appears as error 10013.
    form.SendUdpClick();
    EXPECT_EQ(Lines(), (QStringList{"SEND [UDP]: Kalvorant UDP Test",
                                    "Error: Socket-Fehler # 10013Zugriff verweigert.", ""}));
}

TEST_F(FormTest, DosamatrikSendsTheTelegramWithTheSelectedSuffix) {
    // A fixed clock makes the telegram predictable: 5 March 2024 at 09:05:03 is written as "050324
    // 090503", day first and the year in two digits.
    form.Engine().Now = [] { return QDateTime(QDate(2024, 3, 5), QTime(9, 5, 3)); };
    ui.cbBroadcast->click();
    Socket udp = Bound(SOCK_DGRAM, Loopback(0));
    ui.EditPort->setText(QString::number(LocalPort(udp)));

    // After "TMSNG 2 3" come the Werknummer, 0 for RadioButtonRequest or 1 for RadioButtonReady,
    // order number, position, Menge, user number, date and time. A blank follows the time, and the
    // check value is appended after it.
    const char* telegram = "TMSNG 2 3 182007 0 20030401 20 3750 2 050324 090503 ";
    form.SendOrderClick();
    EXPECT_EQ(ReceiveDatagram(udp), std::string(telegram) + "7584");
    ui.RadioButtonReady->click();
    ui.rbCRC32->click();
    form.SendOrderClick();
    EXPECT_EQ(ReceiveDatagram(udp), "TMSNG 2 3 182007 1 20030401 20 3750 2 050324 090503 FD");
    ui.RadioButton1->click();
    // An empty field keeps its place: two blanks stand where the number was, so the fields after
    // it do not move up.
    ui.EditWerknummer->clear();
    form.SendOrderClick();
    EXPECT_EQ(ReceiveDatagram(udp), "TMSNG 2 3  1 20030401 20 3750 2 050324 090503 ");
    // The last telegram was sent with a blank at its end, which the log line no longer has.
    EXPECT_EQ(Lines(),
              (QStringList{"SEND [UDP]: " + QLatin1String(telegram) + "7584",
                           "SEND [UDP]: TMSNG 2 3 182007 1 20030401 20 3750 2 050324 090503 FD",
                           "SEND [UDP]: TMSNG 2 3  1 20030401 20 3750 2 050324 090503"}));
}

}  // namespace
