#include "capture/ns_cache.h"
#include "capture/services.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "capture/traffic_view.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

kv::DWORD g_now = 0;
kv::DWORD FakeTick() {
    return g_now;
}

FLOW_KEY Key(const char* src, kv::WORD sport, const char* dst, kv::WORD dport, kv::BYTE proto) {
    return FLOW_KEY{inet_addr(src), inet_addr(dst), htons(sport), htons(dport), proto};
}

// One datagram through the list, the way the engine feeds it.
void Datagram(CTrafficList& list, const FLOW_KEY& key, kv::DWORD length) {
    list.m_Key = key;
    const int row = list.FindFlow();
    if (row >= 0)
        list.UpdateFlow(row, length);
    else
        list.AddFlow(length);
}

class TrafficListTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_now = 100000;
        list.SetTickSource(&FakeTick);
        g_pTrafficView = &view;
        g_Settings.m_dwIdleTimeout = 10000;
    }
    void TearDown() override {
        list.ClearFlows();
        g_pTrafficView = nullptr;
    }
    std::vector<std::string> Row(int row) const {
        std::vector<std::string> out;
        for (int c = 0; c < kTrafficColumns; ++c)
            out.push_back(view.Text(row, c));
        return out;
    }

    CTrafficTable view;
    CTrafficList list;
};

TEST(ProtoNames, FixedAndGeneratedSlots) {
    CTrafficList list;
    const struct {
        int slot;
        const char* name;
    } cases[] = {{0, "Reserved"},
                 {1, "ICMP"},
                 {6, "TCP"},
                 {17, "UDP"},
                 {34, "3PC"},
                 {39, "TP++"},
                 {55, "unknown (55)"},
                 {62, "CFTP"},
                 {90, "Sprite-RPC"},
                 {93, "AX.25"},
                 {99, "unknown (99)"},
                 {100, "GMTP"},
                 {101, "unknown (101)"},
                 {200, "unknown (200)"},
                 {255, "unknown (255)"}};
    for (const auto& c : cases)
        EXPECT_STREQ(g_szProtoNames[c.slot], c.name) << c.slot;
    for (int i = 0; i < 256; ++i)
        EXPECT_GT(std::strlen(g_szProtoNames[i]), 0u) << i;
}

TEST_F(TrafficListTest, FirstDatagramMakesARowAndTheNextUpdatesIt) {
    const FLOW_KEY fwd = Key("10.0.0.1", 1025, "10.0.0.2", 80, 6);
    Datagram(list, fwd, 60);
    ASSERT_EQ(view.GetItemCount(), 1);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"10.0.0.1", "1025", "10.0.0.2", "80", "TCP", "60",
                                                "", ""}));
    EXPECT_EQ(view.InvalidateCount(), 1); // the view was empty
    EXPECT_EQ(view.GetItemData(0), list.GetFlow(0));

    g_now += 5;
    Datagram(list, fwd, 52);
    EXPECT_EQ(view.GetItemCount(), 1);
    EXPECT_EQ(view.Text(0, kColBytes), "112");
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 112u);
    EXPECT_EQ(list.GetFlow(0)->dwLastSeen, 100005u);
    EXPECT_EQ(list.GetFlow(0)->dwFirstSeen, 100000u);

    // The reverse direction is a conversation of its own, appended at the end.
    Datagram(list, Key("10.0.0.2", 80, "10.0.0.1", 1025, 6), 1500);
    ASSERT_EQ(view.GetItemCount(), 2);
    EXPECT_EQ(Row(1), (std::vector<std::string>{"10.0.0.2", "80", "10.0.0.1", "1025", "TCP", "1500",
                                                "", ""}));
    EXPECT_EQ(view.InvalidateCount(), 1);
    list.m_Key = fwd;
    EXPECT_EQ(list.FindFlow(), 0);
}

