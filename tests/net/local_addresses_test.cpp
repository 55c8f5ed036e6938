/*
 * Tests GetLocalAddresses, which turns IPv4 address rows into dotted address and mask texts in the
 * order the source gives them. The fixture replaces the row source through
 * SetAddressSourceForTesting, and TearDown passes an empty function to put the real source back.
 * The source can return rows or fail. The table is limited both by the caller's count and by the
 * space the call sets aside for rows. The last test queries the real platform inside a network
 * namespace of its own.
 */
#include "net/local_addresses.h"

#include "platform/net/ip_helper.h"
#include "tests/net/netns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// inet_pton stores the address in network byte order, so the text written here is the text
// expected back.
kv::MIB_IPADDRROW AddrRow(const char* addr, const char* mask) {
    kv::MIB_IPADDRROW row{};
    ::inet_pton(AF_INET, addr, &row.dwAddr);
    ::inet_pton(AF_INET, mask, &row.dwMask);
    return row;
}

class FixtureAddresses : public ::testing::Test {
protected:
    void Use(std::vector<kv::MIB_IPADDRROW> rows) {
        // The lambda holds its own copy of rows, and returning true reports a successful query.
        kv::SetAddressSourceForTesting([rows](std::vector<kv::MIB_IPADDRROW>& out) {
            out = rows;
            return true;
        });
    }
    // Restoring the real source keeps this stub from reaching later tests.
    void TearDown() override { kv::SetAddressSourceForTesting({}); }
};

TEST_F(FixtureAddresses, TextsInPlatformOrder) {
    // Loopback and host-mask rows are kept, and the order is not sorted.
    Use({AddrRow("192.168.7.20", "255.255.255.0"), AddrRow("127.0.0.1", "255.0.0.0"),
         AddrRow("10.0.0.1", "255.255.255.255")});
    LocalAddress table[4]{};
    ASSERT_EQ(GetLocalAddresses(table, 4), 3);
    EXPECT_STREQ(table[0].szAddr, "192.168.7.20");
    EXPECT_STREQ(table[0].szMask, "255.255.255.0");
    EXPECT_STREQ(table[1].szAddr, "127.0.0.1");
    EXPECT_STREQ(table[2].szAddr, "10.0.0.1");
    EXPECT_STREQ(table[2].szMask, "255.255.255.255");
}

TEST_F(FixtureAddresses, CountLimitsAndBufferOverflow) {
    std::vector<kv::MIB_IPADDRROW> rows;
    for (int i = 0; i < 117; ++i)
        rows.push_back(
            AddrRow(("10.0." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1)).c_str(),
                    "255.0.0.0"));
    // 116 rows fit in 100 x 28 bytes: only the first 100 are taken.
    Use({rows.begin(), rows.begin() + 116});
    // One slot beyond kMaxLocalAddresses shows whether anything is written past the given count.
    std::vector<LocalAddress> table(kMaxLocalAddresses + 1);
    std::strcpy(table[100].szAddr, "untouched");
    ASSERT_EQ(GetLocalAddresses(table.data(), kMaxLocalAddresses), 100);
    EXPECT_STREQ(table[99].szAddr, "10.0.0.100");
    EXPECT_STREQ(table[100].szAddr, "untouched");
    // 117 rows need more than the buffer holds: the call fails and gives 0.
    Use(rows);
    EXPECT_EQ(GetLocalAddresses(table.data(), kMaxLocalAddresses), 0);
}

TEST_F(FixtureAddresses, FailedQueryOrNoRoomGivesZero) {
    // A source that reports failure gives 0 entries.
    kv::SetAddressSourceForTesting([](std::vector<kv::MIB_IPADDRROW>&) { return false; });
    LocalAddress table[2]{};
    EXPECT_EQ(GetLocalAddresses(table, 2), 0);
    Use({AddrRow("10.0.0.1", "255.0.0.0")});
    // A count of 0 or a null table also gives 0, even when rows exist.
    EXPECT_EQ(GetLocalAddresses(table, 0), 0);
    EXPECT_EQ(GetLocalAddresses(nullptr, 2), 0);
}

// The namespace starts with only an active loopback. A veth pair is added with an address on kvt0
// only, so exactly two rows come back, loopback first.
TEST(LocalAddresses, RealAddressesOfOwnNamespace) {
    kvtest::ScopedNetns ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    ASSERT_EQ(
        kvtest::RunProgram({"ip", "link", "add", "kvt0", "type", "veth", "peer", "name", "kvt1"}),
        0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "addr", "add", "10.77.1.2/24", "dev", "kvt0"}), 0);
    LocalAddress table[kMaxLocalAddresses]{};
    const int n = GetLocalAddresses(table, kMaxLocalAddresses);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(table[0].szAddr, "127.0.0.1");
    EXPECT_STREQ(table[0].szMask, "255.0.0.0");
    EXPECT_STREQ(table[1].szAddr, "10.77.1.2");
    EXPECT_STREQ(table[1].szMask, "255.255.255.0");
}

} // namespace
