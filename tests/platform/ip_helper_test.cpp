/*
 * Exercises the interface and address table functions that follow the platform's IP helper calls.
 * They run first on fixed rows injected through the testing hooks, then on a network namespace the
 * test builds with the ip tool. Each table call answers a null or too small buffer with
 * ERROR_INSUFFICIENT_BUFFER and the needed size, and with enough room fills the table, sorted when
 * asked. Buffer marks every byte past the given size so a write beyond it shows, and the fixture
 * restores the real sources and availability after each test.
 */
#include "platform/net/ip_helper.h"

#include "tests/net/netns.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kv;

// dwInOctets is 100 times the index so a row can be recognised after sorting: index 5 carries 500.
MIB_IFROW FixtureRow(DWORD index, DWORD type = IF_TYPE_ETHERNET_CSMACD) {
    MIB_IFROW row{};
    row.dwIndex = index;
    row.dwType = type;
    row.dwInOctets = index * 100;
    return row;
}

std::string Descr(const MIB_IFROW& row) {
    return reinterpret_cast<const char*>(row.bDescr);
}

// A byte buffer with a marked tail, to see that a call writes only within
// the size it was given.
struct Buffer {
    // Reserves 64 spare bytes beyond the asked size, in whole DWORDs so the table casts stay
    // aligned, all set to 0xA5: 2584 bytes give (2584 + 64) / 4 + 1 = 663 words.
    explicit Buffer(std::size_t bytes) : words((bytes + 64) / 4 + 1, 0xA5A5A5A5u), size(bytes) {}
    MIB_IFTABLE* ifTable() { return reinterpret_cast<MIB_IFTABLE*>(words.data()); }
    MIB_IPADDRTABLE* addrTable() { return reinterpret_cast<MIB_IPADDRTABLE*>(words.data()); }
    // Scans every byte from the offset to the end of the storage, slack included; UntouchedFrom(0)
    // means nothing was written at all.
    bool UntouchedFrom(std::size_t byte) const {
        const auto* p = reinterpret_cast<const unsigned char*>(words.data());
        for (std::size_t i = byte; i < words.size() * 4; ++i)
            if (p[i] != 0xA5)
                return false;
        return true;
    }
    std::vector<DWORD> words;
    std::size_t size;
};

class FixtureInterfaces : public ::testing::Test {
protected:
    // The lambda holds its own copy of the rows, so every call to the source hands out the same
    // list.
    void Use(std::vector<MIB_IFROW> rows) {
        SetInterfaceSourceForTesting([rows](std::vector<MIB_IFROW>& out) {
            out = rows;
            return true;
        });
    }
    // Clearing both hooks and making the library available again keeps one test's sources from
    // reaching the next.
    void TearDown() override {
        SetInterfaceSourceForTesting({});
        SetAddressSourceForTesting({});
        SetIpHelperAvailableForTesting(true);
    }
};

