#include "mainwnd/readout_logic.h"

#include "platform/net/connection_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ReadoutTexts, ButtonFollowsTheMode) {
    EXPECT_STREQ(AccelerateButtonText(true), "Mode: Active\nPush to stop");
    EXPECT_STREQ(AccelerateButtonText(false), "Mode: Inactive\nPush to accelerate");
}

TEST(ReadoutTexts, TotalBytesWrapAndTurnNegative) {
    EXPECT_EQ(FormatTotalBytes(1500, 500, 2000, 1000), " 2000 ");
    EXPECT_EQ(FormatTotalBytes(0, 0, 0, 0), " 0 ");
    // A counter that wrapped past 2^32 since the baseline still counts forward.
    EXPECT_EQ(FormatTotalBytes(10, 0xFFFFFFF0u, 0, 0), " 26 ");
    // A sum of 2^31 bytes or more is shown as a negative number.
    EXPECT_EQ(FormatTotalBytes(0x80000000u, 0, 0, 0), " -2147483648 ");
    EXPECT_EQ(FormatTotalBytes(0x7FFFFFFFu, 0, 1, 0), " -2147483648 ");
    EXPECT_EQ(FormatTotalBytes(0xFFFFFFFFu, 0, 0, 0), " -1 ");
}

TEST(DurationClock, TicksRollOverAndHoursAreUnbounded) {
    // The text before the first tick has one blank before the hours; every
    // tick pads the numbers to two places.
    EXPECT_STREQ(kDurationInitial, " 0 hrs :  0 mins :  0 secs");
    int h = 0, m = 0, s = 0;
    AdvanceDurationClock(h, m, s);
    EXPECT_EQ(FormatDuration(h, m, s), "  0 hrs :  0 mins :  1 secs");

    h = 0, m = 59, s = 59;
    AdvanceDurationClock(h, m, s);
    EXPECT_EQ(FormatDuration(h, m, s), "  1 hrs :  0 mins :  0 secs");

    h = 0, m = 4, s = 59;
    AdvanceDurationClock(h, m, s);
    EXPECT_EQ(FormatDuration(h, m, s), "  0 hrs :  5 mins :  0 secs");

    h = 99, m = 59, s = 59;
    AdvanceDurationClock(h, m, s);
    EXPECT_EQ(FormatDuration(h, m, s), " 100 hrs :  0 mins :  0 secs");
}

TEST(ConnectionTexts, MarkersInOrderAndTypeKeptWhenOffline) {
    using namespace kv;
    struct Case {
        DWORD flags;
        const char* type;
    } cases[] = {
        {INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY, " LAN  Proxy "},
        {0, ""},
        {INTERNET_CONNECTION_MODEM, " Modem "},
        {INTERNET_CONNECTION_PROXY | INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_MODEM |
             INTERNET_CONNECTION_LAN,
         " LAN  Modem  Offline  Proxy "},
        {0x40 | 0x10, ""}, // other bits add nothing
    };
    for (const Case& c : cases) {
        const ConnectionTexts t = DecideConnectionTexts(TRUE, c.flags, "previous");
        EXPECT_EQ(t.status, " Connected");
        EXPECT_EQ(t.type, c.type) << c.flags;
    }
    const ConnectionTexts off = DecideConnectionTexts(FALSE, INTERNET_CONNECTION_LAN, " LAN ");
    EXPECT_EQ(off.status, "N/A");
    EXPECT_EQ(off.type, " LAN ");
}

TEST(SelectedRow, OnlyRowsOfTheMapAndTheTable) {
    // A table of three rows in a buffer that holds exactly three.
    const kv::DWORD bytes = 4 + 3 * sizeof(kv::MIB_IFROW);
    auto storage = std::make_unique<kv::DWORD[]>(bytes / 4);
    auto* table = reinterpret_cast<kv::MIB_IFTABLE*>(storage.get());
    table->dwNumEntries = 3;
    const int map[] = {1, 2, 5, -1};
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 0), &table->table[1]);
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 1), &table->table[2]);
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 2), nullptr); // beyond the table
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 3), nullptr); // negative map entry
    EXPECT_EQ(SelectedRow(table, bytes, map, 2, 2), nullptr); // not a filled list row
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, -1), nullptr);
    EXPECT_EQ(SelectedRow(nullptr, bytes, map, 4, 0), nullptr);
    // Fewer entries now than when the list was built.
    table->dwNumEntries = 2;
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 1), nullptr);
    // More entries claimed than the buffer holds.
    table->dwNumEntries = 100;
    EXPECT_EQ(SelectedRow(table, bytes - 1, map, 4, 1), nullptr);
    EXPECT_EQ(SelectedRow(table, bytes, map, 4, 1), &table->table[2]);
}

} // namespace

TEST(AccessibleReadout, CaptionAndValueWithoutPadding) {
    struct Case {
        const char* caption;
        const char* value;
        const char* spoken;
    } const cases[] = {
        {"Type", " LAN ", "Connection Type: LAN"},
        {"Type", " LAN  Proxy ", "Connection Type: LAN Proxy"},
        {"Status", " Connected", "Status: Connected"},
        {"Status", "N/A", "Status: N/A"},
        {"Total Bytes", " -12 ", "Total Bytes: -12"},
        {"DurationAcc", " 0 hrs :  0 mins :  0 secs",
         "Acceleration Duration: 0 hrs : 0 mins : 0 secs"},
        {"Type", "   ", "Connection Type"},
        {"Type", "", "Connection Type"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccessibleReadout(c.caption, c.value), c.spoken) << c.caption << '|' << c.value;
}
