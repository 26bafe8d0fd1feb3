// The hand-off between a socket's reader and the log: order, bytes, senders, and who hands on.
#include "net/HandOff.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/DirectDelivery.h"

namespace {

struct Delivered {
    std::string bytes;
    std::u16string peer;
    std::thread::id thread;
};

class HandOffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        delivery.SetHandler([this](net::ReceivedMessage& m) {
            std::lock_guard lock(mutex);
            seen.push_back({m.datagram, m.peer, std::this_thread::get_id()});
        });
    }
    static net::ReceivedMessage From(std::uint8_t host) {
        net::ReceivedMessage message;
        auto& v4 = reinterpret_cast<sockaddr_in&>(message.from);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(0x7F000000u | host);
        return message;
    }

    net::DirectDelivery delivery;
    net::Session session{delivery};
    std::mutex mutex;
    std::vector<Delivered> seen;
};

// A flood's bursts reach the log in the order read, each datagram with its
// own bytes and its sender's text, past the bound of what may wait.
TEST_F(HandOffTest, BusyBurstsKeepTheirOrderBytesAndSenders) {
    constexpr int kBursts = 3000, kEach = 64;
    {
        net::HandOff handOff(session);
        net::Burst burst;
        for (int b = 0; b < kBursts; ++b) {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = std::to_string(b * kEach + i);
                burst.AddDatagram(From(static_cast<std::uint8_t>(1 + i % 3)), text.data(),
                                  text.size());
            }
            handOff.Pass(burst, true);
            ASSERT_TRUE(burst.Empty());
        }
    }  // the end hands on what waits
    ASSERT_EQ(seen.size(), std::size_t(kBursts) * kEach);
    for (std::size_t n = 0; n < seen.size(); ++n) {
        ASSERT_EQ(seen[n].bytes, std::to_string(n));
        const std::u16string host = u"127.0.0." + std::u16string(1, u'1' + char16_t(n % kEach % 3));
        ASSERT_EQ(seen[n].peer, host);
    }
}

// A lone datagram while nothing waits is handed on at once, on the reader's
// own thread; what comes after a busy burst follows it, never before.
TEST_F(HandOffTest, LoneDatagramGoesAtOnceBusyOnesFollowInOrder) {
    auto handOff = std::make_unique<net::HandOff>(session);
    net::Burst burst;
    burst.AddDatagram(From(1), "a", 1);
    handOff->Pass(burst, false);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
    }
    for (const char* text : {"b", "c"}) {
        burst.AddDatagram(From(1), text, 1);
        handOff->Pass(burst, true);
    }
    handOff->PassOne(From(2));  // a report, after them
    burst.AddDatagram(From(1), "d", 1);
    handOff->Pass(burst, false);
    handOff.reset();  // hands on what waits
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].bytes + seen[2].bytes + seen[3].bytes + seen[4].bytes, "bcd");
    EXPECT_EQ(seen[3].bytes, "");  // the report
}

// At a stop, what waits is logged until the deadline and the rest counted:
// every datagram is one or the other, and no report is dropped.
TEST_F(HandOffTest, StopLogsUntilItsDeadlineAndCountsTheRest) {
    delivery.SetHandler([this](net::ReceivedMessage& m) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow log
        std::lock_guard lock(mutex);
        seen.push_back({m.datagram, m.peer, std::this_thread::get_id()});
    });
    constexpr int kBursts = 400, kEach = 64;
    net::HandOff handOff(session);
    net::Burst burst;
    for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kEach; ++i) burst.AddDatagram(From(1), "x", 1);
        handOff.Pass(burst, true);
        if (b == kBursts / 2) {  // a report among them
            net::ReceivedMessage report = From(2);
            report.kind = net::ReceivedMessage::Kind::Lost;
            handOff.PassOne(std::move(report));
        }
    }
    handOff.BeginStop(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    for (int i = 0; i < kEach; ++i) burst.AddDatagram(From(1), "y", 1);
    handOff.Pass(burst, true);  // after the stop: never waits
    const std::uint64_t counted = handOff.Finish();
    std::lock_guard lock(mutex);
    const std::size_t reports =
        std::count_if(seen.begin(), seen.end(), [](const Delivered& d) { return d.bytes.empty(); });
    EXPECT_EQ(reports, 1u);
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(seen.size() - reports + counted, std::size_t(kBursts + 1) * kEach);
}

}  // namespace
