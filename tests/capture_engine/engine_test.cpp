#include "capture/engine.h"
#include "capture/pcap_link.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/capture_engine/engine_fixture.h"

#include <pcap/dlt.h>

namespace {

struct PayloadCase {
    const char* name;
    kv::BYTE protocol;
    kv::WORD length;
    kv::DWORD counted; // payload bytes counted; 0: the datagram is dropped
};

class PayloadRules : public EngineTest, public ::testing::WithParamInterface<PayloadCase> {};

TEST_P(PayloadRules, CountsPayloadOnlyAndDropsDatagramsWithout) {
    const PayloadCase& c = GetParam();
    Feed(Datagram(c.protocol, c.length));
    EXPECT_EQ(g_dwPackets, c.counted ? 1u : 0u);
    EXPECT_EQ(g_dwBytes, c.counted);
}

INSTANTIATE_TEST_SUITE_P(ByProtocol, PayloadRules,
                         ::testing::Values(PayloadCase{"TcpWithoutPayload", 6, 40, 0},
                                           PayloadCase{"UdpWithoutPayload", 17, 28, 0},
                                           PayloadCase{"TcpHeaderIsAlways40", 6, 100, 60},
                                           PayloadCase{"Udp", 17, 128, 100},
                                           PayloadCase{"IcmpIsAllPayload", 1, 84, 84},
                                           PayloadCase{"Igmp", 2, 32, 4},
                                           PayloadCase{"IpInIp", 4, 20, 0},
                                           PayloadCase{"IpInIpWithInner", 4, 60, 40},
                                           PayloadCase{"OtherProtocolAllPayload", 47, 24, 24},
                                           PayloadCase{"ZeroTotalLength", 1, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FiltersDropTheirProtocolOnly) {
    // TCP 100 counts 60, UDP 100 counts 72, ICMP 100 counts 100.
    const struct {
        kv::LONG CSettings::*filter;
        kv::DWORD bytes;
    } cases[] = {{&CSettings::m_bFilterTcp, 172},
                 {&CSettings::m_bFilterUdp, 160},
                 {&CSettings::m_bFilterIcmp, 132}};
    for (const auto& c : cases) {
        ResetCaptureSettings();
        StopCapture();
        g_Settings.*c.filter = 1;
        for (kv::BYTE protocol : {kv::BYTE{6}, kv::BYTE{17}, kv::BYTE{1}})
            Feed(Datagram(protocol, 100));
        EXPECT_EQ(g_dwPackets, 2u) << c.bytes;
        EXPECT_EQ(g_dwBytes, c.bytes);
    }
}

TEST_F(EngineTest, StatusTextShowsTheTotals) {
    char text[64];
    EXPECT_STREQ(FormatStatusText(text, 0, 0), "All packets: 0     Total bytes: 0");
    EXPECT_STREQ(FormatStatusText(text, 4294967295u, 1234567890u),
                 "All packets: 4294967295     Total bytes: 1234567890");

    struct Recorder : IStatusWindow {
        std::string last;
        int calls = 0;
        void SetWindowText(const char* t) override {
            last = t;
            ++calls;
        }
    } status;
    g_pStatusWnd = &status;
    Feed(Datagram(6, 100));
    Feed(Datagram(6, 40)); // not counted: no status update
    Feed(Datagram(1, 84));
    g_pStatusWnd = nullptr;
    EXPECT_EQ(status.calls, 2);
    EXPECT_EQ(status.last, "All packets: 2     Total bytes: 144");
}

TEST_F(EngineTest, OnlyIpv4WithoutOptionsIsProcessed) {
    for (kv::BYTE first : {kv::BYTE{0x46}, kv::BYTE{0x60}, kv::BYTE{0x4F}, kv::BYTE{0x00}}) {
        Ipv4FrameSpec shape = Datagram(1, 84);
        shape.versionIhl = first;
        Feed(shape);
    }
    EXPECT_EQ(g_dwPackets, 0u);
    Feed(Datagram(1, 84));
    EXPECT_EQ(g_dwPackets, 1u);
}

// Where each link type puts the IP header, checked by feeding a frame with
// the datagram at that offset, its link header saying IPv4.
TEST_F(EngineTest, LinkHeaderLengthByLinkType) {
    const struct {
        int linkType;
        int length;
    } fixed[] = {{DLT_EN10MB, 14},     {DLT_IEEE802, 22}, {DLT_LINUX_SLL, 16},
                 {DLT_LINUX_SLL2, 20}, {DLT_RAW, 0},      {DLT_IPV4, 0},
                 {DLT_NULL, 4},        {DLT_LOOP, 4},     {DLT_PPP, 4},
                 {DLT_PPP_SERIAL, 4},  {DLT_C_HDLC, 4},   {DLT_SLIP, 16},
                 {DLT_ATM_RFC1483, 8}, {DLT_NFLOG, -2}};
    for (const auto& c : fixed) {
        EXPECT_EQ(LinkHeaderLength(c.linkType), c.length) << c.linkType;
        StopCapture();
        ASSERT_TRUE(PrepareRecordPath(c.linkType, true, 1000));
        const auto frame = FrameOfLink(c.linkType, BuildIpv4Frame(Datagram(1, 84), 0));
        FeedBytes(frame, frame.size());
        // The same datagram one byte further on is not found.
        const long at = FindNetworkHeader(c.linkType, frame.data(), frame.size());
        EXPECT_EQ(at, c.length >= 0 ? c.length : 16) << c.linkType;
        auto shifted = frame;
        shifted.insert(shifted.begin() + at, 0);
        FeedBytes(shifted, shifted.size());
        EXPECT_EQ(g_dwPackets, 1u) << c.linkType;
    }
    EXPECT_EQ(LinkHeaderLength(DLT_IEEE802_11), kLinkHeaderVariable);
    EXPECT_EQ(LinkHeaderLength(DLT_BLUETOOTH_HCI_H4), kLinkTypeUnsupported);
    EXPECT_FALSE(PrepareRecordPath(DLT_BLUETOOTH_HCI_H4, true, 1000));
}

// 802.11 data frames: the header grows with four addresses and QoS, and
// carries LLC/SNAP before the datagram; other frames carry none.
TEST_F(EngineTest, Ieee80211DataFramesAreFoundFrameByFrame) {
    auto frame80211 = [](kv::BYTE fc0, kv::BYTE fc1, int header) {
        std::vector<kv::BYTE> frame(static_cast<std::size_t>(header), 0);
        frame[0] = fc0;
        frame[1] = fc1;
        const kv::BYTE snap[8] = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
        frame.insert(frame.end(), snap, snap + 8);
        const auto ip = BuildIpv4Frame(Datagram(1, 84), 0);
        frame.insert(frame.end(), ip.begin(), ip.end());
        return frame;
    };
    const struct {
        kv::BYTE fc0, fc1;
        int header;
        long expected;
    } cases[] = {
        {0x08, 0x01, 24, 32}, // data to the access point
        {0x08, 0x03, 30, 38}, // four addresses
        {0x88, 0x02, 26, 34}, // QoS data
        {0x88, 0x83, 36, 44}, // QoS, four addresses, HT control
        {0x80, 0x00, 24, -1}, // beacon (management)
        {0x08, 0x41, 24, -1}, // protected data
        {0x48, 0x01, 24, -1}, // null data
    };
    for (const auto& c : cases) {
        const auto frame = frame80211(c.fc0, c.fc1, c.header);
        EXPECT_EQ(FindNetworkHeader(DLT_IEEE802_11, frame.data(), frame.size()), c.expected)
            << std::hex << int(c.fc0) << " " << int(c.fc1);
        // Cut short, the same frame gives no header rather than a read past its end.
        EXPECT_EQ(FindNetworkHeader(DLT_IEEE802_11, frame.data(), c.header + 7), -1);
    }
    // Radiotap: its own length field, then the 802.11 frame.
    std::vector<kv::BYTE> radio = {0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto inner = frame80211(0x08, 0x01, 24);
    radio.insert(radio.end(), inner.begin(), inner.end());
    EXPECT_EQ(FindNetworkHeader(DLT_IEEE802_11_RADIO, radio.data(), radio.size()), 44);
    radio[2] = 0xFF; // longer than the frame
    EXPECT_EQ(FindNetworkHeader(DLT_IEEE802_11_RADIO, radio.data(), radio.size()), -1);

    ASSERT_TRUE(PrepareRecordPath(DLT_IEEE802_11, true, 1000));
    const auto data = frame80211(0x88, 0x02, 26);
    FeedBytes(data, data.size());
    EXPECT_EQ(g_dwPackets, 1u);
    EXPECT_EQ(g_dwBytes, 84u);
}

TEST_F(EngineTest, FramesTooShortForTheDatagramHeaderAreSkippedAndCounted) {
    const auto frame = BuildIpv4Frame(Datagram(6, 100));
    for (std::size_t captured : {0, 13, 14, 15, 37})
        FeedBytes(frame, captured);
    EXPECT_EQ(g_dwPackets, 0u);
    // Cut before the Ethernet type, before the datagram, or inside the 24
    // datagram bytes read: all truncated.
    EXPECT_EQ(g_dwSkipped[static_cast<int>(FrameSkip::Truncated)], 5u);
    // 38 bytes hold them: the datagram counts with its IP total length even
    // though the capture kept only its start.
    FeedBytes(frame, 38);
    EXPECT_EQ(g_dwPackets, 1u);
    EXPECT_EQ(g_dwBytes, 60u);
}

TEST_F(EngineTest, TickAveragesPayloadOverWholeSecondsOfCaptureTime) {
    EXPECT_EQ(AverageRate(50000, 1000, 11000), 5000u);
    EXPECT_EQ(AverageRate(50000, 1000, 1999), 0u);
    EXPECT_EQ(AverageRate(50000, 1000, 1000), 0u);
    EXPECT_EQ(AverageRate(50000, 1000, 500), 0u); // the tick count went backwards
    EXPECT_EQ(AverageRate(50000, 1000, 12999), 4545u);

    // Capture time drives the ticks while a file is read: a record 10.5 s
    // after the first runs the ticks that time has passed.
    ASSERT_TRUE(PrepareRecordPath(DLT_EN10MB, true, 1000));
    Feed(Datagram(1, 1000), 0);
    for (int i = 0; i < 49; ++i)
        Feed(Datagram(1, 1000), 500);
    EXPECT_EQ(g_dwBytes, 50000u);
    EXPECT_EQ(g_dwAvgRate, 0u);
    Feed(Datagram(1, 1000), 10500);
    EXPECT_EQ(g_dwAvgRate, 5000u); // the tick at 10 s, before the record at 10.5 s
    EXPECT_EQ(g_dwTickBytes, 50000u);
    EXPECT_EQ(g_dwBytes, 51000u);
}

TEST_F(EngineTest, StopCaptureWhenIdleOnlyZeroesTheCounters) {
    Feed(Datagram(6, 100));
    ASSERT_EQ(g_dwPackets, 1u);
    StopCapture();
    EXPECT_EQ(g_dwPackets, 0u);
    EXPECT_EQ(g_dwBytes, 0u);
    EXPECT_TRUE(m_messages.empty());
}

} // namespace

namespace {

TEST_F(EngineTest, DatagramsMakeAndUpdateRowsWithWholeLengths) {
    Feed(Datagram(6, 60));
    ASSERT_EQ(m_table.Rows().size(), 1u);
    const auto& row = m_table.Rows()[0];
    EXPECT_EQ(row.text[0], "10.0.0.1");
    EXPECT_EQ(row.text[1], "1025");
    EXPECT_EQ(row.text[2], "10.0.0.2");
    EXPECT_EQ(row.text[3], "80");
    EXPECT_EQ(row.text[4], "TCP");
    EXPECT_EQ(row.text[5], "60");
    EXPECT_EQ(m_table.InvalidateCount(), 1);

    Feed(Datagram(6, 52));
    ASSERT_EQ(m_table.Rows().size(), 1u);
    EXPECT_EQ(m_table.Rows()[0].text[5], "112");
    EXPECT_EQ(g_dwBytes, 32u); // the totals count payload: 20 + 12

    Ipv4FrameSpec reverse = Datagram(6, 60);
    std::swap(reverse.srcAddr, reverse.dstAddr);
    std::swap(reverse.srcPort, reverse.dstPort);
    Feed(reverse);
    ASSERT_EQ(m_table.Rows().size(), 2u);
    EXPECT_EQ(m_table.Rows()[1].text[0], "10.0.0.2");
    EXPECT_EQ(m_table.Rows()[1].text[1], "80");

    // A dropped datagram (no payload) leaves the rows alone.
    Feed(Datagram(6, 40));
    EXPECT_EQ(m_table.Rows()[0].text[5], "112");
}

} // namespace
