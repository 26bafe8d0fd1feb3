#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "compose/CheckSuffix.h"
#include "net/Socket.h"
#include "ui/MainWindow.h"
#include "ui/RepliesDialog.h"

// The window's automatic replies, offscreen, with settings in a folder of the
// test's own (XDG_CONFIG_HOME, set by the build).

namespace {

QString TempFile(const char* name) {
    return QStringLiteral("%1/kal-replies-ui-%2-%3")
        .arg(qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp")))
        .arg(getpid())
        .arg(QString::fromUtf8(name));
}

std::vector<engine::ReplyRule> SampleRules() {
    std::vector<engine::ReplyRule> rules(2);
    rules[0].match = QStringLiteral("^TMSNG 2 3 \\S+ \\S+ (\\d+)");
    rules[0].reply = QStringLiteral("TMACK 2 3 $1 {counter} OK");
    rules[0].proto = engine::ReplyRule::Proto::Udp;
    rules[1].kind = engine::ReplyRule::MatchKind::Bytes;
    rules[1].match = QStringLiteral("\\x05");
    rules[1].reply = QStringLiteral("\\x06");
    rules[1].sender = QStringLiteral("127.0.0.0/8");
    rules[1].delayMs = 20;
    rules[1].limit = 3;
    rules[1].action = engine::ReplyRule::Action::Corrupt;
    return rules;
}

// ctest runs each test in a process of its own, several at once: each takes a
// settings folder of its own, or one clears or writes the file another is
// reading back.
class OwnSettingsFolder : public ::testing::Environment {
  public:
    void SetUp() override {
        QByteArray base = qgetenv("XDG_CONFIG_HOME");
        // The build's setting does not reach every test: never the user's own.
        if (base.isEmpty())
            base = (QCoreApplication::applicationDirPath() + QStringLiteral("/replies-settings"))
                       .toLocal8Bit();
        qputenv("XDG_CONFIG_HOME",
                base + "/process-" + QByteArray::number(QCoreApplication::applicationPid()));
    }
};
[[maybe_unused]] ::testing::Environment* const ownSettingsFolder =
    ::testing::AddGlobalTestEnvironment(new OwnSettingsFolder);

void ClearSettings() {
    QFile::remove(MainWindow::RepliesSettingsFile());
}

// Rules made in the dialog, moved, saved to a file and loaded back; the
// rules and the on switch come back with the next window.
TEST(RepliesWindow, RulesRoundTripThroughFileAndSettings) {
    ClearSettings();
    const std::vector<engine::ReplyRule> sample = SampleRules();
    const QString path = TempFile("saved.rules");
    {
        MainWindow form;
        RepliesDialog* dialog = form.Replies();
        ASSERT_NE(dialog, nullptr);
        auto* caption = form.findChild<QLabel*>(QStringLiteral("LabelReplying"));
        ASSERT_NE(caption, nullptr);
        EXPECT_TRUE(caption->isHidden());
        ASSERT_NE(form.findChild<QLabel*>(QStringLiteral("LabelReplies")), nullptr);

        // Added in the other order, then the second moved up.
        std::deque<engine::ReplyRule> typed{sample[1], sample[0]};
        dialog->EditRule = [&](engine::ReplyRule& rule) {
            rule = typed.front();
            typed.pop_front();
            return true;
        };
        dialog->AddRule();
        dialog->AddRule();
        ASSERT_EQ(dialog->Rules().size(), 2u);
        dialog->MoveSelected(-1);
        EXPECT_EQ(dialog->Rules(), sample);
        dialog->SetReplyingOn(true);
        EXPECT_FALSE(caption->isHidden());
        EXPECT_EQ(caption->text(), QStringLiteral("Replying: 2 rules"));
        // A rule switched off in the table counts no more.
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("RepliesTable"));
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->rowCount(), 2);
        table->item(1, 0)->setCheckState(Qt::Unchecked);
        EXPECT_EQ(caption->text(), QStringLiteral("Replying: 1 rule"));
        table->item(1, 0)->setCheckState(Qt::Checked);

        dialog->ChooseSavePath = [&] { return path; };
        dialog->SaveFile();
        dialog->SetRules({});
        dialog->ChooseLoadPath = [&] { return path; };
        QString error;
        dialog->ShowError = [&](const QString& message) { error = message; };
        dialog->LoadFile();
        EXPECT_EQ(error, QString());
        EXPECT_EQ(dialog->Rules(), sample);
    }
    {
        MainWindow again;
        EXPECT_EQ(again.Replies()->Rules(), sample);
        EXPECT_TRUE(again.Replies()->ReplyingOn());
        auto* caption = again.findChild<QLabel*>(QStringLiteral("LabelReplying"));
        EXPECT_FALSE(caption->isHidden());
        EXPECT_EQ(caption->text(), QStringLiteral("Replying: 2 rules"));
        // Replying from the start is said in the log, with where the rules come from.
        const auto* memo = again.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
        const QString said =
            QStringLiteral(
                "Replying automatically, as when last closed, by 2 of the rules kept in ") +
            MainWindow::RepliesSettingsFile();
        EXPECT_TRUE(QTest::qWaitFor([&] { return memo->toPlainText().contains(said); }))
            << memo->toPlainText().toStdString();
    }
    QFile::remove(path);
    ClearSettings();
}

