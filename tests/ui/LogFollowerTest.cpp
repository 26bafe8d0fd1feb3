#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "ui/LogFollower.h"

namespace {

TEST(LogFollower, KeepsTheNewestLinesAndCountsTheRest) {
    LogFollower follower;
    int wakeups = 0;
    follower.SetWakeup([&] { ++wakeups; });
    follower.SetLimits(3, 1000);
    for (int i = 1; i <= 5; ++i) follower.Push(QString::number(i), i != 5);
    EXPECT_EQ(wakeups, 1) << "one wakeup until the view has taken everything";

    auto chunk = follower.Take(2);
    EXPECT_EQ(chunk.lines, (std::vector<QString>{"3", "4"}));
    EXPECT_EQ(chunk.skipped, 2);
    EXPECT_TRUE(chunk.refreshPeers);
    EXPECT_EQ(chunk.remaining, 1u);
    chunk = follower.Take(2);
    EXPECT_EQ(chunk.lines, (std::vector<QString>{"5"}));
    EXPECT_EQ(chunk.skipped, 0);
    EXPECT_FALSE(chunk.refreshPeers) << "an error line leaves the peer list alone";

    follower.Push(QStringLiteral("6"), true);
    EXPECT_EQ(wakeups, 2);
}

}  // namespace