TEST_F(FixtureInterfaces, SizeQueryThenFillWithinTheGivenSize) {
    Use({FixtureRow(5), FixtureRow(1), FixtureRow(3)});
    // Four bytes for the entry count plus one 860-byte row per interface: three rows need 2584
    // bytes.
    const DWORD needed = 4 + 860 * 3;
    DWORD size = 0;
    EXPECT_EQ(GetIfTable(nullptr, &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, needed);

    // One byte short still gets the needed size back, and nothing is written into the buffer.
    Buffer small(needed - 1);
    size = needed - 1;
    EXPECT_EQ(GetIfTable(small.ifTable(), &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, needed);
    EXPECT_TRUE(small.UntouchedFrom(0));

    Buffer exact(needed);
    size = needed;
    ASSERT_EQ(GetIfTable(exact.ifTable(), &size, TRUE), NO_ERROR);
    EXPECT_EQ(size, needed);
    // With exactly enough room the rows come back sorted by index, and nothing past the table is
    // touched.
    EXPECT_TRUE(exact.UntouchedFrom(needed));
    const MIB_IFTABLE* t = exact.ifTable();
    ASSERT_EQ(t->dwNumEntries, 3u);
    EXPECT_EQ(t->table[0].dwIndex, 1u);
    EXPECT_EQ(t->table[1].dwIndex, 3u);
    EXPECT_EQ(t->table[2].dwIndex, 5u);
    EXPECT_EQ(t->table[2].dwInOctets, 500u);

    // Without sorting, rows keep the order the source gave them.
    ASSERT_EQ(GetIfTable(exact.ifTable(), &size, FALSE), NO_ERROR);
    EXPECT_EQ(t->table[0].dwIndex, 5u); // platform order
    // A null size pointer is rejected.
    EXPECT_EQ(GetIfTable(exact.ifTable(), nullptr, TRUE), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(FixtureInterfaces, NoInterfacesAndFailedQuery) {
    Use({});
    DWORD size = 0;
    // With no interfaces the size query answers ERROR_NO_DATA rather than a size, yet a buffer of
    // 4 + 860 bytes is still filled with an empty table.
    EXPECT_EQ(GetIfTable(nullptr, &size, TRUE), DWORD(ERROR_NO_DATA));
    Buffer buf(864);
    size = 864;
    ASSERT_EQ(GetIfTable(buf.ifTable(), &size, TRUE), NO_ERROR);
    EXPECT_EQ(buf.ifTable()->dwNumEntries, 0u);

    // A failing source gives ERROR_NOT_SUPPORTED and leaves the caller's buffer as it was.
    SetInterfaceSourceForTesting([](std::vector<MIB_IFROW>&) { return false; });
    Buffer untouched(864);
    EXPECT_EQ(GetIfTable(untouched.ifTable(), &size, TRUE), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(untouched.UntouchedFrom(0)); // the previous rows would stay
}

TEST_F(FixtureInterfaces, NumberOfInterfacesLeavesLoopbackOut) {
    Use({FixtureRow(1, IF_TYPE_SOFTWARE_LOOPBACK), FixtureRow(2),
         FixtureRow(3, IF_TYPE_IEEE80211)});
    // Loopback rows are not counted but a wireless row is, so three rows give 2.
    DWORD count = 0;
    ASSERT_EQ(GetNumberOfInterfaces(&count), NO_ERROR);
    EXPECT_EQ(count, 2u);
}

TEST_F(FixtureInterfaces, RunTimeBindingCanFail) {
    // Library names match regardless of case and give the same handle; an unknown library gives
    // null.
    HMODULE lib = LoadLibraryA("Iphlpapi.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(LoadLibraryA("IPHLPAPI.DLL"), lib);
    EXPECT_EQ(LoadLibraryA("missing.dll"), nullptr);
    auto getIfTable = reinterpret_cast<PFN_GetIfTable>(GetProcAddress(lib, "GetIfTable"));
    auto getNumber =
        reinterpret_cast<PFN_GetNumberOfInterfaces>(GetProcAddress(lib, "GetNumberOfInterfaces"));
    ASSERT_NE(getIfTable, nullptr);
    ASSERT_NE(getNumber, nullptr);
    EXPECT_EQ(GetProcAddress(lib, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, reinterpret_cast<const char*>(1)), nullptr); // an ordinal
    EXPECT_EQ(GetProcAddress(nullptr, "GetIfTable"), nullptr);

    Use({FixtureRow(7)});
    DWORD size = 0;
    // The bound entry point reads the injected rows like a direct call: one row needs 864 bytes.
    EXPECT_EQ(getIfTable(nullptr, &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 864u);

    // Once the helper is marked unavailable, both loading and lookups through an already loaded
    // handle fail.
    SetIpHelperAvailableForTesting(false);
    EXPECT_EQ(LoadLibraryA("Iphlpapi.dll"), nullptr);
    EXPECT_EQ(GetProcAddress(lib, "GetIfTable"), nullptr);
}

MIB_IPADDRROW AddrRow(const char* addr, DWORD index) {
    MIB_IPADDRROW row{};
    ::inet_pton(AF_INET, addr, &row.dwAddr);
    row.dwIndex = index;
    return row;
}

TEST_F(FixtureInterfaces, AddressTableSortsByAddressValue) {
    // Byte order would put 10.0.0.2 before 9.0.0.1 when compared as stored.
    const std::vector<MIB_IPADDRROW> rows = {AddrRow("10.0.0.2", 1), AddrRow("9.0.0.1", 2),
                                             AddrRow("10.0.0.1", 3)};
    SetAddressSourceForTesting([rows](std::vector<MIB_IPADDRROW>& out) {
        out = rows;
        return true;
    });
    DWORD size = 0;
    EXPECT_EQ(GetIpAddrTable(nullptr, &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Each address row takes 24 bytes after the 4-byte count.
    EXPECT_EQ(size, 4u + 24 * 3);
    Buffer buf(size);
    ASSERT_EQ(GetIpAddrTable(buf.addrTable(), &size, TRUE), NO_ERROR);
    EXPECT_TRUE(buf.UntouchedFrom(size));
    EXPECT_EQ(buf.addrTable()->table[0].dwIndex, 2u);
    EXPECT_EQ(buf.addrTable()->table[1].dwIndex, 3u);
    EXPECT_EQ(buf.addrTable()->table[2].dwIndex, 1u);
    // Unsorted, the source order returns, with index 1 first.
    ASSERT_EQ(GetIpAddrTable(buf.addrTable(), &size, FALSE), NO_ERROR);
    EXPECT_EQ(buf.addrTable()->table[0].dwIndex, 1u);
}

// The real tables of a network namespace that the test makes itself.
TEST(IpHelperLive, RowsOfOwnNamespace) {
    // The test is skipped, with the reason given, when a private namespace cannot be made.
    kvtest::ScopedNetns ns;
    if (!ns.ready())
        GTEST_SKIP() << ns.why();
    ASSERT_EQ(
        kvtest::RunProgram({"ip", "link", "add", "kvi0", "type", "veth", "peer", "name", "kvi1"}),
        0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "link", "set", "kvi0", "mtu", "9000"}), 0);
    ASSERT_EQ(kvtest::RunProgram({"ip", "addr", "add", "10.55.0.1/16", "dev", "kvi0"}), 0);

    DWORD size = 0;
    ASSERT_EQ(GetIfTable(nullptr, &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The new namespace holds lo plus the veth pair, so three rows.
    ASSERT_EQ(size, 4u + 860 * 3);
    Buffer buf(size);
    ASSERT_EQ(GetIfTable(buf.ifTable(), &size, TRUE), NO_ERROR);
    const MIB_IFTABLE* t = buf.ifTable();
    ASSERT_EQ(t->dwNumEntries, 3u);
    EXPECT_LT(t->table[0].dwIndex, t->table[1].dwIndex);
    EXPECT_LT(t->table[1].dwIndex, t->table[2].dwIndex);

    const MIB_IFROW* lo = nullptr;
    const MIB_IFROW* veth = nullptr;
    for (DWORD i = 0; i < t->dwNumEntries; ++i) {
        if (t->table[i].dwIndex == ::if_nametoindex("lo"))
            lo = &t->table[i];
        if (t->table[i].dwIndex == ::if_nametoindex("kvi0"))
            veth = &t->table[i];
    }
    ASSERT_TRUE(lo && veth);
    EXPECT_EQ(Descr(*lo), "lo Loopback Interface");
    EXPECT_EQ(lo->dwDescrLen, Descr(*lo).size() + 1);
    EXPECT_EQ(lo->dwType, IF_TYPE_SOFTWARE_LOOPBACK);
    EXPECT_EQ(lo->dwAdminStatus, MIB_IF_ADMIN_STATUS_UP);
    EXPECT_EQ(lo->dwOperStatus, MIB_IF_OPER_STATUS_OPERATIONAL);
    EXPECT_EQ(lo->wszName[0], u'l');
    EXPECT_EQ(lo->wszName[2], u'\0');

    EXPECT_EQ(Descr(*veth), "kvi0 Virtual Ethernet Adapter");
    EXPECT_EQ(veth->dwType, IF_TYPE_ETHERNET_CSMACD);
    EXPECT_EQ(veth->dwMtu, 9000u);
    EXPECT_EQ(veth->dwPhysAddrLen, 6u);
    // kvi0 has not been brought up yet, so its admin status is down.
    EXPECT_EQ(veth->dwAdminStatus, MIB_IF_ADMIN_STATUS_DOWN);

    DWORD count = 0;
    ASSERT_EQ(GetNumberOfInterfaces(&count), NO_ERROR);
    // Loopback is left out of the count, leaving the two veth ends.
    EXPECT_EQ(count, 2u);

    // A link that appears between two queries is in the very next table.
    ASSERT_EQ(
        kvtest::RunProgram({"ip", "link", "add", "kvi2", "type", "veth", "peer", "name", "kvi3"}),
        0);
    size = 0;
    ASSERT_EQ(GetIfTable(nullptr, &size, TRUE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The second veth pair brings the table to five rows: 4 + 860 * 5 bytes.
    EXPECT_EQ(size, 4u + 860 * 5);
    // A changed state shows in the next table too.
    ASSERT_EQ(kvtest::RunProgram({"ip", "link", "set", "kvi0", "up"}), 0);
    Buffer again(4 + 860 * 5);
    size = 4 + 860 * 5;
    ASSERT_EQ(GetIfTable(again.ifTable(), &size, TRUE), NO_ERROR);
    bool up = false;
    for (DWORD r = 0; r < again.ifTable()->dwNumEntries; ++r)
        if (again.ifTable()->table[r].dwIndex == ::if_nametoindex("kvi0"))
            up = again.ifTable()->table[r].dwAdminStatus == MIB_IF_ADMIN_STATUS_UP;
    EXPECT_TRUE(up);

    size = 0;
    ASSERT_EQ(GetIpAddrTable(nullptr, &size, FALSE), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // Two address rows are expected: 4 + 24 * 2 bytes.
    ASSERT_EQ(size, 4u + 24 * 2);
    Buffer addrs(size);
    ASSERT_EQ(GetIpAddrTable(addrs.addrTable(), &size, TRUE), NO_ERROR);
    const MIB_IPADDRROW& row = addrs.addrTable()->table[0]; // 10.55.0.1 sorts first
    char text[16];
    ASSERT_NE(::inet_ntop(AF_INET, &row.dwAddr, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "10.55.0.1");
    ASSERT_NE(::inet_ntop(AF_INET, &row.dwMask, text, sizeof text), nullptr);
    // The /16 prefix comes back as the mask 255.255.0.0.
    EXPECT_STREQ(text, "255.255.0.0");
    EXPECT_EQ(row.dwIndex, ::if_nametoindex("kvi0"));
}

} // namespace
