// Empty datagrams are said per sender and second: the first at once, the rest as one count.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/EmptyDatagrams.h"

namespace {

using net::EmptyDatagrams;
using net::ReceivedMessage;
using namespace std::chrono_literals;

sockaddr_storage From(const char* host, std::uint16_t port) {
    sockaddr_storage storage{};
    auto& in = reinterpret_cast<sockaddr_in&>(storage);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &in.sin_addr);
    return storage;
}

// What the tally said, as kind and count.
struct Said {
    ReceivedMessage::Kind kind;
    std::uint64_t count;
    std::u16string peer;
    bool operator==(const Said&) const = default;
};

std::vector<Said> Of(const std::vector<ReceivedMessage>& out) {
    std::vector<Said> said;
    for (const ReceivedMessage& m : out) said.push_back({m.kind, m.lost, m.peer});
    return said;
}

constexpr auto kEmpty = ReceivedMessage::Kind::Empty;
constexpr auto kMore = ReceivedMessage::Kind::EmptyMore;
const EmptyDatagrams::Clock::time_point kStart{std::chrono::seconds(1000)};

TEST(EmptyDatagrams, FirstAtOnceTheRestOfItsSecondAsOneCount) {
    EmptyDatagrams tally;
    std::vector<ReceivedMessage> out;
    for (int i = 0; i < 500; ++i)
        tally.Saw(From("127.0.0.3", 4000 + i), u"127.0.0.3", 5000, kStart + i * 1ms, out);
    EXPECT_EQ(Of(out), (std::vector<Said>{{kEmpty, 1, u"127.0.0.3"}}));
    EXPECT_EQ(out[0].localPort, 5000);
    // Not yet a second since the first: nothing more is due.
    tally.TakeDue(kStart + 999ms, 5000, false, out);
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(tally.MsUntilDue(kStart + 999ms, 1000), 2);
    tally.TakeDue(kStart + 1s, 5000, false, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Of(out)[1], (Said{kMore, 499, u"127.0.0.3"}));
    // The count names the last sender's port.
    EXPECT_EQ(net::Address(out[1].from, sizeof(sockaddr_in)).Port(), 4499);
    EXPECT_TRUE(tally.Empty());
    // The next second starts afresh, with a line at once.
    tally.Saw(From("127.0.0.3", 4000), u"127.0.0.3", 5000, kStart + 2s, out);
    EXPECT_EQ(Of(out).back(), (Said{kEmpty, 1, u"127.0.0.3"}));
}

TEST(EmptyDatagrams, EachSenderIsCountedApart) {
    EmptyDatagrams tally;
    std::vector<ReceivedMessage> out;
    tally.Saw(From("127.0.0.3", 1), u"127.0.0.3", 5000, kStart, out);
    tally.Saw(From("127.0.0.4", 1), u"127.0.0.4", 5000, kStart + 10ms, out);
    tally.Saw(From("127.0.0.3", 2), u"127.0.0.3", 5000, kStart + 20ms, out);
    tally.Saw(From("127.0.0.3", 3), u"127.0.0.3", 5000, kStart + 30ms, out);
    // The first sender's second has ended, the other's not.
    tally.TakeDue(kStart + 1005ms, 5000, false, out);
    EXPECT_EQ(Of(out),
              (std::vector<Said>{
                  {kEmpty, 1, u"127.0.0.3"}, {kEmpty, 1, u"127.0.0.4"}, {kMore, 2, u"127.0.0.3"}}));
    // A sender with nothing more says nothing more.
    tally.TakeDue(kStart + 2s, 5000, false, out);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_TRUE(tally.Empty());
}

TEST(EmptyDatagrams, AStopSaysWhatIsCountedWhateverTheTime) {
    EmptyDatagrams tally;
    std::vector<ReceivedMessage> out;
    tally.Saw(From("127.0.0.3", 1), u"127.0.0.3", 5000, kStart, out);
    tally.Saw(From("127.0.0.3", 1), u"127.0.0.3", 5000, kStart, out);
    tally.TakeDue(kStart, 5000, true, out);
    EXPECT_EQ(Of(out), (std::vector<Said>{{kEmpty, 1, u"127.0.0.3"}, {kMore, 1, u"127.0.0.3"}}));
}

// Forged sources cannot grow the table: past its bound the counts so far are
// said and the table starts again, so no datagram goes uncounted.
TEST(EmptyDatagrams, ManySendersKeepTheTableBoundedAndLoseNoCount) {
    EmptyDatagrams tally;
    std::vector<ReceivedMessage> out;
    const std::size_t senders = EmptyDatagrams::kMaxSenders + 1;
    for (std::size_t round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < senders; ++i) {
            const std::string host =
                "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
            tally.Saw(From(host.c_str(), 1), std::u16string(host.begin(), host.end()), 5000, kStart,
                      out);
        }
    tally.TakeDue(kStart, 5000, true, out);
    std::uint64_t total = 0;
    for (const ReceivedMessage& m : out) total += m.lost;
    EXPECT_EQ(total, 2 * senders);
}

}  // namespace