TEST_F(TrafficListTest, PortColumnsShowServiceNamesWhenLookupIsOn) {
    g_ServicesParser.ParseLine("http 80/tcp www");
    g_ServicesParser.ParseLine("dns 53/udp");
    g_ServicesParser.EnableLookup(1);
    Datagram(list, Key("10.0.0.1", 1025, "10.0.0.2", 80, 6), 60);
    Datagram(list, Key("10.0.0.1", 80, "10.0.0.2", 53, 6), 60); // 53 is known for UDP only
    Datagram(list, Key("10.0.0.1", 5353, "10.0.0.2", 53, 17), 60);
    g_ServicesParser.EnableLookup(0);
    EXPECT_EQ(view.Text(0, kColSrcPort), "1025");
    EXPECT_EQ(view.Text(0, kColDestPort), "http");
    EXPECT_EQ(view.Text(1, kColSrcPort), "http");
    EXPECT_EQ(view.Text(1, kColDestPort), "53");
    EXPECT_EQ(view.Text(2, kColDestPort), "dns");
    EXPECT_EQ(view.Text(2, kColProto), "UDP");
}

TEST_F(TrafficListTest, AgeingBoundaryAndTickColumns) {
    const FLOW_KEY a = Key("10.0.0.1", 1, "10.0.0.2", 2, 17);
    const FLOW_KEY b = Key("10.0.0.3", 3, "10.0.0.4", 4, 17);
    const FLOW_KEY c = Key("10.0.0.5", 5, "10.0.0.6", 6, 1);
    Datagram(list, a, 100); // seen at 100000
    g_now = 100001;
    Datagram(list, b, 200); // seen at 100001
    Datagram(list, c, 300);

    g_now = 110001; // a: 10,001 ms idle, b and c: 10,000 ms
    list.AgeFlows();
    ASSERT_EQ(view.GetItemCount(), 2);
    EXPECT_EQ(view.Text(0, kColSrcHost), "10.0.0.3");
    EXPECT_EQ(view.Text(0, kColTickBytes), "200");
    EXPECT_EQ(view.Text(1, kColTickBytes), "300");
    EXPECT_EQ(view.Text(0, kColAvgRate), ""); // no span yet
    // The key index follows the rows that moved up.
    list.m_Key = a;
    EXPECT_EQ(list.FindFlow(), -1);
    list.m_Key = b;
    EXPECT_EQ(list.FindFlow(), 0);
    list.m_Key = c;
    EXPECT_EQ(list.FindFlow(), 1);

    // No new datagram: the per-tick column drops to 0; the rate is the bytes
    // over the whole seconds between first and last datagram.
    Datagram(list, c, 100);
    list.AgeFlows();
    EXPECT_EQ(view.Text(0, kColTickBytes), "0");
    EXPECT_EQ(view.Text(1, kColTickBytes), "100");
    EXPECT_EQ(view.Text(1, kColAvgRate), "40"); // 400 bytes over 10 s

    // Datagrams within one whole second leave the rate column empty; 5,000
    // bytes over 2,500 ms show 5,000 / 2.
    const FLOW_KEY d = Key("10.0.0.7", 7, "10.0.0.8", 8, 6);
    auto rowOf = [&](const FLOW_KEY& k) {
        list.m_Key = k;
        return list.FindFlow();
    };
    g_now = 120000;
    Datagram(list, d, 1000);
    g_now = 120999;
    Datagram(list, d, 1000);
    list.AgeFlows();
    ASSERT_GE(rowOf(d), 0);
    EXPECT_EQ(view.Text(rowOf(d), kColAvgRate), "");
    g_now = 122500;
    Datagram(list, d, 3000);
    list.AgeFlows();
    ASSERT_GE(rowOf(d), 0);
    EXPECT_EQ(view.Text(rowOf(d), kColAvgRate), "2500");
    EXPECT_EQ(view.Text(rowOf(d), kColTickBytes), "3000");
}

TEST_F(TrafficListTest, IdleTimeComparesAcrossTickWrap) {
    g_now = 0xFFFFF000u;
    const FLOW_KEY a = Key("10.0.0.1", 1, "10.0.0.2", 2, 6);
    Datagram(list, a, 100);
    g_now = 0x00001000u; // 8,192 ms later, after the counter wrapped
    list.AgeFlows();
    EXPECT_EQ(list.GetFlowCount(), 1);
}

