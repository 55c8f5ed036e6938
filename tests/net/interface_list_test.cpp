/*
 * Covers three steps that turn an interface table into a list. An interface row becomes a line
 * with its description and speed, a filter drops WAN miniport, isatap and loopback lines, and the
 * kept lines are built into texts plus a map from list row to table row. The helpers Row and
 * TableBuffer build tables in memory, and a table may claim more entries than its byte count
 * holds. The build step must take the smaller of the two, cap the list at kMaxInterfaceRows, and
 * keep duplicate descriptions as separate rows.
 */
#include "net/interface_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The row is zeroed first, so a description shorter than the 256-byte field ends in a NUL; one
// that fills the field has no NUL at all.
kv::MIB_IFROW Row(const std::string& descr, kv::DWORD speed = 100000000) {
    kv::MIB_IFROW row{};
    std::memcpy(row.bDescr, descr.data(), std::min(descr.size(), sizeof row.bDescr));
    row.dwSpeed = speed;
    return row;
}

// 128 bytes hold the leading blank, the 38-character description cut and the speed text.
std::string Text(const kv::MIB_IFROW& row) {
    char out[128];
    FormatInterfaceText(row, out, sizeof out);
    return out;
}

// A table buffer of `rows` rows that claims `claimed` entries.
struct TableBuffer {
    explicit TableBuffer(const std::vector<kv::MIB_IFROW>& rows) : TableBuffer(rows, rows.size()) {}
    // bytes is the 4-byte entry count plus the rows that really exist. Storage is rounded up to
    // whole DWORDs and value-initialised to zero, while claimed may exceed rows.size() to test the
    // bounds.
    TableBuffer(const std::vector<kv::MIB_IFROW>& rows, std::size_t claimed)
        : bytes(static_cast<kv::DWORD>(4 + rows.size() * sizeof(kv::MIB_IFROW))),
          storage(new kv::DWORD[(bytes + 3) / 4]()) {
        table()->dwNumEntries = static_cast<kv::DWORD>(claimed);
        for (std::size_t i = 0; i < rows.size(); ++i)
            table()->table[i] = rows[i];
    }
    kv::MIB_IFTABLE* table() { return reinterpret_cast<kv::MIB_IFTABLE*>(storage.get()); }
    kv::DWORD bytes;
    std::unique_ptr<kv::DWORD[]> storage;
};

TEST(InterfaceText, DescriptionSpeedAndUnit) {
    // The shown speed is dwSpeed / 2^20 rounded down: 100000000 gives 95, 1000000000 gives 953 and
    // 10000000 gives 9.
    EXPECT_EQ(Text(Row("eth0 Ethernet Adapter", 100000000)), " eth0 Ethernet Adapter 95 Mb");
    EXPECT_EQ(Text(Row("eth0 Ethernet Adapter", 1000000000)), " eth0 Ethernet Adapter 953 Mb");
    EXPECT_EQ(Text(Row("eth0 Ethernet Adapter", 10000000)), " eth0 Ethernet Adapter 9 Mb");
    // 0xFFFFFFFF shifted right by 20 gives 4095; a signed shift would have given -1.
    EXPECT_EQ(Text(Row("x", 0xFFFFFFFFu)), " x 4095 Mb"); // shifted as unsigned
    EXPECT_EQ(Text(Row("", 0)), "  0 Mb");
}

TEST(InterfaceText, DescriptionCutTo38AndBoundedByTheField) {
    const std::string longText(60, 'a');
    // 60 characters of description are cut to the first 38.
    EXPECT_EQ(Text(Row(longText, 0)), " " + std::string(38, 'a') + " 0 Mb");
    // A field of 256 bytes without a NUL is read to its end and no further.
    kv::MIB_IFROW full{};
    std::memset(full.bDescr, 'z', sizeof full.bDescr);
    full.dwOutQLen = 0x41414141; // the bytes just before, never read as text
    EXPECT_EQ(Text(full), " " + std::string(38, 'z') + " 0 Mb");
    // A short output buffer gets a cut, terminated text.
    char small[8];
    FormatInterfaceText(Row("eth0 Ethernet Adapter"), small, sizeof small);
    // An 8-byte buffer gets seven characters and the NUL.
    EXPECT_STREQ(small, " eth0 E");
}

