/*
 * Checks how host text becomes an IPv4 address. A table of accepted and rejected dotted quads runs
 * through the parser, then ResolveHost is driven with a fake resolver that records the names it
 * gets. That record shows which texts were settled without a lookup and in what form the others
 * were passed on. The last test calls the system resolver directly, with a name it must refuse.
 */
#include "net/Host.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RowName.h"
#include "net/Error.h"

namespace {

using namespace std::string_literals;

// The zeroed buffer makes a failed conversion come back as an empty string, which matches no
// expected address.
std::string Dotted(in_addr address) {
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

// An expected value of nullopt means that the parser must reject the text.
struct QuadCase {
    const char* name;
    std::u16string text;
    std::optional<std::string> expected;
};

// Parts may carry a sign or a hex prefix ($, 0x or x), so $C0 gives 192, while a leading zero does
// not mean octal: 010 gives 10. The NUL row needs its s suffix, as a plain literal would end at
// the NUL and pass as 1.2.3.4.
const QuadCase kQuadCases[] = {
    {"loopback", u"127.0.0.1", "127.0.0.1"},
    {"broadcast", u"255.255.255.255", "255.255.255.255"},
    {"any", u"0.0.0.0", "0.0.0.0"},
    {"blanks around parts", u" 10 . 1 .2. 3 ", "10.1.2.3"},
    {"hex and signs", u"$C0.0xA8.x1.+7", "192.168.1.7"},
    {"leading zeros and minus zero", u"010.001.0.-0", "10.1.0.0"},
    {"part over 255", u"256.0.0.1", std::nullopt},
    {"negative part", u"1.2.3.-1", std::nullopt},
    {"three parts", u"1.2.3", std::nullopt},
    {"trailing dot", u"1.2.3.4.", std::nullopt},
    {"five parts", u"1.2.3.4.5", std::nullopt},
    {"empty part", u"1..3.4", std::nullopt},
    {"leading dot", u".1.2.3", std::nullopt},
    {"letter after", u"1.2.3.4x", std::nullopt},
    {"tab in a part", u"1.2.3.\t4", std::nullopt},
    {"NUL after", u"1.2.3.4\0"s, std::nullopt},
    {"name", u"example.com", std::nullopt},
    {"empty", u"", std::nullopt},
    {"full-width digit", u"\uFF11.2.3.4", std::nullopt},
};

class DottedQuad : public ::testing::TestWithParam<QuadCase> {};

TEST_P(DottedQuad, FourPartsByTheIntegerRules) {
    const QuadCase& row = GetParam();
    const auto got = net::ParseDottedQuad(row.text);
    // Must be an ASSERT: the dereference of row.expected below relies on both sides agreeing.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
        EXPECT_EQ(Dotted(*got), *row.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(ParseDottedQuad, DottedQuad, ::testing::ValuesIn(kQuadCases),
                         probe::ByName());

// Records every name it is asked for; answers from a fixed list or "not found".
struct FakeResolver {
    std::vector<std::string> asked;
    // The returned function holds a pointer to this object, so the fake must outlive it. Names are
    // recorded before the answer, so failed lookups are listed too.
    net::Resolver AsResolver() {
        return [this](const std::string& name) {
            asked.push_back(name);
            if (name == "device.lan") {
                in_addr a{};
                inet_pton(AF_INET, "192.0.2.7", &a);
                return a;
            }
            throw net::SocketError(net::kWsaHostNotFound);
        };
    }
};

TEST(ResolveHost, LiteralsNeverReachTheResolver) {
    FakeResolver fake;
    const auto resolver = fake.AsResolver();
    for (auto text : {u"localhost", u"LocalHost", u"LOCALHOST"}) {
        EXPECT_EQ(Dotted(net::ResolveHost(text, resolver)), "127.0.0.1");
        EXPECT_TRUE(net::IsLiteralHost(text));
    }
    EXPECT_EQ(Dotted(net::ResolveHost(u"255.255.255.255", resolver)), "255.255.255.255");
    EXPECT_TRUE(fake.asked.empty());
}

TEST(ResolveHost, OtherTextGoesToTheResolverUnchanged) {
    FakeResolver fake;
    const auto resolver = fake.AsResolver();
    EXPECT_EQ(Dotted(net::ResolveHost(u"device.lan", resolver)), "192.0.2.7");
    // Blanks are not trimmed around localhost, and even an empty text is looked up.
    for (auto text : {u" localhost", u"localhost ", u"  ", u"", u"1.2.3.4.", u"m\u00FCller"}) {
        EXPECT_FALSE(net::IsLiteralHost(text));
        try {
            net::ResolveHost(text, resolver);
            ADD_FAILURE() << "resolved";
        } catch (const net::SocketError& e) {
            EXPECT_EQ(e.message(), u"Socket-Fehler # 11001Host nicht gefunden.\r\n");
        }
    }
    // The list starts with the successful lookup above, and ü arrives as its two UTF-8 bytes.
    const std::vector<std::string> expected = {"device.lan", " localhost", "localhost ",   "  ",
                                               "",           "1.2.3.4.",   "m\xC3\xBCller"};
    EXPECT_EQ(fake.asked, expected);
}

TEST(SystemResolve, NameWithNulIsNotFoundInsteadOfCutShort) {
    // Rejected before any lookup happens.
    EXPECT_THROW(net::SystemResolve("localhost\0.example"s), net::SocketError);
}

}  // namespace
