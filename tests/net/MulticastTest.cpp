// Group addresses as typed, and what the interfaces' look says of a name.
#include <gtest/gtest.h>

#include <string>

#include "net/Multicast.h"
#include "tests/net/RowName.h"

namespace {

struct GroupCase {
    const char* name;
    std::u16string text;
    // A refused row must hold nullptr, not "", since the test compares against nullptr to tell
    // refusal from a parsed group.
    const char* parsed;  // the group as Address::Text gives it; nullptr: refused
};

const GroupCase kGroupCases[] = {
    {"Ipv4Group", u"239.1.2.3", "239.1.2.3"},
    {"LowestIpv4Group", u"224.0.0.0", "224.0.0.0"},
    {"HighestIpv4Group", u"239.255.255.255", "239.255.255.255"},
    {"JustBelowTheGroups", u"223.255.255.255", nullptr},
    {"JustAboveTheGroups", u"240.0.0.0", nullptr},
    {"Ipv4Unicast", u"10.200.0.2", nullptr},
    {"Ipv6Group", u"ff15::4242", "ff15::4242"},
    {"Ipv6GroupBracketed", u"[ff02::1]", "ff02::1"},
    {"Ipv6GroupLongForm", u"FF15:0:0:0:0:0:0:4242", "ff15::4242"},
    {"Ipv6Unicast", u"fd00::1", nullptr},
    {"HostName", u"all-systems.mcast.net", nullptr},
    {"Empty", u"", nullptr},
    {"Blanks", u" 239.1.2.3", nullptr},
    {"LoneBrackets", u"[]", nullptr},
    {"WithPort", u"239.1.2.3:5000", nullptr},
    {"BeyondAscii", u"239.1.2.\u0663", nullptr},
};

class GroupText : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupText, OnlyAGroupLiteralIsTaken) {
    const GroupCase& c = GetParam();
    const std::optional<net::Address> group = net::ParseGroup(c.text);
    // Ends the row on a mismatch, so a group wrongly taken never reaches the Text comparison below
    // with a null parsed.
    ASSERT_EQ(group.has_value(), c.parsed != nullptr);
    if (!group) return;
    // Compares the normalised form: FF15:0:0:0:0:0:0:4242 must come back as ff15::4242.
    EXPECT_EQ(group->Text(), c.parsed);
    EXPECT_TRUE(net::IsMulticast(*group));
    EXPECT_EQ(group->Port(), 0);
}

// Rows need names that stay distinct after RowName, as gtest refuses duplicates.
INSTANTIATE_TEST_SUITE_P(Multicast, GroupText, ::testing::ValuesIn(kGroupCases), probe::ByName());

// A name that cannot be an interface's is none, without asking the system wrongly.
TEST(Multicast, InterfaceStateOfNamesThatCannotBe) {
    // Empty, 36 characters where Linux allows 15, and a name that fits but should match no
    // interface.
    for (const char* name : {"", "a-name-far-too-long-for-an-interface", "no-such-if0"}) {
        const net::InterfaceState state = net::InterfaceStateOf(name);
        EXPECT_EQ(state.index, 0u) << name;
        EXPECT_FALSE(state.up) << name;
    }
    // A new network namespace starts with lo down, so only its index is checked.
    const net::InterfaceState lo = net::InterfaceStateOf("lo");
    EXPECT_NE(lo.index, 0u);
}

}  // namespace
