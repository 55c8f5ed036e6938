// Which frames carry IPv4: the link's protocol field decides, VLAN tags are
// stepped over, and what is left out is counted by its reason.
#include "capture/engine.h"
#include "capture/pcap_link.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/capture_engine/engine_fixture.h"

#include <pcap/dlt.h>

namespace {

using Bytes = std::vector<kv::BYTE>;

Bytes Datagram84() {
    return BuildIpv4Frame(Datagram(17, 84), 0);
}

Bytes Concat(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

kv::DWORD Skipped(FrameSkip why) {
    return g_dwSkipped[static_cast<int>(why)];
}

// Every frame here has an IPv4 header with 0x45 right where the link header
// ends, but its link says another protocol: none may count.
TEST_F(EngineTest, FramesOfOtherProtocolsAreNotCountedWhateverTheyHoldAtTheLinkOffset) {
    const Bytes ip = Datagram84();
    auto ethernet = [&](kv::BYTE t0, kv::BYTE t1) {
        Bytes head(14, 0);
        head[12] = t0;
        head[13] = t1;
        return Concat(head, ip);
    };
    const struct {
        const char* name;
        int linkType;
        Bytes frame;
        FrameSkip why;
    } cases[] = {
        {"Ethernet type 0x0700", DLT_EN10MB, ethernet(0x07, 0x00), FrameSkip::OtherProtocol},
        {"ARP", DLT_EN10MB, ethernet(0x08, 0x06), FrameSkip::OtherProtocol},
        {"IPv6 type", DLT_EN10MB, ethernet(0x86, 0xDD), FrameSkip::Ipv6},
        // 802.3 with LLC to the spanning-tree address, 0x45 right after 14 bytes.
        {"802.3 LLC", DLT_EN10MB, ethernet(0x00, 0x60), FrameSkip::OtherProtocol},
        {"IS-IS on Cisco HDLC", DLT_C_HDLC, Concat({0x8F, 0x00, 0xFE, 0xFE}, ip),
         FrameSkip::OtherProtocol},
        {"IS-IS on PPP_SERIAL in HDLC framing", DLT_PPP_SERIAL,
         Concat({0x0F, 0x00, 0xFE, 0xFE}, ip), FrameSkip::OtherProtocol},
        {"PPP LCP", DLT_PPP, Concat({0xFF, 0x03, 0xC0, 0x21}, ip), FrameSkip::OtherProtocol},
        {"PPP IPv6", DLT_PPP_SERIAL, Concat({0xFF, 0x03, 0x00, 0x57}, ip), FrameSkip::Ipv6},
        {"cooked ARP", DLT_LINUX_SLL,
         Concat(Bytes{0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x06}, ip),
         FrameSkip::OtherProtocol},
        {"null family IPv6 (BSD)", DLT_NULL, Concat({24, 0, 0, 0}, ip), FrameSkip::Ipv6},
        {"loop family 7", DLT_LOOP, Concat({0, 0, 0, 7}, ip), FrameSkip::OtherProtocol},
        {"ATM LLC to OSI", DLT_ATM_RFC1483, Concat({0xFE, 0xFE, 0x03, 0, 0, 0, 0x08, 0x00}, ip),
         FrameSkip::OtherProtocol},
        {"ATM SNAP bridged", DLT_ATM_RFC1483,
         Concat({0xAA, 0xAA, 0x03, 0x00, 0x80, 0xC2, 0, 7}, ip), FrameSkip::OtherProtocol},
        {"SLIP with IPv6", DLT_SLIP,
         Concat(Bytes(16, 0), BuildIpv4Frame(
                                  [] {
                                      auto s = Datagram(17, 84);
                                      s.versionIhl = 0x60;
                                      return s;
                                  }(),
                                  0)),
         FrameSkip::Ipv6},
        {"NFLOG of IPv6", DLT_NFLOG,
         [&] {
             Bytes f = FrameOfLink(DLT_NFLOG, ip);
             f[0] = 10;
             return f;
         }(),
         FrameSkip::Ipv6},
        {"802.11 SNAP with ARP", DLT_IEEE802_11,
         [&] {
             Bytes f = FrameOfLink(DLT_IEEE802_11, ip);
             f[24 + 7] = 0x06;
             return f;
         }(),
         FrameSkip::OtherProtocol},
        {"unsupported link type", DLT_BLUETOOTH_HCI_H4, ip, FrameSkip::UnsupportedInterface},
    };
    for (const auto& c : cases) {
        std::fill(std::begin(g_dwSkipped), std::end(g_dwSkipped), 0u);
        ProcessRecordOfLink(c.linkType, c.frame.data(), static_cast<kv::DWORD>(c.frame.size()),
                            1700000000, 0);
        EXPECT_EQ(g_dwPackets, 0u) << c.name;
        EXPECT_EQ(Skipped(c.why), 1u) << c.name;
    }
    EXPECT_TRUE(m_table.Rows().empty());
}

// 802.1Q and 802.1ad tags, one or stacked, in front of the datagram.
TEST_F(EngineTest, VlanTagsAreSteppedOver) {
    const Bytes ip = Datagram84();
    const Bytes macs(12, 0x02);
    const Bytes q = {0x81, 0x00, 0x00, 0x64};  // 802.1Q, VLAN 100
    const Bytes ad = {0x88, 0xA8, 0x00, 0xC8}; // 802.1ad, VLAN 200
    const Bytes old = {0x91, 0x00, 0x00, 0x05};
    const Bytes ipv4 = {0x08, 0x00};
    const Bytes ipv6 = {0x86, 0xDD};
    const struct {
        const char* name;
        Bytes frame;
        bool counted;
    } cases[] = {
        {"802.1Q", Concat(Concat(Concat(macs, q), ipv4), ip), true},
        {"QinQ", Concat(Concat(Concat(Concat(macs, ad), q), ipv4), ip), true},
        {"three tags", Concat(Concat(Concat(Concat(Concat(macs, old), ad), q), ipv4), ip), true},
        {"tagged IPv6", Concat(Concat(Concat(macs, q), ipv6), ip), false},
        // A tag whose inner type is an 802.3 length, LLC/SNAP behind it.
        {"tagged LLC/SNAP",
         Concat(Concat(Concat(macs, q), Bytes{0x00, 0x5C, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}),
                ip),
         true},
    };
    kv::DWORD counted = 0;
    for (const auto& c : cases) {
        FeedBytes(c.frame, c.frame.size());
        counted += c.counted;
        EXPECT_EQ(g_dwPackets, counted) << c.name;
    }
    EXPECT_EQ(Skipped(FrameSkip::Ipv6), 1u);
    ASSERT_EQ(m_table.Rows().size(), 1u);
    EXPECT_EQ(m_table.Rows()[0].text[kColSrcPort], "1025");

    // Cut inside the tags: truncated, and no byte past the end is read.
    const Bytes qinq = Concat(Concat(Concat(Concat(macs, ad), q), ipv4), ip);
    for (std::size_t cut : {14u, 17u, 20u, 21u, 22u, 30u})
        FeedBytes(qinq, cut);
    EXPECT_EQ(Skipped(FrameSkip::Truncated), 6u);
}

TEST_F(EngineTest, WhatIsLeftOutIsCountedByReason) {
    Ipv4FrameSpec options = Datagram(2, 32); // IGMPv2 with its router-alert option
    options.versionIhl = 0x46;
    Feed(options);
    Ipv4FrameSpec bad = Datagram(17, 84);
    bad.versionIhl = 0x55;
    Feed(bad);
    bad.versionIhl = 0x43; // header length below 20 bytes
    Feed(bad);
    const Bytes ip = Datagram84();
    Bytes v6(14, 0);
    v6[12] = 0x86;
    v6[13] = 0xDD;
    FeedBytes(Concat(v6, ip), 14 + 84);
    FeedBytes(BuildIpv4Frame(Datagram(17, 84)), 20);
    Feed(Datagram(17, 84));
    EXPECT_EQ(g_dwPackets, 1u);
    EXPECT_EQ(Skipped(FrameSkip::Ipv4Options), 1u);
    EXPECT_EQ(Skipped(FrameSkip::BadIpv4Header), 2u);
    EXPECT_EQ(Skipped(FrameSkip::Ipv6), 1u);
    EXPECT_EQ(Skipped(FrameSkip::Truncated), 1u);
    EXPECT_EQ(Skipped(FrameSkip::OtherProtocol), 0u);
    // A new capture starts from zero.
    ASSERT_TRUE(PrepareRecordPath(DLT_EN10MB, true, 1000));
    for (const kv::DWORD n : g_dwSkipped)
        EXPECT_EQ(n, 0u);
}

// Link headers in their less common shapes.
TEST_F(EngineTest, LinkHeadersInTheirOtherShapes) {
    const Bytes ip = Datagram84();
    const struct {
        const char* name;
        int linkType;
        Bytes head;
        long offset;
    } cases[] = {
        {"PPP without address and control", DLT_PPP, {0x00, 0x21}, 2},
        {"PPP with a compressed protocol", DLT_PPP, {0xFF, 0x03, 0x21}, 3},
        {"PPP_SERIAL carrying Cisco HDLC", DLT_PPP_SERIAL, {0x0F, 0x00, 0x08, 0x00}, 4},
        {"null family in network order", DLT_NULL, {0, 0, 0, 2}, 4},
        {"802.3 with LLC/SNAP", DLT_EN10MB,
         Concat(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x5C},
                Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}),
         22},
        {"Token Ring with a route", DLT_IEEE802,
         Concat(Bytes{0x10, 0x40, 1, 2, 3, 4, 5, 6, 0x80, 0, 0, 0, 0, 1, 0x06, 0, 0, 0, 0, 0},
                Bytes{0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00}),
         28},
        {"cooked, 802.1Q inside", DLT_LINUX_SLL,
         Bytes{0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0x00, 0x00, 0x05, 0x08, 0x00}, 20},
    };
    for (const auto& c : cases) {
        const Bytes frame = Concat(c.head, ip);
        EXPECT_EQ(FindNetworkHeader(c.linkType, frame.data(), frame.size()), c.offset) << c.name;
        // Every cut of the frame is answered without a read past it.
        for (std::size_t cut = 0; cut < frame.size(); ++cut) {
            const Bytes part(frame.begin(), frame.begin() + static_cast<long>(cut));
            const long at = FindNetworkHeader(c.linkType, part.data(), part.size());
            EXPECT_LE(at, static_cast<long>(cut)) << c.name << " cut " << cut;
        }
    }
}