TEST_F(TrafficListTest, RefusedRowIsTriedAgainByTheNextDatagram) {
    const FLOW_KEY a = Key("10.0.0.1", 1, "10.0.0.2", 2, 6);
    view.m_bFailInsert = true;
    Datagram(list, a, 60);
    EXPECT_EQ(list.GetFlowCount(), 0);
    EXPECT_EQ(view.InvalidateCount(), 1); // the empty view is still repainted
    list.m_Key = a;
    EXPECT_EQ(list.FindFlow(), -1);
    view.m_bFailInsert = false;
    Datagram(list, a, 70);
    ASSERT_EQ(view.GetItemCount(), 1);
    EXPECT_EQ(view.Text(0, kColBytes), "70");
}

TEST_F(TrafficListTest, RemoveProtocolAndClear) {
    for (int i = 0; i < 6; ++i)
        Datagram(list, Key("10.0.0.1", static_cast<kv::WORD>(i), "10.0.0.2", 9, i % 2 ? 17 : 6),
                 60);
    list.RemoveProtocol(6);
    ASSERT_EQ(view.GetItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(view.Text(row, kColProto), "UDP");
        EXPECT_EQ(view.GetItemData(row), list.GetFlow(row));
        list.m_Key = list.GetFlow(row)->key;
        EXPECT_EQ(list.FindFlow(), row);
    }
    list.ClearFlows();
    EXPECT_EQ(view.GetItemCount(), 0);
    EXPECT_EQ(list.GetFlowCount(), 0);
    list.m_Key = Key("10.0.0.1", 1, "10.0.0.2", 9, 17);
    EXPECT_EQ(list.FindFlow(), -1);
}

// Rows added for one key twice (the engine never does, but AddFlow allows it):
// the first stays the one found, and the second takes over when it goes.
TEST_F(TrafficListTest, SecondRowOfAKeyIsFoundOnceTheFirstIsGone) {
    const FLOW_KEY a = Key("10.0.0.1", 1, "10.0.0.2", 2, 6);
    const FLOW_KEY b = Key("10.0.0.3", 3, "10.0.0.4", 4, 17);
    list.m_Key = a;
    list.AddFlow(10);
    g_now += 5000;
    list.m_Key = b;
    list.AddFlow(20);
    list.m_Key = a;
    list.AddFlow(30);
    EXPECT_EQ(list.FindFlow(), 0);

    g_now += 6000; // the first row idles 11,000 ms, the others 6,000 ms
    list.AgeFlows();
    ASSERT_EQ(list.GetFlowCount(), 2);
    list.m_Key = a;
    EXPECT_EQ(list.FindFlow(), 1);
    EXPECT_EQ(list.GetFlow(1)->dwBytes, 30u);
    list.m_Key = b;
    EXPECT_EQ(list.FindFlow(), 0);
}

TEST_F(TrafficListTest, AColumnTheViewDoesNotShowStaysEmpty) {
    view.HideColumn(kColBytes);
    const FLOW_KEY a = Key("10.0.0.1", 1025, "10.0.0.2", 80, 6);
    Datagram(list, a, 60);
    Datagram(list, a, 40);
    g_now += 1000;
    list.AgeFlows();
    EXPECT_EQ(Row(0), (std::vector<std::string>{"10.0.0.1", "1025", "10.0.0.2", "80", "TCP", "",
                                                "100", ""}));
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 100u);
    EXPECT_FALSE(view.IsColumnShown(kColBytes));
    EXPECT_TRUE(view.IsColumnShown(kColTickBytes));
}

// A view that shows the key's texts another way hides their columns: the
// list then neither looks names up nor writes them.
TEST_F(TrafficListTest, HiddenKeyColumnsAreNeitherLookedUpNorWritten) {
    for (const int c : {kColSrcHost, kColSrcPort, kColDestHost, kColDestPort, kColProto})
        view.HideColumn(c);
    int lookups = 0;
    g_NSCashe.SetLookup([&lookups](kv::DWORD, std::string&) { return ++lookups, false; });
    g_NSCashe.SetResolve(1);
    Datagram(list, Key("10.0.0.9", 1025, "10.0.0.8", 80, 6), 60);
    g_NSCashe.SetResolve(0);
    g_NSCashe.SetLookup([](kv::DWORD, std::string&) { return false; });
    EXPECT_EQ(lookups, 0);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"", "", "", "", "", "60", "", ""}));

    // The texts the view makes itself: as the list would have written them.
    char buffer[16];
    g_ServicesParser.ParseLine("http 80/tcp www");
    g_ServicesParser.EnableLookup(1);
    EXPECT_STREQ(CTrafficList::PortText(htons(80), 6, buffer), "http");
    EXPECT_STREQ(CTrafficList::PortText(htons(80), 17, buffer), "80");
    g_ServicesParser.EnableLookup(0);
    EXPECT_STREQ(CTrafficList::PortText(htons(80), 6, buffer), "80");
    EXPECT_STREQ(CTrafficList::PortText(htons(0), 6, buffer), "0");
}

