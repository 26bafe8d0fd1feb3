// The window's sequence panel: opened by the menu, a file loaded, run against
// a loopback device with each verdict in its table, stopped, refused, saved.
#include <poll.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/Watchdog.h"
#include "tests/ui/LogLines.h"
#include "tests/ui/NetFixture.h"
#include "ui/MainWindow.h"
#include "ui/SequencesPanel.h"

namespace {

using namespace std::chrono_literals;

// On 127.0.0.1, one port for UDP and TCP: PING is answered PONG 42, each
// datagram to its sender and each TCP line on its connection; the rest is kept unanswered.
class Device {
  public:
    // The TCP socket takes a port the system picks, and the UDP socket is then bound to that same
    // number, so a sequence needs one target line for both. The thread starts last, in the body,
    // when every member it reads is already constructed, including those declared after thread_.
    Device() {
        tcp_ = Bound(SOCK_STREAM, Loopback(0));
        port_ = LocalPort(tcp_);
        udp_ = Bound(SOCK_DGRAM, Loopback(port_));
        ::listen(tcp_.get(), 4);
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve looks at stop_ at least once per poll timeout, so the join returns soon. Without the
    // join, destroying a running std::thread would end the whole test program, and Serve would go
    // on using members already gone.
    ~Device() {
        stop_ = true;
        thread_.join();
    }
    QString Port() const { return QString::number(port_); }
    // Returns a copy made under the lock, because the device's thread may be appending while a
    // test compares.
    std::vector<std::string> Got() {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_;
    }

  private:
    // A prefix test: both "PING" and "PING 42" are answered, while "HUSH" gives the empty string,
    // which the callers take as no answer.
    static std::string Answer(const std::string& got) {
        return got.rfind("PING", 0) == 0 ? "PONG 42" : "";
    }
    void Serve() {
        // Holds one TCP connection at a time. While there is none, poll passes over the negative
        // descriptor in the third slot.
        Socket connection;
        std::string pending;
        while (!stop_) {
            pollfd fds[3] = {
                {udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}, {connection.get(), POLLIN, 0}};
            // The 50 ms limit is what lets the loop notice stop_ when nothing arrives; a timeout
            // and a failed poll both just go round again.
            if (::poll(fds, 3, 50) <= 0) continue;
            char buffer[2048];
            if (fds[0].revents) {
                sockaddr_in from{};
                socklen_t length = sizeof from;
                const ssize_t n = ::recvfrom(udp_.get(), buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &length);
                if (n > 0) {
                    const std::string got(buffer, std::size_t(n));
                    // Kept before it is answered, so once the window has the answer, Got() already
                    // holds the request.
                    Keep(got);
                    const std::string answer = Answer(got);
                    if (!answer.empty())
                        ::sendto(udp_.get(), answer.data(), answer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), length);
                }
            }
            if (fds[1].revents) connection = Socket(::accept(tcp_.get(), nullptr, nullptr));
            if (connection.get() >= 0 && fds[2].revents) {
                const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
                // Zero is the peer's close and a negative count an error; either way the emptied
                // Socket takes the slot out of the next poll.
                if (n <= 0) {
                    connection = Socket();
                    continue;
                }
                pending.append(buffer, std::size_t(n));
                // TCP keeps no message borders, so only complete lines are taken and a partial one
                // waits in pending for more bytes. For "PING 42\r\n" end is 7: the line is the
                // first 7 characters and 9 are erased, the line end with them.
                for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                    const std::string line = pending.substr(0, end);
                    pending.erase(0, end + 2);
                    Keep(line);
                    const std::string answer = Answer(line) + "\n";
                    // The line end is already added, so a size of 1 means Answer had nothing to
                    // say.
                    if (answer.size() > 1)
                        ::send(connection.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            }
        }
    }
    void Keep(const std::string& got) {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.push_back(got);
    }

    Socket udp_, tcp_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Written by the test's thread and read by the device's, hence atomic.
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> got_;
};

// Each test gets a fresh device, folder and window. Members are destroyed in reverse order, so the
// window goes before the folder and the device it talks to. The panel and table pointers belong to
// the window and are not deleted here.
class SequencesWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Error messages are collected here, so a test can check their text and number, or that
        // there were none.
        form.ErrorDialog = [this](const QString&, const QString& text) { dialogs.push_back(text); };
        form.show();
        QApplication::processEvents();
        // Noted before any run, to compare with afterwards.
        portBefore = Child<QLineEdit>("EditPort")->text();
        connectBefore = Child<QPushButton>("ButtonConnectPort")->text();
        // As the user opens it: Tools > Sequences...
        QMenu* tools = nullptr;
        for (QAction* title : Child<QMenuBar>("MenuBar")->actions())
            if (title->text() == QStringLiteral("&Tools")) tools = title->menu();
        ASSERT_NE(tools, nullptr);
        for (QAction* action : tools->actions())
            if (action->text() == QStringLiteral("&Sequences...")) action->trigger();
        panel = form.Sequences();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->isVisible());
        table = Child<QTableWidget>("SequenceSteps");
    }

    template <class T = QWidget>
    T* Child(const char* name) {
        // The ASSERT macros work only in functions returning void, so a missing child is recorded
        // with EXPECT and null is returned.
        T* child = form.findChild<T*>(QLatin1String(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    // The file as the user picks it in the Open dialog.
    void Open(const QString& text) {
        // This file name comes back in the log, where the run is called "Sequence plan.seq".
        const QString path = dir.filePath(QStringLiteral("plan.seq"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        // The path is captured by value because the panel keeps the function after Open has
        // returned.
        panel->ChooseOpenPath = [path] { return path; };
        Child<QPushButton>("ButtonSequenceOpen")->click();
        ASSERT_EQ(panel->Text(), text);
    }
    QString Head() const {
        return QStringLiteral("local-port 0\ntarget 127.0.0.1 %1\ncheck none\n").arg(device.Port());
    }
    bool RunOver() {
        // qWaitFor keeps the event loop turning, which the run needs to get on; it gives false if
        // the run is still going after 20 seconds.
        return QTest::qWaitFor([&] { return !panel->Running(); }, 20000);
    }
    // Row r of the table: step, verdict, time with its "ms" and the reason.
    QStringList Row(int r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c) {
            QString text = table->item(r, c) ? table->item(r, c)->text() : QString();
            // The measured time differs from run to run, so only its presence is kept. A step
            // without a time keeps its empty cell, which tells the two apart.
            if (c == 2 && text.endsWith(QLatin1String(" ms"))) text = QStringLiteral("ms");
            cells << text;
        }
        return cells;
    }
    bool LogHas(const QString& line) { return LogLines(form).contains(line); }

    // Declared first, so it is constructed before the other members and destroyed after them: its
    // time also covers the window's teardown and the join of the device's thread.
    probe::Watchdog watchdog{std::chrono::seconds(120), "sequences window"};
    Device device;
    QTemporaryDir dir;
    MainWindow form;
    SequencesPanel* panel = nullptr;
    QTableWidget* table = nullptr;
    QString portBefore, connectBefore;
    std::vector<QString> dialogs;
};

// Not connected, the run listens for itself and says so; each step's verdict
// lands in the table and the log ends with the sequence's line, the window's
// fields as they were.
TEST_F(SequencesWindow, RunsAFileAgainstADeviceWithEachVerdictInTheTable) {
    // The first step captures n from "PONG 42", so the second sends "PING 42" over TCP. The device
    // never answers HUSH, so the third fails after its 200 ms, giving 2 of 3 passed.
    Open(Head() + QStringLiteral("step hello\n send udp PING\n expect ^PONG (?<n>\\d+)$\n"
                                 "step by tcp\n send tcp PING {n}\n expect ^PONG 42$\n"
                                 "step silent\n send udp HUSH\n expect .\n within 200\n"));
    Child<QPushButton>("ButtonSequenceRun")->click();
    // Checked before the event loop turns again, so the run cannot be over yet.
    EXPECT_TRUE(panel->Running());
    EXPECT_FALSE(Child<QPushButton>("ButtonSequenceRun")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>("ButtonSequenceStop")->isEnabled());
    ASSERT_TRUE(RunOver());
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(Row(0), (QStringList{"hello", "passed", "ms", ""}));
    EXPECT_EQ(Row(1), (QStringList{"by tcp", "passed", "ms", ""}));
    EXPECT_EQ(Row(2), (QStringList{"silent", "failed", "ms", "no answer matched . within 200 ms"}));
    const QStringList lines = LogLines(form);
    EXPECT_TRUE(lines.contains(QStringLiteral("Sequence plan.seq: 2 of 3 steps passed")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("[UDP] 127.0.0.1 -> PONG 42")))
        << lines.join(QLatin1Char('\n')).toStdString();
    // The system picks the port, so the line is found by its fixed beginning; a count of one also
    // shows it was not said twice.
    const QString listening = QStringLiteral("Sequence plan.seq: listening on port ");
    EXPECT_EQ(lines.filter(listening).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Sequence plan.seq: no longer listening")).size(), 1);
    EXPECT_EQ(device.Got(), (std::vector<std::string>{"PING", "PING 42", "HUSH"}));
    // Its listening ended with it; the fields never knew of it.
    EXPECT_FALSE(form.Engine().UdpActive());
    EXPECT_EQ(Child<QLineEdit>("EditPort")->text(), portBefore);
    EXPECT_EQ(Child<QPushButton>("ButtonConnectPort")->text(), connectBefore);
    EXPECT_TRUE(Child<QPushButton>("ButtonSequenceRun")->isEnabled());
    EXPECT_TRUE(dialogs.empty());
}

// Connected, the run answers to the window's port and leaves it listening.
TEST_F(SequencesWindow, UsesTheWindowsListeningWhenConnected) {
    Child<QLineEdit>("EditPort")->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    // No local-port line here, unlike Head(). Text set directly has no file, so the log calls the
    // run untitled.seq.
    panel->SetText(QStringLiteral("target 127.0.0.1 %1\ncheck none\nstep hello\n send udp PING\n"
                                  " expect ^PONG\n")
                       .arg(device.Port()));
    Child<QPushButton>("ButtonSequenceRun")->click();
    ASSERT_TRUE(RunOver());
    EXPECT_EQ(Row(0), (QStringList{"hello", "passed", "ms", ""}));
    EXPECT_TRUE(form.Engine().UdpActive());
    const QStringList lines = LogLines(form);
    EXPECT_TRUE(lines.filter(QStringLiteral("listening on port")).isEmpty());
    EXPECT_TRUE(lines.contains(QStringLiteral("Sequence untitled.seq: 1 of 1 steps passed")));
    EXPECT_TRUE(dialogs.empty());
}

// Stop ends the wait under way: that step gets no verdict, the ones after it
// are not run, and the end line still comes.
TEST_F(SequencesWindow, StopEndsTheRunUnderWay) {
    // The second step would wait 60 seconds, three times what RunOver allows, so the test passes
    // only if Stop really cuts the wait short.
    Open(Head() + QStringLiteral("step hello\n send udp PING\n expect PONG\n"
                                 "step long\n send udp HUSH\n expect never\n within 60000\n"
                                 "step after\n send udp PING\n"));
    Child<QPushButton>("ButtonSequenceRun")->click();
    // Stop is pressed only once the table shows the second step running; any earlier and it might
    // hit the first.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Row(1).value(1) == QStringLiteral("running"); }, 20000));
    EXPECT_EQ(Row(0).value(1), QStringLiteral("passed"));
    Child<QPushButton>("ButtonSequenceStop")->click();
    ASSERT_TRUE(RunOver());
    EXPECT_EQ(Row(1), (QStringList{"long", "not run", "", ""}));
    EXPECT_EQ(Row(2), (QStringList{"after", "not run", "", ""}));
    EXPECT_TRUE(LogHas(QStringLiteral("Sequence plan.seq: 1 of 3 steps passed")));
    // HUSH had gone out before the stop; a second PING here would mean the last step was run after
    // all.
    EXPECT_EQ(device.Got(), (std::vector<std::string>{"PING", "HUSH"}));
    EXPECT_FALSE(form.Engine().UdpActive());
}

// Closing the window ends a run that waits, as it ends every send.
TEST_F(SequencesWindow, ClosingTheWindowEndsARun) {
    Open(Head() + QStringLiteral("step long\n send udp HUSH\n expect never\n within 60000\n"));
    Child<QPushButton>("ButtonSequenceRun")->click();
    // The device having HUSH shows that the send is done and the run is now in its long wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device.Got().size() == 1; }, 20000));
    // Closing does not destroy the window, which is a member of the fixture, so its table and
    // engine can still be read below.
    form.close();
    ASSERT_TRUE(RunOver());
    EXPECT_EQ(Row(0).value(1), QStringLiteral("not run"));
    EXPECT_FALSE(form.Engine().UdpActive());
}

// A text with a fault is refused with its line, before anything is sent or listened on.
TEST_F(SequencesWindow, RefusesABadTextWithItsLineAndSendsNothing) {
    panel->SetText(Head() + QStringLiteral("step a\n send udp PING\n bogus\n"));
    Child<QPushButton>("ButtonSequenceRun")->click();
    EXPECT_FALSE(panel->Running());
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].startsWith(QStringLiteral("untitled.seq:6: unknown line \"bogus\"")))
        << dialogs[0].toStdString();
    EXPECT_FALSE(form.Engine().UdpActive());
    // Gives a datagram sent by mistake time to reach the device's thread; without the pause an
    // empty list would prove little.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(device.Got().empty());
}

// Save writes the editor's text and names the run after the file; a file that
// cannot be read leaves the editor as it was.
TEST_F(SequencesWindow, SavesTheTextAndRefusesAFileItCannotRead) {
    const QString text = QStringLiteral("step a\n send udp x\n");
    panel->SetText(text);
    const QString path = dir.filePath(QStringLiteral("saved.seq"));
    panel->ChooseSavePath = [path] { return path; };
    Child<QPushButton>("ButtonSequenceSave")->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), text);
    EXPECT_EQ(panel->SequenceName(), QStringLiteral("saved.seq"));

    QFile bad(dir.filePath(QStringLiteral("bad.seq")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // The byte FF never occurs in UTF-8, so this file can be read but not decoded.
    bad.write("step \xff\n");
    bad.close();
    EXPECT_FALSE(panel->OpenFile(bad.fileName()));
    // This file was never made, so the second refusal comes from reading, not decoding; the
    // messages below are expected in that order.
    EXPECT_FALSE(panel->OpenFile(dir.filePath(QStringLiteral("none.seq"))));
    EXPECT_EQ(panel->Text(), text);
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_TRUE(dialogs[0].contains(QStringLiteral("not UTF-8")));
    EXPECT_TRUE(dialogs[1].contains(QStringLiteral("cannot read")));
    dialogs.clear();
}

}  // namespace