// NFLOG: the packet is the payload attribute, wherever it stands.
TEST_F(EngineTest, NflogFindsThePayloadAttribute) {
    const Bytes ip = Datagram84();
    const Bytes frame = FrameOfLink(DLT_NFLOG, ip);
    EXPECT_EQ(FindNetworkHeader(DLT_NFLOG, frame.data(), frame.size()), 16);
    // An attribute of length 5 is padded to 8 before the next.
    Bytes padded = {2, 0, 0, 0, 5, 0, 10, 0, 'x', 0, 0, 0};
    const std::uint16_t payload[2] = {static_cast<std::uint16_t>(4 + ip.size()), 9};
    const auto* p = reinterpret_cast<const kv::BYTE*>(payload);
    padded.insert(padded.end(), p, p + 4);
    padded = Concat(padded, ip);
    EXPECT_EQ(FindNetworkHeader(DLT_NFLOG, padded.data(), padded.size()), 16);
    // No payload attribute, or an attribute shorter than its own header.
    const Bytes none = {2, 0, 0, 0, 8, 0, 1, 0, 0, 0, 0, 0};
    FrameSkip why{};
    EXPECT_EQ(FindNetworkHeader(DLT_NFLOG, none.data(), none.size(), why), -1);
    EXPECT_EQ(why, FrameSkip::OtherProtocol);
    const Bytes broken = {2, 0, 0, 0, 2, 0, 9, 0, 0x45, 0, 0, 0};
    EXPECT_EQ(FindNetworkHeader(DLT_NFLOG, broken.data(), broken.size(), why), -1);
    const Bytes longer = {2, 0, 0, 0, 40, 0, 1, 0, 0x45, 0, 0, 0};
    EXPECT_EQ(FindNetworkHeader(DLT_NFLOG, longer.data(), longer.size(), why), -1);
    EXPECT_EQ(why, FrameSkip::Truncated);
}

