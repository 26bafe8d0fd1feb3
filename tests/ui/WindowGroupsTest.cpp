// The window's multicast groups: joined from the log's menu while listening,
// shown beside the broadcast box, left on Disconnect.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include <optional>
#include <utility>

#include "tests/ui/Controls.h"
#include "tests/ui/LogLines.h"
#include "ui/MainWindow.h"

namespace {

// Runs only inside a network namespace of its own (in-private-net.sh): a
// join tells the network so, and there the network is lo alone.
class WindowGroups : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariable("KALVORANT_PRIVATE_NET") != QLatin1String("1"))
            GTEST_SKIP() << "needs the private network namespace";
        form.ErrorDialog = [](const QString&, const QString& text) {
            ADD_FAILURE() << text.toStdString();
        };
        form.ChooseGroup = [this](const QString& offered) {
            offers.push_back(offered);
            return answer;
        };
        form.show();
        QApplication::processEvents();
    }

    void Join(const char* group, const char* interfaceName) {
        answer = std::pair{QString::fromUtf8(group), QString::fromUtf8(interfaceName)};
        form.JoinGroupClick();
    }
    QLabel* GroupsLabel() { return form.findChild<QLabel*>(QStringLiteral("LabelGroups")); }

    MainWindow form;
    const Controls ui{form};
    std::optional<std::pair<QString, QString>> answer;
    QStringList offers;
};

TEST_F(WindowGroups, PrivateNetJoinedWhileListeningShownAndLeftOnDisconnect) {
    ASSERT_NE(GroupsLabel(), nullptr);
    // Not listening: nothing to join on, nothing asked.
    form.JoinGroupClick();
    EXPECT_TRUE(offers.isEmpty());
    EXPECT_TRUE(GroupsLabel()->isHidden());

    ui.EditPort->setText(QStringLiteral("0"));
    form.ConnectClick();
    ASSERT_TRUE(form.Engine().UdpActive());
    Join("239.1.2.3", "lo");
    // The private namespace's default route goes over lo.
    Join("239.1.2.5", "");
    Join("ff02::4242", "lo");
    // A refusal is a line of the log; the groups shown stay as they were.
    Join("10.0.0.1", "");
    Join("239.1.2.3", "lo");
    Join("239.1.2.4", "no-such-if0");
    // Cancelled: nothing happens.
    answer.reset();
    form.JoinGroupClick();

    EXPECT_EQ(form.GroupsShown(),
              QStringLiteral("239.1.2.3 on lo, 239.1.2.5 on the interface its route names, "
                             "ff02::4242 on lo"));
    EXPECT_FALSE(GroupsLabel()->isHidden());
    // The interface chosen last is offered first.
    EXPECT_EQ(offers, (QStringList{"", "lo", "", "lo", "lo", "lo", "lo"}));
    EXPECT_EQ(LogLines(form).filter(QStringLiteral("ulticast group")),
              (QStringList{
                  "Joined multicast group 239.1.2.3 on lo",
                  "Joined multicast group 239.1.2.5 on the interface its route names",
                  "Joined multicast group ff02::4242 on lo",
                  "Multicast group 10.0.0.1 not joined on the interface its route names: not a "
                  "multicast address (224.0.0.0 to 239.255.255.255, ff00::/8)",
                  "Multicast group 239.1.2.3 not joined on lo: already joined there",
                  "Multicast group 239.1.2.4 not joined on no-such-if0: no network interface of "
                  "that name",
              }));

    form.ConnectClick();
    EXPECT_TRUE(GroupsLabel()->isHidden());
    EXPECT_EQ(form.GroupsShown(), QString());
    const QStringList lines = LogLines(form).filter(QStringLiteral("ulticast group"));
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.mid(lines.size() - 3),
              (QStringList{"Left multicast group 239.1.2.3 on lo",
                           "Left multicast group 239.1.2.5 on the interface its route names",
                           "Left multicast group ff02::4242 on lo"}));
}

}  // namespace