// Matching is case-sensitive, and every text starts with a blank. "WAN" needs a following blank
// and "isatap" a following dot to be dropped, while "Loopback" is dropped only with a capital L.
TEST(InterfaceFilter, PrefixesAndLoopbackWord) {
    struct Case {
        const char* descr;
        bool listed;
    } cases[] = {
        {"WAN Miniport (PPTP)", false},
        {"wan Miniport (PPTP)", true},
        {"WANMiniport", true}, // no blank after WAN
        {"isatap.{1234}", false},
        {"Isatap.{1234}", true},
        {"isatap", true},
        {"lo Loopback Interface", false},
        {"Software loopback", true},
        {"eth0 Ethernet Adapter", true},
        {"veth1 Virtual Ethernet Adapter", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsListedInterface(Text(Row(c.descr)).c_str()), c.listed) << c.descr;
    // Texts shorter than a prefix never equal it.
    EXPECT_TRUE(IsListedInterface(" WAN"));
    EXPECT_TRUE(IsListedInterface(" isatap"));
    EXPECT_TRUE(IsListedInterface(""));
    // A null text is never listed, but an empty one is.
    EXPECT_FALSE(IsListedInterface(nullptr));
}

// The text is a blank, then the description: with 30 x's, "Loopback" fills description characters
// 30 to 37, inside the 38-character cut. With 31 x's its last letter falls at 38 and is cut off.
TEST(InterfaceFilter, LoopbackSearchedAfterTheCut) {
    // "Loopback" starting at character 31 lies wholly within 38 characters...
    EXPECT_FALSE(IsListedInterface(Text(Row(std::string(30, 'x') + "Loopback")).c_str()));
    // ...starting at character 32 it is cut to "Loopbac" and the row is listed.
    EXPECT_TRUE(IsListedInterface(Text(Row(std::string(31, 'x') + "Loopback")).c_str()));
}

// Table rows 0 (loopback) and 3 (WAN) are dropped, so the map holds 1, 2 and 4. Both "twin" rows
// stay with their own indices, and the stale text is replaced rather than appended to.
TEST(InterfaceRows, LeftOutRowsShiftTheMapAndTwinsKeepTheirOwnRows) {
    TableBuffer buf({Row("lo Loopback Interface"), Row("eth0 Ethernet Adapter"), Row("twin"),
                     Row("WAN Miniport"), Row("twin")});
    std::vector<std::string> texts{"stale"};
    int map[kMaxInterfaceRows];
    ASSERT_EQ(BuildInterfaceRows(buf.table(), buf.bytes, texts, map), 3);
    EXPECT_EQ(texts, (std::vector<std::string>{" eth0 Ethernet Adapter 95 Mb", " twin 95 Mb",
                                               " twin 95 Mb"}));
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[1], 2);
    EXPECT_EQ(map[2], 4);
}

// 301 rows, the first of them loopback: listing stops at 256 kept rows. The map's last entry is
// 256 because the dropped row shifts every index by one, and the canary shows nothing is written
// past the map.
TEST(InterfaceRows, StopsAt256ListedRows) {
    std::vector<kv::MIB_IFROW> rows;
    rows.push_back(Row("lo Loopback Interface"));
    for (int i = 0; i < 300; ++i)
        rows.push_back(Row("eth" + std::to_string(i)));
    TableBuffer buf(rows);
    std::vector<std::string> texts;
    int map[kMaxInterfaceRows + 1];
    map[kMaxInterfaceRows] = -7; // canary just past the map
    ASSERT_EQ(BuildInterfaceRows(buf.table(), buf.bytes, texts, map), kMaxInterfaceRows);
    EXPECT_EQ(texts.size(), 256u);
    EXPECT_EQ(map[255], 256);
    EXPECT_EQ(texts.back(), " eth255 95 Mb");
    EXPECT_EQ(map[kMaxInterfaceRows], -7);
}

// The entry count claims 1000, but the buffer holds two rows, so only two are built. One byte less
// cuts the second row, 3 bytes cannot hold even the count, and a null table gives 0 with the texts
// cleared.
TEST(InterfaceRows, EntryCountBeyondTheBufferIsBounded) {
    TableBuffer buf({Row("eth0"), Row("eth1")}, /*claimed=*/1000);
    std::vector<std::string> texts;
    int map[kMaxInterfaceRows];
    EXPECT_EQ(BuildInterfaceRows(buf.table(), buf.bytes, texts, map), 2);
    EXPECT_EQ(IfTableRowsAvailable(buf.table(), buf.bytes), 2u);
    // A byte count that cuts the second row leaves only the first.
    EXPECT_EQ(BuildInterfaceRows(buf.table(), buf.bytes - 1, texts, map), 1);
    EXPECT_EQ(BuildInterfaceRows(buf.table(), 3, texts, map), 0);
    EXPECT_EQ(BuildInterfaceRows(nullptr, 0, texts, map), 0);
    EXPECT_TRUE(texts.empty());
}

} // namespace