Ipv4FrameSpec Fragment(kv::WORD id, kv::WORD fragment, kv::WORD length, kv::WORD srcPort,
                       kv::WORD dstPort) {
    Ipv4FrameSpec s = Datagram(17, length);
    s.id = id;
    s.fragment = fragment;
    s.srcPort = srcPort; // for a later fragment: payload bytes where ports would be
    s.dstPort = dstPort;
    return s;
}

TEST_F(EngineTest, LaterFragmentsCountToTheFlowOfTheirFirst) {
    constexpr kv::WORD kMore = 0x2000;
    Feed(Fragment(7, kMore, 1500, 1025, 53));             // first of datagram 7
    Feed(Fragment(9, 185, 300, 0x4141, 0x4242));          // datagram 9: its first was never seen
    Feed(Fragment(7, kMore | 185, 1500, 0x6161, 0x6262)); // middle of 7
    Feed(Fragment(7, 370, 400, 0x7171, 0x7272));          // last of 7
    ASSERT_EQ(m_table.Rows().size(), 2u);
    EXPECT_EQ(m_table.Rows()[0].text[kColSrcPort], "1025");
    EXPECT_EQ(m_table.Rows()[0].text[kColDestPort], "53");
    EXPECT_EQ(m_table.Rows()[0].data->dwBytes, 3400u);
    EXPECT_EQ(m_table.Rows()[1].text[kColSrcPort], "0");
    EXPECT_EQ(m_table.Rows()[1].text[kColDestPort], "0");
    EXPECT_EQ(m_table.Rows()[1].data->dwBytes, 300u);

    // The same identification from another source is another datagram.
    Ipv4FrameSpec other = Fragment(7, 185, 200, 0x6161, 0x6262);
    other.srcAddr = Ipv4(10, 0, 0, 9);
    Feed(other);
    ASSERT_EQ(m_table.Rows().size(), 3u);
    EXPECT_EQ(m_table.Rows()[2].text[kColSrcPort], "0");

    // Kept while the flows are, then aged with them.
    g_Settings.m_dwIdleTimeout = 5000;
    Feed(Fragment(8, kMore, 1500, 2000, 2001), 1000);
    Feed(Fragment(8, 185, 100, 1, 1), 7500); // the tick at 7 s aged every row and datagram 8
    ASSERT_EQ(m_table.Rows().size(), 1u);
    EXPECT_EQ(m_table.Rows()[0].text[kColSrcPort], "0");
}

TEST(FragmentTable, KeepsTheNewestWhenASetIsFull) {
    CFragmentTable table;
    FLOW_KEY key{};
    key.bProto = 17;
    // Far more datagrams than entries: the table stays bounded, and the last
    // ones remembered are found.
    for (kv::DWORD i = 0; i < 10000; ++i) {
        key.dwSrcAddr = i;
        key.wSrcPort = static_cast<kv::WORD>(i);
        table.Remember(key, static_cast<kv::WORD>(i), i);
    }
    EXPECT_EQ(table.Count(), CFragmentTable::kSets * CFragmentTable::kWays);
    FLOW_KEY probe{};
    probe.bProto = 17;
    probe.dwSrcAddr = 9999;
    ASSERT_TRUE(table.Find(probe, 9999, 10000));
    EXPECT_EQ(probe.wSrcPort, 9999);
    probe.dwSrcAddr = 0;
    EXPECT_FALSE(table.Find(probe, 0, 10000));
    table.Age(20000, 5000);
    EXPECT_EQ(table.Count(), 0u);
}

} // namespace
