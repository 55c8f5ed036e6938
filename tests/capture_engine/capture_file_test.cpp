#include "capture/engine.h"
#include "capture/pcap_source.h"
#include "capture/pcap_writer.h"
#include "capture/pcapng_reader.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/capture_engine/engine_fixture.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <pcap/dlt.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>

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
        kv::DWORD packets, bytes;
        std::array<kv::DWORD, kFrameSkipReasons> skipped;
        bool operator==(const Snapshot&) const = default;
    };
    auto take = [&] {
        Snapshot s{{}, {}, g_dwPackets, g_dwBytes, {}};
        std::copy(std::begin(g_dwSkipped), std::end(g_dwSkipped), s.skipped.begin());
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
    EXPECT_GT(fed.skipped[static_cast<int>(FrameSkip::Truncated)], 0u);
    EXPECT_GT(fed.skipped[static_cast<int>(FrameSkip::Ipv4Options)], 0u);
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
    EXPECT_EQ(g_dwSkipped[static_cast<int>(FrameSkip::Truncated)], 1u);
}

TEST_F(CaptureFileTest, UnusableFilesAreRefusedWithAMessage) {
    const std::string bluetooth = WriteFile({{0, Datagram(1, 84)}}, false, DLT_BLUETOOTH_HCI_H4);
    EXPECT_EQ(StartCaptureFile(bluetooth.c_str(), 1000), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Error");
    EXPECT_EQ(m_messages[0].type & kv::MB_ICONMASK, kv::MB_ICONERROR);
    // The type is named and refused, with the types that are read.
    EXPECT_EQ(m_messages[0].text.rfind("Link type BLUETOOTH_HCI_H4 (187) is not supported.", 0), 0u)
        << m_messages[0].text;
    EXPECT_NE(m_messages[0].text.find("LINUX_SLL2, PPP, PPP_SERIAL"), std::string::npos);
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

namespace {

class LinkFileTest : public CaptureFileTest {};

// One file of each link type added for its own sake, written as libpcap
// writes them, read back through the engine.
TEST_F(LinkFileTest, EachNewLinkTypeIsReadFromAFile) {
    for (const int linkType :
         {DLT_PPP_SERIAL, DLT_SLIP, DLT_RAW, DLT_IPV4, DLT_NFLOG, DLT_ATM_RFC1483}) {
        const std::string path = m_dir.file("link" + std::to_string(linkType) + ".pcap");
        CPcapWriter writer;
        ASSERT_TRUE(writer.Open(path, linkType));
        const auto frame = FrameOfLink(linkType, BuildIpv4Frame(Datagram(17, 128), 0));
        const auto size = static_cast<kv::DWORD>(frame.size());
        writer.Write(1700000000, 0, frame.data(), size, size);
        ASSERT_TRUE(writer.Close());
        ASSERT_TRUE(ReadThrough(path)) << linkType;
        EXPECT_EQ(g_nLinkType, linkType);
        EXPECT_EQ(g_dwPackets, 1u) << linkType;
        EXPECT_EQ(g_dwBytes, 100u) << linkType;
        StopCapture();
    }
    EXPECT_TRUE(m_messages.empty());
}

// A pcapng file whose interfaces differ in link type, which libpcap refuses:
// every interface of a supported type is read, the others are counted.
TEST_F(LinkFileTest, PcapngWithInterfacesOfSeveralLinkTypes) {
    const std::string path = m_dir.file("mixed.pcapng");
    CPcapWriter writer;
    ASSERT_TRUE(writer.Open(path, DLT_EN10MB, 65535, true));
    ASSERT_EQ(writer.AddInterface(DLT_LINUX_SLL), 1);
    ASSERT_EQ(writer.AddInterface(DLT_BLUETOOTH_HCI_H4), 2);
    ASSERT_EQ(writer.AddInterface(DLT_RAW), 3);
    const auto ip = BuildIpv4Frame(Datagram(17, 128), 0);
    const int order[] = {0, 1, 2, 3, 2, 1, 0};
    for (int i = 0; i < 7; ++i) {
        const int iface = order[i];
        const int type = iface == 0   ? DLT_EN10MB
                         : iface == 1 ? DLT_LINUX_SLL
                         : iface == 2 ? DLT_BLUETOOTH_HCI_H4
                                      : DLT_RAW;
        const auto frame = FrameOfLink(type, ip);
        const auto size = static_cast<kv::DWORD>(frame.size());
        writer.Write(1700000000 + i, 250000, frame.data(), size, size,
                     static_cast<kv::DWORD>(iface));
    }
    ASSERT_TRUE(writer.Close());

    ASSERT_TRUE(ReadThrough(path));
    EXPECT_TRUE(m_messages.empty());
    EXPECT_TRUE(g_lpAdapter->AtEndOfFile());
    EXPECT_EQ(g_nLinkType, DLT_EN10MB);
    EXPECT_EQ(g_dwPackets, 5u);
    EXPECT_EQ(g_dwBytes, 500u);
    EXPECT_EQ(g_dwSkipped[static_cast<int>(FrameSkip::UnsupportedInterface)], 2u);
    ASSERT_EQ(m_table.Rows().size(), 1u);
    // The records' own time stamps: 6 s from first to last.
    EXPECT_EQ(m_table.Rows()[0].data->dwLastSeen - m_table.Rows()[0].data->dwFirstSeen, 6000u);
    StopCapture();

    // Damage after the first records: what was read counts, and the reader says why it stopped.
    const std::string bytes = kvtest::ReadWholeFile(path);
    ASSERT_GT(bytes.size(), 10u);
    ASSERT_TRUE(kvtest::WriteWholeFile(path, bytes.substr(0, bytes.size() - 10)));
    ASSERT_TRUE(ReadThrough(path));
    EXPECT_FALSE(g_lpAdapter->AtEndOfFile());
    EXPECT_EQ(g_lpAdapter->LastErrorText(), "truncated block");
    EXPECT_EQ(g_dwPackets, 4u);
    StopCapture();

    // An interface described after the first packets: libpcap reads up to
    // it, our reader goes on from there.
    CPcapWriter later;
    ASSERT_TRUE(later.Open(path, DLT_EN10MB, 65535, true));
    const auto eth = FrameOfLink(DLT_EN10MB, ip);
    const auto sll = FrameOfLink(DLT_LINUX_SLL, ip);
    for (int i = 0; i < 3; ++i)
        later.Write(1700000000, 0, eth.data(), static_cast<kv::DWORD>(eth.size()),
                    static_cast<kv::DWORD>(eth.size()));
    ASSERT_EQ(later.AddInterface(DLT_LINUX_SLL), 1);
    for (int i = 0; i < 2; ++i) {
        later.Write(1700000001, 0, sll.data(), static_cast<kv::DWORD>(sll.size()),
                    static_cast<kv::DWORD>(sll.size()), 1);
        later.Write(1700000002, 0, eth.data(), static_cast<kv::DWORD>(eth.size()),
                    static_cast<kv::DWORD>(eth.size()), 0);
    }
    ASSERT_TRUE(later.Close());
    ASSERT_TRUE(ReadThrough(path));
    EXPECT_TRUE(g_lpAdapter->AtEndOfFile()) << g_lpAdapter->LastErrorText();
    EXPECT_EQ(g_dwPackets, 7u);
    EXPECT_TRUE(m_messages.empty());
    StopCapture();

    // Not one interface of a type that is read: refused, naming the type.
    CPcapWriter none;
    ASSERT_TRUE(none.Open(path, DLT_BLUETOOTH_HCI_H4, 65535, true));
    ASSERT_EQ(none.AddInterface(DLT_USB_LINUX), 1);
    ASSERT_TRUE(none.Close());
    EXPECT_EQ(StartCaptureFile(path.c_str(), 1000), 1);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text.rfind("Link type BLUETOOTH_HCI_H4 (187) is not supported.", 0), 0u)
        << m_messages[0].text;
}

// A section written in the other byte order, with nanosecond stamps, a
// simple packet block and blocks the reader steps over.
TEST(PcapngReader, ReadsSectionsOfEitherByteOrder) {
    std::string file;
    auto be32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            file += static_cast<char>(v >> s);
    };
    auto be16 = [&](std::uint16_t v) {
        file += static_cast<char>(v >> 8);
        file += static_cast<char>(v);
    };
    be32(0x0A0D0D0A), be32(28), be32(0x1A2B3C4D), be16(1), be16(0), be32(0xFFFFFFFF),
        be32(0xFFFFFFFF), be32(28);
    // Interface: raw IPv4 (101), nanosecond resolution (option 9, value 9).
    be32(1), be32(32), be16(101), be16(0), be32(0), be16(9), be16(1);
    file.append("\x09\0\0\0", 4);
    be16(0), be16(0), be32(32);
    // A custom block to step over.
    be32(0x00000BAD), be32(16), be32(0), be32(16);
    const auto ip = BuildIpv4Frame(Datagram(17, 28), 0);
    // Enhanced packet at 1.5 s in nanoseconds.
    const std::uint64_t stamp = 1500000000ull;
    be32(6), be32(32 + 28), be32(0), be32(static_cast<std::uint32_t>(stamp >> 32)),
        be32(static_cast<std::uint32_t>(stamp)), be32(28), be32(28);
    file.append(ip.begin(), ip.end());
    be32(32 + 28);
    // Simple packet block: no stamp, the interface's snapshot length (0: none).
    be32(3), be32(16 + 28), be32(28);
    file.append(ip.begin(), ip.end());
    be32(16 + 28);

    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    CPcapngReader reader;
    ASSERT_TRUE(reader.Open(stream)) << reader.ErrorText();
    EXPECT_EQ(reader.LinkTypes(), std::vector<int>{DLT_RAW});
    CPcapngReader::Record record;
    ASSERT_TRUE(reader.Next(record)) << reader.ErrorText();
    EXPECT_EQ(record.linkType, DLT_RAW);
    EXPECT_EQ(record.seconds, 1);
    EXPECT_EQ(record.microseconds, 500000);
    EXPECT_EQ(record.captured, 28u);
    EXPECT_EQ(std::vector<kv::BYTE>(record.data, record.data + 28), ip);
    ASSERT_TRUE(reader.Next(record));
    EXPECT_EQ(record.captured, 28u);
    EXPECT_FALSE(reader.Next(record));
    EXPECT_TRUE(reader.AtEnd());
    std::fclose(stream);

    // Damage: a packet longer than its block, and lengths that disagree.
    for (const auto& [at, value, error] :
         {std::tuple{std::size_t{28 + 32 + 16 + 23}, '\x40', "packet data longer than its block"},
          std::tuple{std::size_t{28 + 32 + 16 + 7}, '\x38',
                     "the block's two length fields differ"}}) {
        std::string broken = file;
        broken[at] = value;
        FILE* s = fmemopen(broken.data(), broken.size(), "rb");
        CPcapngReader r;
        // The first packet is read with the interfaces, so its damage may refuse the file.
        if (r.Open(s)) {
            EXPECT_FALSE(r.Next(record));
        }
        EXPECT_FALSE(r.AtEnd());
        EXPECT_EQ(r.ErrorText(), error);
        std::fclose(s);
    }
}

TEST_F(CaptureFileTest, MessagesSayWhatIsWrongWithTheFile) {
    const std::string empty = m_dir.file("empty.pcap");
    ASSERT_TRUE(kvtest::WriteWholeFile(empty, ""));
    const std::string folder = m_dir.file("folder.pcap");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {empty, "the file is empty."},
        {folder, "it is a folder, not a file."},
        {m_dir.file("missing.pcap"), "there is no file by that name."},
    };
    for (const auto& c : cases) {
        m_messages.clear();
        EXPECT_EQ(StartCaptureFile(c.path.c_str(), 1000), 1);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text, "Cannot open capture file \"" + c.path + "\": " + c.says);
    }
}

} // namespace
