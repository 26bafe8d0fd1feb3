/*
 * Checks the bounded queue between the log's writers and its view. Lines go in through Push and
 * come out in batches through Take, which also reports how many were dropped since the last batch.
 * The tests fix the order, the wakeups and both limits, in lines and in characters.
 */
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

    // The queue was emptied by the last Take, so this push has to wake the view again.
    follower.Push(QStringLiteral("6"), true);
    EXPECT_EQ(wakeups, 2);
}

// Lines cross the storage's blocks whole and in order, whatever their length
// (empty, longer than a block), with their extra flags, through the bound.
TEST(LogFollower, LinesCrossBlocksWholeAndInOrder) {
    LogFollower follower;
    follower.SetLimits(1000000, 1u << 30);
    std::vector<QString> pushed;
    for (int i = 0; i < 30000; ++i) {
        QString line = i % 1000 == 7 ? QString(300000, QChar(u'a' + i % 26))
                                     : QStringLiteral("line %1").arg(i);
        if (i % 5000 == 3) line.clear();
        follower.Push(line, true, i % 4 == 0);
        pushed.push_back(line);
    }
    std::vector<QString> got;
    std::vector<bool> extra;
    // The first three batches take 21000 lines; the last asks for more than the 9000 left and gets
    // just those.
    for (std::size_t take : {1u, 999u, 20000u, 100000u}) {
        auto chunk = follower.Take(take);
        ASSERT_EQ(chunk.extra.size(), chunk.lines.size());
        got.insert(got.end(), chunk.lines.begin(), chunk.lines.end());
        extra.insert(extra.end(), chunk.extra.begin(), chunk.extra.end());
    }
    ASSERT_EQ(got.size(), pushed.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], pushed[i]) << i;
        ASSERT_EQ(extra[i], i % 4 == 0) << i;
    }
    EXPECT_EQ(follower.Pending(), 0u);

    // Past the bound in characters the oldest go, the newest stays whole.
    follower.SetLimits(1000000, 100);
    for (int i = 0; i < 100; ++i)
        follower.Push(QStringLiteral("%1").arg(i, 9, 10, QChar(u'0')), true);
    follower.ReleaseSpareBlocks();
    auto chunk = follower.Take(1000);
    // Eleven lines would hold 99 characters of text, within the 100 allowed. That only ten stay
    // shows that a line counts for more than its text.
    EXPECT_EQ(chunk.skipped, 90);
    ASSERT_EQ(chunk.lines.size(), 10u);
    EXPECT_EQ(chunk.lines.back(), QStringLiteral("000000099"));
}

}  // namespace