// A file with a bad rule is refused with its place, and the rules stay.
TEST(RepliesWindow, BadFileLeavesTheRules) {
    ClearSettings();
    const QString path = TempFile("bad.rules");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# fine so far\nmatch a\nreply b\nlimit many\n");
    }
    MainWindow form;
    RepliesDialog* dialog = form.Replies();
    dialog->SetRules(SampleRules());
    // Long texts are cut in their columns; the whole text is in the tooltip,
    // and the match and reply are wider than the short columns.
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("RepliesTable"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->item(0, 1)->toolTip(), SampleRules()[0].match);
    EXPECT_EQ(table->item(0, 5)->toolTip(), SampleRules()[0].reply);
    dialog->show();
    QApplication::processEvents();
    for (int shortColumn : {0, 3, 4}) {
        EXPECT_GT(table->columnWidth(1), table->columnWidth(shortColumn)) << shortColumn;
        EXPECT_GT(table->columnWidth(5), table->columnWidth(shortColumn)) << shortColumn;
    }
    dialog->hide();
    QString error;
    dialog->ShowError = [&](const QString& message) { error = message; };
    dialog->ChooseLoadPath = [&] { return path; };
    dialog->LoadFile();
    EXPECT_TRUE(error.startsWith(path + QStringLiteral(":4: limit takes"))) << error.toStdString();
    EXPECT_EQ(dialog->Rules(), SampleRules());
    QFile::remove(path);
    ClearSettings();
}

