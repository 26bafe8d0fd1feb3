#include "net/DirectDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/Listeners.h"
#include "tests/net/StressSupport.h"

namespace {

using namespace stress;

std::string Text(const net::ReceivedMessage& m) {
    if (m.kind == net::ReceivedMessage::Kind::Udp) return m.datagram;
    return m.datagram.substr(0, m.textLength);
}

// The command line's way of receiving: the listener threads run the handler
// themselves. The handler logs each message in three steps, as the log does.
class DirectDeliveryTest : public ::testing::Test {
  protected:
    Watchdog watchdog;  // first, so the baseline counts include its thread
    std::size_t fdsBefore = OpenDescriptors();
    std::size_t threadsBefore = Threads();
    net::DirectDelivery delivery;
    net::UdpListener udp{delivery};
    net::TcpListener tcp{delivery};
    std::vector<std::string> log;  // written by handlers only; read after Stop
    std::atomic<std::size_t> logged{0};

    void SetUp() override {
        delivery.SetHandler([this](const net::ReceivedMessage& m) {
            const std::string text = Text(m);
            if (text == "bad") throw std::runtime_error("handler failed");
            // Yields between the steps give another thread every chance to cut
            // in. On one message in 64 only: on a busy CPU each yield gives away
            // a whole time slice, and a lock that did not hold would show anyway.
            const bool yield = logged % 64 == 0;
            log.push_back("1 " + text);
            if (yield) std::this_thread::yield();
            log.push_back("2 " + text);
            if (yield) std::this_thread::yield();
            log.push_back("3 " + text);
            ++logged;
        });
        udp.Start();
        tcp.Start();
    }

    void TearDown() override {
        udp.Stop();
        tcp.Stop();
        EXPECT_EQ(OpenDescriptors(), fdsBefore);
        EXPECT_TRUE(ThreadsBackTo(threadsBefore)) << Threads() << " threads";
    }

    std::uint16_t TcpPort() { return tcp.BoundPorts().at(0); }
    std::uint16_t UdpPort() { return udp.BoundPorts().at(0); }

    bool LoggedAtLeast(std::size_t n) {
        const auto deadline = Clock::now() + 20s;
        while (logged < n) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    void SendDatagram(const Sock& s, const std::string& bytes) {
        sockaddr_storage to;
        const socklen_t length = Loopback(AF_INET, UdpPort(), to);
        ASSERT_EQ(sendto(s.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                         length),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The texts of the log, one per message, after checking that the three
    // steps of each message stand together.
    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        EXPECT_EQ(log.size() % 3, 0u);
        for (std::size_t i = 0; i + 2 < log.size(); i += 3) {
            const std::string text = log[i].substr(2);
            EXPECT_EQ(log[i], "1 " + text) << "at " << i;
            EXPECT_EQ(log[i + 1], "2 " + text) << "at " << i;
            EXPECT_EQ(log[i + 2], "3 " + text) << "at " << i;
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_F(DirectDeliveryTest, StepsStayTogetherAndEachSenderKeepsItsOrder) {
    constexpr int kConnections = 6;
    constexpr int kLines = 300;
    constexpr int kDatagrams = 100;
    {
        std::vector<std::jthread> senders;
        for (int c = 0; c < kConnections; ++c) {
            senders.emplace_back([this, c] {
                Sock s = Connect(TcpPort());
                for (int i = 0; i < kLines; ++i) {
                    SendAll(s, "t" + std::to_string(c) + " " + std::to_string(i) + "\n");
                }
            });
        }
        senders.emplace_back([this] {
            Sock s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            for (int i = 0; i < kDatagrams; ++i) SendDatagram(s, "u " + std::to_string(i));
        });
    }
    ASSERT_TRUE(LoggedAtLeast(kConnections * kLines + kDatagrams));
    udp.Stop();
    tcp.Stop();

    std::map<std::string, int> next;  // per sender: the number expected next
    const std::vector<std::string> texts = Messages();
    ASSERT_EQ(texts.size(), std::size_t(kConnections * kLines + kDatagrams));
    for (const std::string& text : texts) {
        const auto space = text.find(' ');
        const std::string sender = text.substr(0, space);
        EXPECT_EQ(std::stoi(text.substr(space + 1)), next[sender]++) << sender;
    }
}

TEST_F(DirectDeliveryTest, StopWithConnectionsOpenEndsThemAndDeliversNothingAfter) {
    std::vector<Sock> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(Connect(TcpPort()));
    std::atomic<bool> quit{false};
    std::jthread talker([&] {
        Sock s = Connect(TcpPort());
        for (int i = 0; !quit && SendAll(s, "line " + std::to_string(i) + "\n"); ++i) {
        }
    });
    std::jthread flooder([&] {
        Sock s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_storage to;
        const socklen_t length = Loopback(AF_INET, UdpPort(), to);
        while (!quit) sendto(s.get(), "d", 1, 0, reinterpret_cast<sockaddr*>(&to), length);
    });
    ASSERT_TRUE(LoggedAtLeast(200));
    const auto settled = Clock::now() + 10s;
    while (tcp.OpenConnections() < 6 && Clock::now() < settled) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(tcp.OpenConnections(), 6u);

    udp.Stop();
    tcp.Stop();
    const std::size_t atStop = logged;
    EXPECT_FALSE(udp.Active());
    EXPECT_FALSE(tcp.Active());
    EXPECT_EQ(tcp.OpenConnections(), 0u);
    for (const Sock& s : idle) EXPECT_TRUE(PeerClosesWithin(s, 5000));
    quit = true;
    talker.join();
    flooder.join();
    EXPECT_EQ(logged, atStop);
    Messages();
}

TEST_F(DirectDeliveryTest, ThrowingHandlerLosesOnlyItsOwnMessage) {
    Sock udpPeer(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    Sock first = Connect(TcpPort());
    ASSERT_TRUE(SendAll(first, "a\nbad\nb\n"));
    SendDatagram(udpPeer, "bad");
    SendDatagram(udpPeer, "u");
    ASSERT_TRUE(LoggedAtLeast(3));
    // Nothing is left holding the lock: another connection still gets through.
    Sock second = Connect(TcpPort());
    ASSERT_TRUE(SendAll(second, "c\n"));
    ASSERT_TRUE(LoggedAtLeast(4));
    EXPECT_EQ(tcp.OpenConnections(), 2u);

    udp.Stop();
    tcp.Stop();
    std::vector<std::string> texts = Messages();
    ASSERT_EQ(texts.size(), 4u);
    // The connection's own lines keep their order around the lost one.
    std::erase(texts, "u");
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
