// The hand-off between a socket's reader and the log: order, bytes, senders, and who hands on.
#include "net/HandOff.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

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

}  // namespace