// The window answers a device while listening; the reply is in the log and
// the rule's hit count goes up.
TEST(RepliesWindow, AnswersWhileConnectedAndCountsHits) {
    ClearSettings();
    MainWindow form;
    form.findChild<QLineEdit*>(QStringLiteral("EditPort"))->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    const std::uint16_t port = form.Engine().UdpPorts().at(0);
    RepliesDialog* dialog = form.Replies();
    dialog->SetRules(SampleRules());
    dialog->SetReplyingOn(true);

    net::Socket device(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(device.get(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_in tool = self;
    tool.sin_port = htons(port);
    const std::string telegram = "TMSNG 2 3 182007 1 20030401 20 3750 2 141226 090506 FA49";
    ::sendto(device.get(), telegram.data(), telegram.size(), 0, reinterpret_cast<sockaddr*>(&tool),
             sizeof tool);
    pollfd one{device.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&one, 1, 10000), 1);
    char buffer[256];
    const ssize_t n = ::recv(device.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    // The window's check choice is CRC 16 at start.
    EXPECT_EQ(std::string(buffer, std::size_t(n)).substr(0, 23), "TMACK 2 3 20030401 1 OK");
    EXPECT_EQ(n, 27);

    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("RepliesTable"));
    auto* log = form.findChild<QPlainTextEdit*>(QStringLiteral("MemoLog"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return table->item(0, 7)->text() == QStringLiteral("1") &&
                   log->toPlainText().contains(QStringLiteral("REPLY [UDP] 127.0.0.1:"));
        },
        10000));
    form.StopListeners();
    ClearSettings();
}

// The rule editor's action: a close needs no reply, an ignore takes none
// (the editor says why and stays open), and the table shows the action.
TEST(RepliesWindow, EditorSetsTheRulesAction) {
    ClearSettings();
    MainWindow form;
    RepliesDialog* dialog = form.Replies();
    QString problem;
    bool drove = false;
    // Runs inside the editor's own event loop.
    const auto drive = [&] {
        auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        // A failed step below leaves the editor open: it is cancelled, not waited for.
        struct CancelUnlessDone {
            QDialog* editor;
            const bool& done;
            ~CancelUnlessDone() {
                if (!done) editor->reject();
            }
        } cancel{editor, drove};
        auto* action = editor->findChild<QComboBox*>(QStringLiteral("ComboReplyAction"));
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->accessibleName(), QStringLiteral("Action"));
        EXPECT_FALSE(action->toolTip().isEmpty());
        const QList<QLineEdit*> edits = editor->findChildren<QLineEdit*>();
        ASSERT_GE(edits.size(), 2);
        edits[0]->setText(QStringLiteral("^BYE"));  // the match
        edits[1]->setText(QStringLiteral("x"));     // the reply
        auto* buttons = editor->findChild<QDialogButtonBox*>();
        action->setCurrentIndex(int(engine::ReplyRule::Action::Ignore));
        buttons->button(QDialogButtonBox::Ok)->click();
        for (QLabel* label : editor->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("ignore"))) problem = label->text();
        EXPECT_TRUE(editor->isVisible());
        edits[1]->clear();
        action->setCurrentIndex(int(engine::ReplyRule::Action::Close));
        buttons->button(QDialogButtonBox::Ok)->click();
        drove = true;
    };
    dialog->EditRule = [&](engine::ReplyRule& rule) {
        QTimer::singleShot(0, dialog, drive);
        return EditRuleInDialog(dialog, rule);
    };
    dialog->AddRule();
    EXPECT_TRUE(drove);
    EXPECT_EQ(problem, QStringLiteral("ignore sends no reply: leave the rule's reply out"));
    ASSERT_EQ(dialog->Rules().size(), 1u);
    EXPECT_EQ(dialog->Rules()[0].action, engine::ReplyRule::Action::Close);
    EXPECT_EQ(dialog->Rules()[0].reply, QString());
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("RepliesTable"));
    EXPECT_EQ(table->horizontalHeaderItem(6)->text(), QStringLiteral("Action"));
    EXPECT_EQ(table->item(0, 6)->text(), QStringLiteral("Close"));
    ClearSettings();
}

