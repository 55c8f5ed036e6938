// The filter expression and -c of korvanta-capture on a capture file, and the
// live view's screen.
#include "capture/pcap_writer.h"
#include "tests/capture_engine/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/korvanta-capture/host_live_view.h"
#include "tools/korvanta-capture/host_options.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

namespace {

// Path of the program under test, taken from the build; every run below puts it first in argv.
const std::string kHost = KV_CAPTURE_BIN;

// Three TCP datagrams 10.0.0.1:1025 -> 10.0.0.2:80 of 100 bytes, one UDP
// 10.0.0.3:53 -> 10.0.0.1:5353 of 128, one ICMP 10.0.0.2 -> 10.0.0.1 of 84.
std::string WriteTraffic(const kvtest::TempDir& dir) {
    const std::string path = dir.file("traffic.pcap");
    CPcapWriter writer;
    EXPECT_TRUE(writer.Open(path, DLT_EN10MB));
    // Each call writes one Ethernet frame whose captured and original lengths are both its full
    // size, stamped at a fixed base plus second with zero microseconds, so the records come one
    // second apart.
    auto put = [&](int second, kv::BYTE protocol, kv::DWORD src, kv::WORD sport, kv::DWORD dst,
                   kv::WORD dport, kv::WORD length) {
        Ipv4FrameSpec shape;
        shape.protocol = protocol;
        shape.srcAddr = src;
        shape.srcPort = sport;
        shape.dstAddr = dst;
        shape.dstPort = dport;
        shape.totalLength = length;
        const auto frame = BuildIpv4Frame(shape);
        writer.Write(1700000000 + second, 0, frame.data(), static_cast<kv::DWORD>(frame.size()),
                     static_cast<kv::DWORD>(frame.size()));
    };
    put(0, 6, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 80, 100);
    put(1, 17, Ipv4(10, 0, 0, 3), 53, Ipv4(10, 0, 0, 1), 5353, 128);
    put(2, 6, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 80, 100);
    put(3, 1, Ipv4(10, 0, 0, 2), 0x0800, Ipv4(10, 0, 0, 1), 0x1234, 84);
    put(4, 6, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 80, 100);
    EXPECT_TRUE(writer.Close());
    return path;
}

// Keeps the JSON up to the avg_rate key, so the checks see only the packet and byte totals;
// without that key find gives npos and the whole text is kept, which then fails to match.
std::string Totals(const std::string& json) {
    return json.substr(0, json.find(",\"avg_rate\""));
}

TEST(HostFilter, ExpressionAndCountOnAFile) {
    kvtest::TempDir dir;
    const std::string pcap = WriteTraffic(dir);
    const struct {
        std::vector<std::string> args;
        const char* totals;
    } cases[] = {
        {{}, "{\"packets\":5,\"bytes\":364"},
        {{"tcp port 80"}, "{\"packets\":3,\"bytes\":180"},
        {{"udp"}, "{\"packets\":1,\"bytes\":100"},
        // Words of the expression may come apart, as a shell splits them.
        {{"host", "10.0.0.2"}, "{\"packets\":4,\"bytes\":264"},
        {{"icmp", "or", "udp"}, "{\"packets\":2,\"bytes\":184"},
        {{"port 9"}, "{\"packets\":0,\"bytes\":0"},
        {{"-c", "2"}, "{\"packets\":2,\"bytes\":160"},
        {{"-c", "2", "tcp"}, "{\"packets\":2,\"bytes\":120"},
        {{"-c", "9", "tcp"}, "{\"packets\":3,\"bytes\":180"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kHost,    "-r",         pcap,
                                         "--json", "--settings", dir.file("s.ini")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(argv);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitCode, 0) << shown << r.err;
        EXPECT_EQ(Totals(r.out), c.totals) << shown << r.out;
        EXPECT_EQ(r.out.find("kernel_"), std::string::npos) << "a file has no kernel counts";
    }
}

// Every bad input must exit with 2, leave stdout empty and say why on stderr; the -c cases reject
// zero, a negative number and a missing value.
TEST(HostFilter, BadExpressionOrCountIsAUsageError) {
    kvtest::TempDir dir;
    const std::string pcap = WriteTraffic(dir);
    const struct {
        std::vector<std::string> args;
        const char* stderrHas;
    } cases[] = {
        {{"-r", pcap, "tcp port"}, "syntax error"},
        {{"-r", pcap, "tcp", "port", "http2x"}, "bad filter expression \"tcp port http2x\": "},
        {{"-r", pcap, "-c", "0"}, "-c takes a number of datagrams"},
        {{"-r", pcap, "-c", "-5"}, "-c takes a number of datagrams"},
        {{"-r", pcap, "-c"}, "-c needs a value"},
        {{"-D", "tcp"}, "-D takes no filter expression"},
    };
    for (const auto& c : cases) {
        // No -r here: each case brings its own source, so the -D case runs without a file.
        std::vector<std::string> argv = {kHost, "--settings", dir.file("s.ini")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(argv);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// Words that are not options are joined with single spaces in the order given, even with --json
// and -c between them; -c takes up to 4294967295, and one more is refused.
TEST(HostFilter, OptionsCollectTheExpressionWords) {
    HostOptions options;
    std::string error;
    ASSERT_TRUE(ParseHostOptions({"-i", "eth0", "tcp", "--json", "port", "443", "-c", "10"},
                                 options, error))
        << error;
    EXPECT_EQ(options.filter, "tcp port 443");
    EXPECT_EQ(options.count, 10ul);
    EXPECT_TRUE(options.json);
    ASSERT_TRUE(ParseHostOptions({"-r", "f.pcap", "-c", "4294967295"}, options, error)) << error;
    EXPECT_EQ(options.count, 4294967295ul);
    EXPECT_FALSE(ParseHostOptions({"-r", "f.pcap", "-c", "4294967296"}, options, error));
}

// LargestFirstTop must agree with the first n of LargestFirst's full order for every n from 0 to
// one past the entry count, where it gives all seven. By position the order is 1 and 3 (30 bytes,
// same first seen, list order), then 5, then 2 and 6 (10 bytes, first seen 2) before 0, and 4
// last.
TEST(HostLiveView, LargestFirstTopMatchesTheFullOrder) {
    // Ties on bytes go to the earlier first seen, then to the list's order.
    const std::vector<FlowSize> sizes = {{10, 5}, {30, 0}, {10, 2}, {30, 0},
                                         {0, 0},  {20, 9}, {10, 2}};
    std::vector<HostFlow> flows(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        flows[i].bytes = sizes[i].bytes;
        flows[i].firstSeenMs = sizes[i].firstSeenMs;
    }
    const std::vector<std::uint32_t> full = LargestFirst(flows);
    for (std::size_t n = 0; n <= sizes.size() + 1; ++n) {
        const std::vector<std::uint32_t> top = LargestFirstTop(sizes, n);
        ASSERT_EQ(top.size(), std::min(n, sizes.size()));
        EXPECT_TRUE(std::equal(top.begin(), top.end(), full.begin())) << n;
    }
}

// Each screen is checked at three terminal sizes, down to 2 by 10, with a 200-character host name
// that has to be cut to the width.
TEST(HostLiveView, ScreenFitsTheTerminal) {
    LiveHeader header;
    header.source = "eth0";
    header.packets = 1234;
    header.bytes = 5 << 20;
    header.flows = 100000;
    header.haveKernelDrops = true;
    header.kernelDrops = 7;
    const std::string longName(200, 'h');
    std::vector<HostFlow> shown(3);
    shown[0] = {longName, "443", "10.0.0.2", "55000", "TCP", "", "", 9000, 0, 0};
    shown[1] = {"10.0.0.3", "53", "10.0.0.1", "5353", "UDP", "", "", 800, 0, 0};
    shown[2] = {"10.0.0.4", "1", "10.0.0.1", "2", "UDP", "", "", 70, 0, 0};
    for (const auto& [rows, cols] : {std::pair{24, 80}, std::pair{6, 40}, std::pair{2, 10}}) {
        const std::string screen = FormatLiveScreen(header, shown, rows, cols);
        // rfind at position 0 looks only at the start, so this checks that the screen begins with
        // the ANSI cursor-home sequence; it must also end with erase-below.
        ASSERT_EQ(screen.rfind("\x1b[H", 0), 0u);
        ASSERT_EQ(screen.substr(screen.size() - 3), "\x1b[J");
        // Dropping the three-byte sequences at both ends leaves the lines, separated by CRLF, each
        // ending with erase-to-end-of-line.
        const std::string body = screen.substr(3, screen.size() - 6);
        int lines = 0;
        for (std::size_t at = 0; at < body.size();) {
            std::size_t end = body.find("\r\n", at);
            const std::string line = body.substr(at, end == std::string::npos ? end : end - at);
            ASSERT_GE(line.size(), 3u);
            EXPECT_EQ(line.substr(line.size() - 3), "\x1b[K");
            // The trailing three-byte erase sequence takes no columns, so only the text before it
            // has to fit.
            EXPECT_LE(line.size() - 3, static_cast<std::size_t>(cols)) << line;
            ++lines;
            if (end == std::string::npos)
                break;
            at = end + 2;
        }
        // Never more lines than the screen has, and no line end after its last.
        EXPECT_LE(lines, rows);
        if (rows == 24) {
            EXPECT_EQ(lines, 7); // title, totals, flows line, column heads, 3 flows
            EXPECT_NE(body.find("Datagrams 1234"), std::string::npos) << body;
            EXPECT_NE(body.find("Dropped by kernel 7"), std::string::npos) << body;
            EXPECT_NE(body.find("Flows 100000, the 3 largest shown"), std::string::npos) << body;
            // The 9000-byte flow whose name is the long run of h comes before the 800-byte one.
            EXPECT_LT(body.find("hhhh"), body.find("10.0.0.3")) << "largest first";
        }
    }
    // Four rows go to the title, totals, flows line and column heads, so 24 rows leave 20 for
    // flows and 4 or fewer leave none.
    EXPECT_EQ(LiveTableRows(24), 20u);
    EXPECT_EQ(LiveTableRows(4), 0u);
    EXPECT_EQ(LiveTableRows(0), 0u);
}

} // namespace

// A pcapng file whose interfaces differ in link type is read by our own
// reader, and the expression is compiled for each record's link type, also
// when an interface is described after the first packets.
TEST(HostFilter, ExpressionOnAFileOfSeveralLinkTypes) {
    kvtest::TempDir dir;
    Ipv4FrameSpec udp;
    udp.protocol = 17;
    udp.totalLength = 128;
    Ipv4FrameSpec tcp;
    tcp.protocol = 6;
    tcp.totalLength = 100;
    const auto udpDatagram = BuildIpv4Frame(udp, 0);
    const auto tcpDatagram = BuildIpv4Frame(tcp, 0);
    // Two passes: interface 1 is described before any packet, then only after two packets on
    // interface 0, so the reader must learn a link type partway through the file.
    for (const bool describedLater : {false, true}) {
        const std::string path = dir.file(describedLater ? "later.pcapng" : "mixed.pcapng");
        CPcapWriter writer;
        // Open sets up interface 0 as Ethernet; AddInterface later adds interface 1 as Linux
        // cooked capture.
        ASSERT_TRUE(writer.Open(path, DLT_EN10MB, 65535, true));
        auto put = [&](int iface, int linkType, const std::vector<kv::BYTE>& datagram) {
            // FrameOfLink puts the link type's header before the datagram; the last Write argument
            // picks the interface the record belongs to.
            const auto frame = FrameOfLink(linkType, datagram);
            const auto size = static_cast<kv::DWORD>(frame.size());
            writer.Write(1700000000, 0, frame.data(), size, size, static_cast<kv::DWORD>(iface));
        };
        if (!describedLater) {
            // AddInterface returns the new interface's index, 1, since Open already made interface
            // 0.
            ASSERT_EQ(writer.AddInterface(DLT_LINUX_SLL), 1);
        }
        put(0, DLT_EN10MB, udpDatagram);
        put(0, DLT_EN10MB, tcpDatagram);
        if (describedLater) {
            ASSERT_EQ(writer.AddInterface(DLT_LINUX_SLL), 1);
        }
        put(1, DLT_LINUX_SLL, udpDatagram);
        put(1, DLT_LINUX_SLL, tcpDatagram);
        put(1, DLT_LINUX_SLL, udpDatagram);
        ASSERT_TRUE(writer.Close());

        // Each UDP 128 counts 100 and each TCP 100 counts 60. udp matches one Ethernet and two
        // cooked records for 300, and tcp matches one of each for 120, so the expression must work
        // on both link types.
        const struct {
            const char* expression;
            const char* totals;
        } cases[] = {
            {"udp", "{\"packets\":3,\"bytes\":300"},
            {"tcp", "{\"packets\":2,\"bytes\":120"},
        };
        for (const auto& c : cases) {
            const ProgramResult r = RunProgram(
                {kHost, "-r", path, "--json", "--settings", dir.file("s.ini"), c.expression});
            EXPECT_EQ(r.exitCode, 0) << path << " " << c.expression << r.err;
            EXPECT_EQ(Totals(r.out), c.totals) << path << " " << c.expression << r.out;
        }
    }
}
