#include "capture/engine.h"
#include "capture/pcap_writer.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/capture_engine/engine_fixture.h"
#include "tests/support/temp_dir.h"

#include <array>
#include <chrono>
#include <pcap/dlt.h>
#include <thread>

namespace {

class CaptureFileTest : public EngineTest {
protected:
    struct Record {
        long long ms;
        Ipv4FrameSpec shape;
        kv::DWORD captured = 0; // 0: the whole frame
    };

    std::string WriteFile(const std::vector<Record>& records, bool pcapng = false,
                          int linkType = DLT_EN10MB) {
        const std::string path = m_dir.file(pcapng ? "in.pcapng" : "in.pcap");
        CPcapWriter writer;
        EXPECT_TRUE(writer.Open(path, linkType, 65535, pcapng));
        for (const Record& r : records) {
            const auto frame = BuildIpv4Frame(r.shape);
            const kv::DWORD size = static_cast<kv::DWORD>(frame.size());
            writer.Write(static_cast<kv::DWORD>(1700000000 + r.ms / 1000),
                         static_cast<kv::DWORD>(r.ms % 1000) * 1000, frame.data(),
                         r.captured ? r.captured : size, size);
        }
        EXPECT_TRUE(writer.Close());
        return path;
    }

    // Reads the file to its end through the engine, keeping rows and counters.
    bool ReadThrough(const std::string& path) {
        if (StartCaptureFile(path.c_str(), 1000) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!g_bCaptureEnded && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EndCaptureThread();
        return g_bCaptureEnded != 0;
    }

    kvtest::TempDir m_dir;
};

TEST_F(CaptureFileTest, EveryRecordOfOddLengthsIsFoundInPcapAndPcapng) {
    // Records of 61..67 bytes follow each other without padding in a file; a
    // walk that rounded their lengths up would land inside the next record.
    std::vector<Record> records;
    kv::DWORD payload = 0;
    for (kv::WORD length = 47; length <= 53; ++length) {
        records.push_back({0, Datagram(1, length)});
        payload += length;
    }
    for (bool pcapng : {false, true}) {
        const std::string path = WriteFile(records, pcapng);
        ASSERT_TRUE(ReadThrough(path)) << path;
        EXPECT_EQ(g_dwPackets, records.size()) << path;
        EXPECT_EQ(g_dwBytes, payload) << path;
        ASSERT_EQ(m_table.Rows().size(), 1u);
        EXPECT_EQ(m_table.Rows()[0].data->dwBytes, payload);
        StopCapture();
        EXPECT_TRUE(m_table.Rows().empty());
        EXPECT_EQ(g_dwPackets, 0u);
    }
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(CaptureFileTest, FlowsAgeByTheCaptureTimeStamps) {
    // Idle timeout 10 s, a tick every second of capture time: A, last seen at
    // 0 s, survives the tick at 10 s and goes at the tick at 11 s.
    Ipv4FrameSpec a = Datagram(17, 100);
    Ipv4FrameSpec b = Datagram(17, 100);
    b.srcPort = 2000;
    const std::string path = WriteFile({{0, a}, {0, b}, {5000, b}, {10000, b}});
    ASSERT_TRUE(ReadThrough(path));
    EXPECT_EQ(m_table.Rows().size(), 2u);
    StopCapture();

    const std::string later = WriteFile({{0, a}, {0, b}, {5000, b}, {10000, b}, {11000, b}});
    ASSERT_TRUE(ReadThrough(later));
    ASSERT_EQ(m_table.Rows().size(), 1u);
    EXPECT_EQ(m_table.Rows()[0].text[1], "2000");
    EXPECT_EQ(m_table.Rows()[0].data->dwFirstSeen + 11000, m_table.Rows()[0].data->dwLastSeen);
    // The tick at 11 s runs before the record at 11 s: four datagrams of 72 bytes.
    EXPECT_EQ(g_dwAvgRate, 4u * 72 / 11);
}

// The capture thread hands records over in batches and looks ahead at their
// flows; what it makes of a file must be exactly what the records give one by
// one: many flows taking turns, flows ageing out and coming back, datagrams
// without payload, frames cut short and IPv4 with options in between.
TEST_F(CaptureFileTest, ReadingAFileGivesWhatTheRecordsGiveOneByOne) {
    g_Settings.m_dwIdleTimeout = 1500;
    std::vector<Record> records;
    for (int i = 0; i < 5000; ++i) {
        const int flow = (i * 37) % (i < 2500 ? 400 : 150);
        Ipv4FrameSpec shape =
            Datagram(flow % 3 ? 6 : 17, static_cast<kv::WORD>(40 + (i * 13) % 200));
        shape.srcAddr = Ipv4(10, 1, static_cast<kv::BYTE>(flow / 100), static_cast<kv::BYTE>(flow));
        shape.srcPort = static_cast<kv::WORD>(1024 + flow);
        if (i % 97 == 0)
            shape.versionIhl = 0x46;
        records.push_back({i * 2, shape, i % 89 == 0 ? 14u + 20u : 0u});
    }

    struct Snapshot {
        std::vector<std::vector<std::string>> texts;
        std::vector<std::array<kv::DWORD, 4>> data;
        kv::DWORD packets, bytes, truncated;
        bool operator==(const Snapshot&) const = default;
    };
    auto take = [&] {
        Snapshot s{{}, {}, g_dwPackets, g_dwBytes, g_dwTruncated};
        for (const auto& row : m_table.Rows()) {
            s.texts.emplace_back(std::begin(row.text), std::end(row.text));
            s.data.push_back({row.data->dwBytes, row.data->dwBytesAtTick, row.data->dwFirstSeen,
                              row.data->dwLastSeen});
        }
        return s;
    };

    ASSERT_TRUE(ReadThrough(WriteFile(records)));
    const Snapshot read = take();
    StopCapture();

    ASSERT_TRUE(PrepareRecordPath(DLT_EN10MB, true, 1000));
    g_dwPackets = 0;
    g_dwBytes = 0;
    for (const Record& r : records)
        FeedBytes(BuildIpv4Frame(r.shape), r.captured ? r.captured : BuildIpv4Frame(r.shape).size(),
                  r.ms);
    const Snapshot fed = take();

    EXPECT_GT(fed.texts.size(), 100u); // the test means something only with many rows
    EXPECT_GT(fed.truncated, 0u);
    EXPECT_TRUE(read == fed);
    EXPECT_EQ(read.texts.size(), fed.texts.size());
    EXPECT_EQ(read.packets, fed.packets);
}

TEST_F(CaptureFileTest, SnappedRecordsCountWhenTheirHeadersAreThere) {
    const std::string path =
        WriteFile({{0, Datagram(6, 1500), 14 + 24}, {0, Datagram(6, 1500), 14 + 23}});
    ASSERT_TRUE(ReadThrough(path));
    EXPECT_EQ(g_dwPackets, 1u);
    EXPECT_EQ(g_dwBytes, 1460u);
    EXPECT_EQ(g_dwTruncated, 1u);
}

TEST_F(CaptureFileTest, UnusableFilesAreRefusedWithAMessage) {
    const std::string bluetooth = WriteFile({{0, Datagram(1, 84)}}, false, DLT_BLUETOOTH_HCI_H4);
    EXPECT_EQ(StartCaptureFile(bluetooth.c_str(), 1000), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Error");
    EXPECT_EQ(m_messages[0].type & kv::MB_ICONMASK, kv::MB_ICONERROR);
    EXPECT_EQ(m_messages[0].text.rfind("Cannot get network type!\n", 0), 0u);
    EXPECT_NE(m_messages[0].text.find("(187)"), std::string::npos);
    EXPECT_EQ(g_bCapturing, 0);

    const std::string text = m_dir.file("notes.txt");
    ASSERT_TRUE(kvtest::WriteWholeFile(text, "not a capture\n"));
    for (const std::string& path : {text, m_dir.file("missing.pcap")}) {
        m_messages.clear();
        EXPECT_EQ(StartCaptureFile(path.c_str(), 1000), 1);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Error");
        EXPECT_NE(m_messages[0].text.find(path), std::string::npos);
    }
    StopCapture();
}

TEST_F(CaptureFileTest, LiveOpenFailureShowsTheDriverMessage) {
    EXPECT_EQ(StartCapture("kv-no-such-if0"), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Error");
    EXPECT_EQ(m_messages[0].text.rfind("Unable to open the driver, Error Code : ", 0), 0u);
    EXPECT_EQ(g_bCapturing, 0);
    StopCapture();
}

} // namespace