// The editor's check values: verify, the reply's own check and its form;
// "Any request" and "As chosen in the window" leave them unset.
TEST(RepliesWindow, EditorSetsTheRulesCheckValues) {
    ClearSettings();
    MainWindow form;
    RepliesDialog* dialog = form.Replies();
    const char* picks[][3] = {
        {"CRC-16/MODBUS LE", "CRC-32/ISO-HDLC", "BE"},
        {"Any request", "As chosen in the window", "As chosen in the window"}};
    int round = 0;
    const auto drive = [&] {
        auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        struct CancelUnlessDone {
            QDialog* editor;
            bool done = false;
            ~CancelUnlessDone() {
                if (!done) editor->reject();
            }
        } cancel{editor};
        const char* names[] = {"ComboReplyVerify", "ComboReplyCheck", "ComboReplyCheckAs"};
        for (int i = 0; i < 3; ++i) {
            auto* combo = editor->findChild<QComboBox*>(QString::fromUtf8(names[i]));
            ASSERT_NE(combo, nullptr) << names[i];
            EXPECT_FALSE(combo->accessibleName().isEmpty());
            EXPECT_FALSE(combo->toolTip().isEmpty());
            const int index = combo->findText(QString::fromUtf8(picks[round][i]));
            ASSERT_GE(index, 0) << picks[round][i];
            combo->setCurrentIndex(index);
        }
        const QList<QLineEdit*> edits = editor->findChildren<QLineEdit*>();
        ASSERT_GE(edits.size(), 2);
        edits[0]->setText(QStringLiteral("^GET"));
        edits[1]->setText(QStringLiteral("x"));
        cancel.done = true;
        editor->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    dialog->EditRule = [&](engine::ReplyRule& rule) {
        QTimer::singleShot(0, dialog, drive);
        return EditRuleInDialog(dialog, rule);
    };
    dialog->AddRule();
    ASSERT_EQ(dialog->Rules().size(), 1u);
    engine::ReplyRule rule = dialog->Rules()[0];
    EXPECT_EQ(rule.verify, compose::CheckChoice::Modbus);
    EXPECT_EQ(rule.verifyForm, compose::CheckForm::Le);
    EXPECT_EQ(rule.check, compose::CheckChoice::Crc32);
    EXPECT_EQ(rule.checkForm, compose::CheckForm::Be);
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("RepliesTable"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("^GET  (verify CRC-16/MODBUS LE)"));
    // Opened again, the editor shows what the rule has; the second round clears it.
    round = 1;
    engine::ReplyRule shown = rule;
    QTimer::singleShot(0, dialog, [&] {
        auto* editor = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->findChild<QComboBox*>(QStringLiteral("ComboReplyVerify"))->currentText(),
                  QStringLiteral("CRC-16/MODBUS LE"));
        drive();
    });
    ASSERT_TRUE(EditRuleInDialog(dialog, shown));
    EXPECT_FALSE(shown.verify);
    EXPECT_FALSE(shown.check);
    EXPECT_FALSE(shown.checkForm);
    ClearSettings();
}

// Replies carry the window's fourth choice, a rule's own check value stands
// before it, and a rule that verifies takes only a right request.
TEST(RepliesWindow, RepliesCarryThePickedAndTheRulesOwnCheckValue) {
    ClearSettings();
    MainWindow form;
    auto* list = form.findChild<QComboBox*>(QStringLiteral("ComboCheckOther"));
    ASSERT_NE(list, nullptr);
    const int pick = list->findText(QStringLiteral("CRC-16/MODBUS LE"));
    ASSERT_GE(pick, 0);
    list->setCurrentIndex(pick);
    emit list->activated(pick);
    form.findChild<QLineEdit*>(QStringLiteral("EditPort"))->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    const std::uint16_t port = form.Engine().UdpPorts().at(0);
    RepliesDialog* dialog = form.Replies();
    dialog->SetRules(engine::ParseRules(
        QStringLiteral("match ^Q$\nverify crc16\nreply A\nmatch R\nreply B\ncheck xor8\n")));
    dialog->SetReplyingOn(true);

    net::Socket device(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(device.get(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_in tool = self;
    tool.sin_port = htons(port);
    const auto ask = [&](const std::string& request) {
        ::sendto(device.get(), request.data(), request.size(), 0,
                 reinterpret_cast<sockaddr*>(&tool), sizeof tool);
        pollfd one{device.get(), POLLIN, 0};
        if (::poll(&one, 1, 10000) != 1) return std::string("none");
        char buffer[256];
        const ssize_t n = ::recv(device.get(), buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, std::size_t(n)) : std::string("none");
    };
    const auto with = [](const std::string& body, compose::CheckChoice choice,
                         compose::CheckForm as = compose::CheckForm::Hex) {
        return body + compose::CheckSuffix(*compose::FindCheckAlgorithm(choice), as, body);
    };
    // Rule 2's own algorithm in the window's form: the value's one byte.
    EXPECT_EQ(ask("Q0000R"), with("B", compose::CheckChoice::Xor8, compose::CheckForm::Le))
        << "not rule 1: its value is wrong";
    EXPECT_EQ(ask(with("Q", compose::CheckChoice::Crc16)),
              with("A", compose::CheckChoice::Modbus, compose::CheckForm::Le));
    form.StopListeners();
    ClearSettings();
}

}  // namespace