TEST_F(TrafficListTest, WithoutAViewRowsAreStillKept) {
    g_pTrafficView = nullptr;
    const FLOW_KEY a = Key("10.0.0.1", 1, "10.0.0.2", 2, 6);
    Datagram(list, a, 60);
    Datagram(list, a, 40);
    ASSERT_EQ(list.GetFlowCount(), 1);
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 100u);
    list.AgeFlows();
    EXPECT_EQ(list.GetFlow(0)->dwBytesAtTick, 100u);
    EXPECT_EQ(view.GetItemCount(), 0);
}

// A datagram the way the capture engine hands it over: the IPv4 header and
// ports, with the id the engine guessed for its key while it was queued.
void Process(CTrafficList& list, const FLOW_KEY& key, kv::WORD totalLength, int expectedId) {
    kv::BYTE ip[40] = {0x45};
    ip[2] = static_cast<kv::BYTE>(totalLength >> 8);
    ip[3] = static_cast<kv::BYTE>(totalLength);
    ip[9] = key.bProto;
    std::memcpy(ip + 12, &key.dwSrcAddr, 4);
    std::memcpy(ip + 16, &key.dwDestAddr, 4);
    std::memcpy(ip + 20, &key.wSrcPort, 2);
    std::memcpy(ip + 22, &key.wDestPort, 2);
    list.ProcessPacket(ip, sizeof ip, expectedId);
}

// The guessed id is checked before it is trusted: things change between the
// guess and the datagram (rows age out, ids are used again), and a guess may
// name another key's record.
TEST_F(TrafficListTest, AGuessedIdCountsOnlyForTheLiveFirstRowOfItsKey) {
    const FLOW_KEY a = Key("10.0.0.1", 1025, "10.0.0.2", 80, 6);
    const FLOW_KEY b = Key("10.0.0.3", 53, "10.0.0.4", 5353, 17);
    Datagram(list, a, 100);
    Datagram(list, b, 200);
    const int idA = list.PrefetchFlow(CFlowIndex::Hash(a), true);
    const int idB = list.PrefetchFlow(CFlowIndex::Hash(b), true);
    ASSERT_GE(idA, 0);
    ASSERT_GE(idB, 0);
    ASSERT_NE(idA, idB);

    Process(list, a, 100, idA);     // the right guess
    Process(list, a, 100, idB);     // another key's record
    Process(list, b, 100, 1 << 20); // no such id
    Process(list, b, 100, -1);
    ASSERT_EQ(list.GetFlowCount(), 2);
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 300u);
    EXPECT_EQ(list.GetFlow(1)->dwBytes, 400u);

    // a ages out; its record keeps its key, but a's next datagram makes a new row.
    g_now += 6000;
    Datagram(list, b, 100);
    g_now += 5000;
    list.AgeFlows();
    ASSERT_EQ(list.GetFlowCount(), 1);
    Process(list, a, 70, idA);
    ASSERT_EQ(list.GetFlowCount(), 2);
    EXPECT_TRUE(list.GetFlow(1)->key == a);
    EXPECT_EQ(list.GetFlow(1)->dwBytes, 70u);
    EXPECT_EQ(view.Text(1, kColBytes), "70");

    // A second row for b: whichever id is guessed, the first row counts.
    list.m_Key = b;
    list.AddFlow(5);
    ASSERT_EQ(list.GetFlowCount(), 3);
    for (int id = -1; id < 8; ++id)
        Process(list, b, 100, id);
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 500u + 9 * 100u);
    EXPECT_EQ(list.GetFlow(2)->dwBytes, 5u);

    // After a clear every id is free again: no guess finds a row.
    list.ClearFlows();
    Process(list, a, 100, idA);
    ASSERT_EQ(list.GetFlowCount(), 1);
    EXPECT_EQ(list.GetFlow(0)->dwBytes, 100u);
}

