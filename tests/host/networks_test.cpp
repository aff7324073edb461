/*
 * Checks how text from settings becomes IP networks and a listen address. ParseNetworks turns one
 * string into a vector of IpNetwork, which the tests probe with contains() and toString();
 * ParseListenAddress yields an optional address. Both report bad input as a failed Result whose
 * message quotes the offending text, and the tests compare those messages word for word.
 */
#include "host/networks.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace zldr;

namespace {

// A failed parse is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then goes on with a default IpAddress.
IpAddress address(const char* text) {
    Result<IpAddress> a = IpAddress::parse(text);
    EXPECT_TRUE(a.isOk()) << text;
    return a.valueOr(IpAddress());
}

}  // namespace

TEST(Networks, ListsOfNetworksAndWhatTheyHold) {
    struct Case {
        const char* text;
        const char* inside;
        const char* outside;
    };
    // The addresses sit close to the edges where they can: /12 keeps the top four bits of the
    // second byte, so 172.16 to 172.31 match and 172.32 does not.
    const Case cases[] = {
        {"10.0.0.0/8", "10.255.1.2", "11.0.0.1"},
        {"192.168.1.0/24", "192.168.1.200", "192.168.2.1"},
        {"192.168.1.77/24", "192.168.1.3", "192.168.0.3"},  // bits past the prefix do not count
        {"172.16.0.0/12", "172.31.255.255", "172.32.0.0"},
        {"10.1.2.3", "10.1.2.3", "10.1.2.4"},             // a bare address is its own /32
        {"0.0.0.0/0", "203.0.113.9", "::1"},               // every IPv4 address, no IPv6 one
        {"2001:db8::/32", "2001:db8:ffff::1", "2001:db9::1"},
        {"10.0.0.0/8", "::ffff:10.9.8.7", "::ffff:11.0.0.1"},  // IPv4 in its IPv6-mapped form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<std::vector<IpNetwork>> n = ParseNetworks(c.text);
        ASSERT_TRUE(n.isOk()) << n.message().toStdString();
        // Must stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(n->size(), 1u);
        EXPECT_TRUE(n->front().contains(address(c.inside)));
        EXPECT_FALSE(n->front().contains(address(c.outside)));
    }

    // Comma, semicolon, tab and blanks all separate entries, also in combination, and blanks at
    // either end add no empty entry.
    const auto several = ParseNetworks(" 10.0.0.0/8, 192.168.1.0/24;127.0.0.1\t::1 ");
    ASSERT_TRUE(several.isOk());
    QStringList texts;
    for (const IpNetwork& n : *several) texts << n.toString();
    EXPECT_EQ(texts, QStringList({"10.0.0.0/8", "192.168.1.0/24", "127.0.0.1/32", "::1/128"}));
    EXPECT_TRUE(ParseNetworks("  ")->empty());
}

TEST(Networks, BadValuesAreRefusedWithTheirText) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"10.0.0.0/33", "'10.0.0.0/33': the prefix length must be 0 to 32"},
        {"10.0.0.0/-1", "'10.0.0.0/-1': the prefix length must be 0 to 32"},
        {"10.0.0.0/", "'10.0.0.0/': the prefix length must be 0 to 32"},
        {"2001:db8::/129", "'2001:db8::/129': the prefix length must be 0 to 128"},
        {"10.0.0.0/8, shop.local", "'shop.local' is not a network (address/prefix, e.g. 192.168.1.0/24)"},
        {"10.0.0.256/24", "'10.0.0.256/24' is not a network (address/prefix, e.g. 192.168.1.0/24)"},
        {"10.0.0/8", "'10.0.0/8' is not a network (address/prefix, e.g. 192.168.1.0/24)"},
    };
    for (const Case& c : cases) {
        const auto n = ParseNetworks(c.text);
        ASSERT_FALSE(n.isOk()) << c.text;
        EXPECT_EQ(n.message().toStdString(), c.message);
    }
}

TEST(Networks, ListenAddress) {
    EXPECT_FALSE(ParseListenAddress("").value().has_value());  // all addresses
    EXPECT_EQ(ParseListenAddress(" 127.0.0.1 ").value()->toString(), "127.0.0.1");
    EXPECT_EQ(ParseListenAddress("::1").value()->toString(), "::1");
    // A name, a port, a prefix or a missing byte makes the text something other than one plain
    // address.
    for (const char* bad : {"localhost", "127.0.0.1:6001", "0.0.0.0/0", "1.2.3"}) {
        const auto a = ParseListenAddress(bad);
        ASSERT_FALSE(a.isOk()) << bad;
        EXPECT_EQ(a.message(), QStringLiteral("'%1' is not an IP address").arg(bad));
    }
}
