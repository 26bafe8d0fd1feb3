#include "net/Handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/Watchdog.h"

namespace net {
namespace {

using namespace std::chrono_literals;

ReceivedMessage Line(std::u16string text) {
    ReceivedMessage message;
    message.kind = ReceivedMessage::Kind::Tcp;
    message.peer = u"127.0.0.1";
    message.line = std::move(text);
    return message;
}

// Bounded wait for a condition another thread makes true.
template <typename Predicate>
bool Eventually(Predicate predicate) {
    auto deadline = HandoffChannel::Clock::now() + 10s;
    while (!predicate()) {
        if (HandoffChannel::Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct HandoffTest : ::testing::Test {
    probe::Watchdog watchdog;
    HandoffChannel channel;
    std::vector<std::u16string> handled;
    std::atomic<int> wakeups{0};

    void SetUp() override {
        channel.SetWakeup([this] { ++wakeups; });
        channel.SetHandler([this](const ReceivedMessage& m) { handled.push_back(m.line); });
    }

    // Starts a thread that delivers one line, and waits until it is queued, so
    // the arrival order is fixed.
    std::jthread DeliverQueued(std::u16string text) {
        std::size_t before = channel.Pending();
        std::jthread t([this, text] { channel.Deliver(Line(text)); });
        EXPECT_TRUE(Eventually([&] { return channel.Pending() == before + 1; }));
        return t;
    }
};

// Long enough that a burst only ends when nothing more arrives.
constexpr auto kLongBurst = 10s;
constexpr auto kIdleGap = 2ms;

TEST_F(HandoffTest, ServeForRunsWaitingMessagesInOrderAndReleasesSenders) {
    std::atomic<int> released{0};
    std::vector<std::jthread> senders;
    for (std::u16string text : {u"a", u"b", u"c"}) {
        std::size_t before = channel.Pending();
        senders.emplace_back([this, text, &released] {
            channel.Deliver(Line(text));
            ++released;
        });
        ASSERT_TRUE(Eventually([&] { return channel.Pending() == before + 1; }));
    }
    // One wakeup for the whole batch, and nobody returns before being served.
    EXPECT_EQ(wakeups, 1);
    EXPECT_EQ(released, 0);

    EXPECT_EQ(channel.ServeFor(kLongBurst, kIdleGap), 3u);
    EXPECT_EQ(handled, (std::vector<std::u16string>{u"a", u"b", u"c"}));
    senders.clear();
    EXPECT_EQ(released, 3);
    EXPECT_EQ(channel.Pending(), 0u);

    // The answered wakeup is re-armed by the next message.
    auto t = DeliverQueued(u"d");
    EXPECT_EQ(wakeups, 2);
    EXPECT_EQ(channel.ServeFor(kLongBurst, kIdleGap), 1u);
    // Nothing waiting: the burst ends after the idle gap.
    EXPECT_EQ(channel.ServeFor(kLongBurst, kIdleGap), 0u);
}

// A sender that never pauses must not keep the UI thread in one burst.
TEST_F(HandoffTest, ServeForEndsAtItsBudgetUnderASteadyStream) {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::jthread sender([&] {
        while (!stop) channel.Deliver(Line(u"x"));
        stopped = true;
        channel.Notify();
    });
    ASSERT_TRUE(Eventually([&] { return channel.Pending() == 1; }));
    EXPECT_GT(channel.ServeFor(20ms, 1s), 0u);  // returns: the watchdog bounds a fault
    stop = true;
    channel.ServeUntil([&] { return stopped.load(); });
}

TEST_F(HandoffTest, ThrowingHandlerReleasesItsSenderAndRearmsTheWakeup) {
    channel.SetHandler([this](const ReceivedMessage& m) {
        if (m.line == u"bad") throw std::runtime_error("handler failed");
        handled.push_back(m.line);
    });
    auto bad = DeliverQueued(u"bad");
    auto good = DeliverQueued(u"good");
    int wakeupsBefore = wakeups;

    EXPECT_THROW(channel.ServeFor(kLongBurst, kIdleGap), std::runtime_error);
    bad.join();  // would hang if the failing message kept its sender waiting
    EXPECT_EQ(channel.Pending(), 1u);
    EXPECT_EQ(wakeups, wakeupsBefore + 1);  // the rest gets a new wakeup

    EXPECT_EQ(channel.ServeFor(kLongBurst, kIdleGap), 1u);
    EXPECT_EQ(handled, std::vector<std::u16string>{u"good"});

    // The stopping path lets the failure through too, and serves the rest on the next call.
    auto bad2 = DeliverQueued(u"bad");
    auto last = DeliverQueued(u"last");
    EXPECT_THROW(channel.ServeUntil([] { return false; }), std::runtime_error);
    bad2.join();
    channel.ServeUntil([this] { return handled.size() == 2; });
    EXPECT_EQ(handled, (std::vector<std::u16string>{u"good", u"last"}));
}

TEST_F(HandoffTest, ServeUntilServesWhileWaitingAndWakesOnNotify) {
    std::atomic<bool> finished{false};
    std::jthread worker([&] {
        for (int i = 0; i < 100; ++i) channel.Deliver(Line(std::u16string(1, u'0' + i % 10)));
        finished = true;
        channel.Notify();
    });
    channel.ServeUntil([&] { return finished.load(); });  // the watchdog bounds it
    EXPECT_EQ(handled.size(), 100u);
    EXPECT_EQ(channel.Pending(), 0u);
}

TEST_F(HandoffTest, ManySendersEachKeepTheirOrderAndNothingIsLost) {
    constexpr int kSenders = 8;
    constexpr int kEach = 2000;
    std::vector<int> next(kSenders, 0);
    bool ordered = true;
    channel.SetHandler([&](const ReceivedMessage& m) {
        int sender = m.peer[0] - u'A';
        int index = std::stoi(std::string(m.line.begin(), m.line.end()));
        ordered = ordered && index == next[sender];
        next[sender] = index + 1;
        handled.push_back({});
    });
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([this, s] {
            for (int i = 0; i < kEach; ++i) {
                ReceivedMessage m;
                m.peer = std::u16string(1, u'A' + s);
                std::string digits = std::to_string(i);
                m.line.assign(digits.begin(), digits.end());
                channel.Deliver(std::move(m));
            }
        });
    }
    channel.ServeUntil([&] { return handled.size() == kSenders * kEach; });
    EXPECT_TRUE(ordered);
    senders.clear();
    EXPECT_EQ(channel.Pending(), 0u);
}

}  // namespace
}  // namespace net