// Random traffic, ageing and removals against a plain model of the list that
// searches its rows linearly: the index must give the same rows every time.
TEST_F(TrafficListTest, IndexAgreesWithLinearSearch) {
    struct ModelRow {
        FLOW_KEY key;
        kv::DWORD last, bytes;
    };
    std::vector<ModelRow> model;
    auto modelFind = [&](const FLOW_KEY& k) {
        for (std::size_t i = 0; i < model.size(); ++i)
            if (model[i].key == k)
                return static_cast<int>(i);
        return -1;
    };

    std::mt19937 rng(12345);
    auto randomKey = [&] {
        // A small key space so that rows are hit again, aged and re-added.
        const kv::DWORD host = rng() % 6;
        return FLOW_KEY{htonl(0x0A000000u + host), htonl(0x0A000100u + (rng() % 3)),
                        htons(static_cast<kv::WORD>(1000 + rng() % 4)), htons(80),
                        static_cast<kv::BYTE>(rng() % 2 ? 6 : 17)};
    };
    g_Settings.m_dwIdleTimeout = 3000;

    for (int step = 0; step < 20000; ++step) {
        const unsigned op = rng() % 100;
        if (op < 85) {
            const FLOW_KEY k = randomKey();
            const kv::DWORD len = 20 + rng() % 1500;
            Datagram(list, k, len);
            const int m = modelFind(k);
            if (m >= 0) {
                model[static_cast<std::size_t>(m)].bytes += len;
                model[static_cast<std::size_t>(m)].last = g_now;
            } else {
                model.push_back({k, g_now, len});
            }
        } else if (op < 95) {
            g_now += rng() % 2000;
        } else if (op < 99) {
            list.AgeFlows();
            for (std::size_t i = 0; i < model.size();) {
                if (g_now - model[i].last > g_Settings.m_dwIdleTimeout)
                    model.erase(model.begin() + static_cast<std::ptrdiff_t>(i));
                else
                    ++i;
            }
        } else {
            const kv::BYTE proto = rng() % 2 ? 6 : 17;
            list.RemoveProtocol(proto);
            std::erase_if(model, [&](const ModelRow& r) { return r.key.bProto == proto; });
        }

        ASSERT_EQ(list.GetFlowCount(), static_cast<int>(model.size())) << "step " << step;
        ASSERT_EQ(view.GetItemCount(), static_cast<int>(model.size()));
        for (std::size_t i = 0; i < model.size(); ++i) {
            const int row = static_cast<int>(i);
            ASSERT_TRUE(list.GetFlow(row)->key == model[i].key) << "step " << step;
            ASSERT_EQ(list.GetFlow(row)->dwBytes, model[i].bytes);
            ASSERT_EQ(view.GetItemData(row), list.GetFlow(row));
            ASSERT_EQ(view.Text(row, kColBytes), std::to_string(model[i].bytes));
        }
        const FLOW_KEY probe = randomKey();
        list.m_Key = probe;
        ASSERT_EQ(list.FindFlow(), modelFind(probe)) << "step " << step;
    }
}

TEST(FlowKeyHash, SpreadsNeighbouringKeys) {
    FLOW_KEY_HASH hash;
    std::unordered_map<std::size_t, int> buckets;
    for (kv::DWORD host = 0; host < 64; ++host)
        for (kv::WORD port = 0; port < 64; ++port) {
            const FLOW_KEY k{htonl(0x0A000000u + host), htonl(0x0A000001u), htons(port), htons(80),
                             6};
            ++buckets[hash(k) % 1024];
        }
    // 4,096 keys over 1,024 buckets: a good hash leaves no bucket crowded.
    int worst = 0;
    for (const auto& [b, n] : buckets)
        worst = std::max(worst, n);
    EXPECT_LT(worst, 20);
    EXPECT_GT(buckets.size(), 900u);
}

} // namespace
