/*
 * Runs the capture program at KV_CAPTURE_BIN as a child process and checks its exit codes,
 * standard output, standard error and the files it leaves behind. It also unit-tests the host
 * output helpers JsonString, LargestFirst, FormatJson and HumanBytes directly. HostTest's SetUp
 * writes a fresh Ethernet pcap of seven frames into a temporary folder before each test, and most
 * tests read that file with -r and a settings path in the same folder. Tests that need an
 * unprivileged user rerun the program through setpriv as uid and gid 65534 when the test itself
 * runs as root, and skip when setpriv is absent.
 */
#include "capture/pcap_writer.h"
#include "tests/capture_engine/run_program.h"
#include "tests/support/temp_dir.h"
#include "tools/korvanta-capture/host_output.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string kHost = KV_CAPTURE_BIN;

// Sets only the protocol, addresses, ports and IPv4 total length. Every other field keeps its
// Ipv4FrameSpec default, so the Ethernet type and version/IHL byte come from there.
Ipv4FrameSpec FrameShape(kv::BYTE protocol, kv::DWORD src, kv::WORD sport, kv::DWORD dst,
                         kv::WORD dport, kv::WORD length) {
    Ipv4FrameSpec shape;
    shape.protocol = protocol;
    shape.srcAddr = src;
    shape.srcPort = sport;
    shape.dstAddr = dst;
    shape.dstPort = dport;
    shape.totalLength = length;
    return shape;
}

class HostTest : public ::testing::Test {
protected:
    // Writes seven frames in a fixed order. The expected JSON and table in the tests below depend
    // on these exact frames, lengths and times.
    void SetUp() override {
        m_pcap = m_dir.file("traffic.pcap");
        m_ini = m_dir.file("capture.ini");
        CPcapWriter writer;
        // A fatal assertion here ends SetUp, and gtest then skips the test body instead of running
        // it on a missing file.
        ASSERT_TRUE(writer.Open(m_pcap, DLT_EN10MB));
        auto put = [&](long long ms, const Ipv4FrameSpec& shape) {
            const auto frame = BuildIpv4Frame(shape);
            // Turns the offset in ms into pcap seconds and microseconds. For example, ms=1200
            // gives 1700000001 s and 200*1000 = 200000 µs. Captured and original lengths are
            // equal, so no frame is marked truncated.
            writer.Write(static_cast<kv::DWORD>(1700000000 + ms / 1000),
                         static_cast<kv::DWORD>(ms % 1000) * 1000, frame.data(),
                         static_cast<kv::DWORD>(frame.size()),
                         static_cast<kv::DWORD>(frame.size()));
        };
        // The same shape is written at 0, 1000 and 2000 ms, so it folds into one flow of 3 × 100 =
        // 300 bytes with first_seen_ms 0 and last_seen_ms 2000.
        const auto tcp = FrameShape(6, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 80, 100);
        put(0, tcp);
        put(500, FrameShape(17, Ipv4(10, 0, 0, 3), 53, Ipv4(10, 0, 0, 1), 5353, 128));
        put(1000, tcp);
        // The expected totals leave this 40-byte frame out of the packet count of 5 and out of the
        // TCP flow's 300 bytes. No not_counted reason is raised for it either.
        put(1200, FrameShape(6, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 80, 40)); // no payload
        // Only the version nibble becomes 6. The link type still says IPv4, so the expected JSON
        // counts this frame as bad_ipv4_header and not as ipv6.
        Ipv4FrameSpec v6 = tcp;
        v6.versionIhl = 0x60;
        put(1300, v6);
        put(2000, tcp);
        // ICMP echo: type 8, code 0 and the checksum stand where ports would be.
        put(2500, FrameShape(1, Ipv4(10, 0, 0, 2), 0x0800, Ipv4(10, 0, 0, 1), 0x1234, 84));
        ASSERT_TRUE(writer.Close());
    }

    // Owns the folder that traffic.pcap and capture.ini live in. capture.ini is not written by
    // SetUp, so tests that need settings write it themselves.
    kvtest::TempDir m_dir;
    std::string m_pcap;
    std::string m_ini;
};

// Compares the whole document byte for byte. Flows come out as 300, 128 and then 84 bytes, and
// nothing may be written to stderr.
TEST_F(HostTest, JsonOfAFileGivesTotalsAndFlowsLargestFirst) {
    const ProgramResult r = RunProgram({kHost, "-r", m_pcap, "--json", "--settings", m_ini});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"packets\":5,\"bytes\":364,\"avg_rate\":182,\"truncated\":0,"
              "\"not_counted\":{\"ipv4_options\":0,\"ipv6\":0,\"other_protocol\":0,"
              "\"unsupported_interface\":0,\"bad_ipv4_header\":1,\"truncated\":0},\"flows\":["
              "{\"src\":\"10.0.0.1\",\"sport\":\"1025\",\"dst\":\"10.0.0.2\",\"dport\":\"80\","
              "\"proto\":\"TCP\",\"bytes\":300,\"first_seen_ms\":0,\"last_seen_ms\":2000},"
              "{\"src\":\"10.0.0.3\",\"sport\":\"53\",\"dst\":\"10.0.0.1\",\"dport\":\"5353\","
              "\"proto\":\"UDP\",\"bytes\":128,\"first_seen_ms\":500,\"last_seen_ms\":500},"
              "{\"src\":\"10.0.0.2\",\"sport\":\"2048\",\"dst\":\"10.0.0.1\",\"dport\":\"4660\","
              "\"proto\":\"ICMP\",\"bytes\":84,\"first_seen_ms\":2500,\"last_seen_ms\":2500}]}\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(HostTest, SettingsFileFiltersAndLogs) {
    const std::string log = m_dir.file("packets.log");
    ASSERT_TRUE(kvtest::WriteWholeFile(
        m_ini, "[filters]\nfiltertcp=1\n[log]\nuselogfile=1\nlogtype=6\nlogfile=" + log + "\n"));
    const ProgramResult r = RunProgram({kHost, "-r", m_pcap, "--json", "--settings", m_ini});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"packets\":2,\"bytes\":184,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"TCP\""), std::string::npos);
    const std::string text = kvtest::ReadWholeFile(log);
    std::size_t records = 0;
    // Counts each "Proto: " in the log as one record. The expected total of 2 matches the two
    // packets left after filtering.
    for (std::size_t at = text.find("Proto: "); at != std::string::npos;
         at = text.find("Proto: ", at + 1))
        ++records;
    EXPECT_EQ(records, 2u) << text;
    // The settings object writes every key back at exit.
    EXPECT_NE(kvtest::ReadWholeFile(m_ini).find("idleseconds=10"), std::string::npos);
}

// A log path longer than the settings hold used to be cut, and the log went
// to the file the cut path names: now it is refused with the open warning,
// nothing is created, and the settings keep the path as it was.
TEST_F(HostTest, TooLongLogPathIsRefusedAndKeptInTheSettings) {
    // The folder name alone is 200 characters long, on top of the temporary folder's own path.
    const std::string folder = m_dir.file(std::string(200, 'd'));
    std::filesystem::create_directory(folder);
    // The file part is sized so the whole path is exactly 300 characters: folder.size() + 1 for
    // the slash + (300 - folder.size() - 1).
    const std::string log = folder + "/" + std::string(300 - folder.size() - 1, 'l');
    ASSERT_TRUE(
        kvtest::WriteWholeFile(m_ini, "[log]\nuselogfile=1\nlogtype=6\nlogfile=" + log + "\n"));
    const ProgramResult r = RunProgram({kHost, "-r", m_pcap, "--json", "--settings", m_ini});
    // The refused log does not stop the run: exit code 0 and all 5 packets are still expected.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Cannot open log file \"" + log + "\" for writing!"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("\"packets\":5,"), std::string::npos) << r.out;
    // An empty folder shows that no file was created under a shortened name.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    const std::string ini = kvtest::ReadWholeFile(m_ini);
    EXPECT_NE(ini.find("logfile=" + log + "\n"), std::string::npos) << ini;
    // The path is written back unchanged, but uselogfile is saved as 0.
    EXPECT_NE(ini.find("uselogfile=0\n"), std::string::npos) << ini;
}

TEST_F(HostTest, PortResolveShowsServiceNamesFromTheFileBesideTheProgram) {
    // A copy of the program in a folder of its own, with a "services" file beside it.
    const std::string program = m_dir.file("korvanta-capture");
    // The copy sits in the temporary folder, so the "services" file written next to it is the one
    // beside the program being run.
    std::filesystem::copy_file(kHost, program);
    ASSERT_TRUE(kvtest::WriteWholeFile(m_dir.file("services"), "http 80/tcp www\ndomain 53/udp\n"));
    // Runs once with an empty settings file and once with portresolve=1. Names must appear only in
    // the second run, while 5353 stays numeric in both because the services file lists no name for
    // it.
    for (const bool on : {false, true}) {
        ASSERT_TRUE(kvtest::WriteWholeFile(m_ini, on ? "[main]\nportresolve=1\n" : ""));
        const ProgramResult r = RunProgram({program, "-r", m_pcap, "--json", "--settings", m_ini});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out.find("\"dport\":\"http\"") != std::string::npos, on) << r.out;
        EXPECT_EQ(r.out.find("\"sport\":\"domain\"") != std::string::npos, on) << r.out;
        EXPECT_NE(r.out.find("\"dport\":\"5353\""), std::string::npos) << r.out;
    }
}

TEST_F(HostTest, TableAndStatusLineWithoutJson) {
    const ProgramResult r = RunProgram({kHost, "-r", m_pcap, "--settings", m_ini});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The last table (at the end) lists the largest flow first, then the status line.
    const std::size_t last = r.out.rfind("SOURCE");
    ASSERT_NE(last, std::string::npos) << r.out;
    std::vector<std::string> lines;
    // Splits the rest of the output into lines. When the text has no final newline, find returns
    // npos, and substr then takes everything to the end.
    for (std::size_t at = last; at < r.out.size();) {
        const std::size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    // Six lines are needed: heading, three flow rows, a blank line and the status line.
    ASSERT_GE(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0].rfind("SOURCE", 0), 0u);
    EXPECT_EQ(lines[1].rfind("10.0.0.1 ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" 300  B "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2].rfind("10.0.0.3 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("10.0.0.2 ", 0), 0u) << lines[3];
    // Columns line up: every row has its TRAFFIC figure ending where the heading does.
    const std::size_t traffic = lines[0].find("TRAFFIC") + 7;
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(lines[i].find(' ', traffic - 1), traffic) << lines[i];
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "All packets: 5     Total bytes: 364");
}

// Each case gives arguments, the expected exit code and text that must appear on stdout and
// stderr. An empty expected text always matches, because find("") returns 0.
TEST(HostUsage, ExitCodesAndMessages) {
    kvtest::TempDir dir;
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* stdoutHas;
        const char* stderrHas;
    } cases[] = {
        {{}, 2, "", "give -i INTERFACE, -r FILE or -D"},
        {{"--bogus"}, 2, "", "unknown option \"--bogus\""},
        {{"-i"}, 2, "", "-i needs a value"},
        {{"-i", "lo", "-r", "x.pcap"}, 2, "", "choose one of -i, -r and -D"},
        {{"-r", "x.pcap", "--tick", "0"}, 2, "", "--tick takes milliseconds"},
        {{"-r", "x.pcap", "--duration", "soon"}, 2, "", "--duration takes"},
        {{"--help"}, 0, "--settings FILE", ""},
        {{"--version"}, 0, "korvanta-capture 4.5.0\n", ""},
        {{"-r", dir.file("missing.pcap"), "--settings", dir.file("s.ini")},
         1,
         "",
         "there is no file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProgramResult r = RunProgram(argv);
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << r.err;
        EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << shown << r.out;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << shown << r.err;
        // Every case that exits with 2 must also point the user to --help on stderr.
        if (c.exitCode == 2) {
            EXPECT_NE(r.err.find("--help"), std::string::npos) << shown;
        }
    }
}

// What was left out, by reason, in the JSON document and under the table.
TEST(HostNotCounted, CountsByReasonInJsonAndText) {
    kvtest::TempDir dir;
    const std::string path = dir.file("mixed.pcap");
    CPcapWriter writer;
    ASSERT_TRUE(writer.Open(path, DLT_EN10MB));
    // A captured length of 0 means the whole frame. Any other value writes a record shorter than
    // the original length.
    auto put = [&](std::vector<kv::BYTE> frame, kv::DWORD captured = 0) {
        const auto size = static_cast<kv::DWORD>(frame.size());
        writer.Write(1700000000, 0, frame.data(), captured ? captured : size, size);
    };
    const auto udp = FrameShape(17, Ipv4(10, 0, 0, 1), 1025, Ipv4(10, 0, 0, 2), 53, 128);
    put(BuildIpv4Frame(udp));
    auto options = udp;
    // IHL 6 adds a 4-byte options area. Two such frames give ipv4_options 2.
    options.versionIhl = 0x46;
    put(BuildIpv4Frame(options));
    put(BuildIpv4Frame(options));
    auto v6 = BuildIpv4Frame(udp);
    // Bytes 12 and 13 hold the Ethernet type, so this frame is counted as ipv6 even though an IPv4
    // header follows.
    v6[12] = 0x86;
    v6[13] = 0xDD;
    put(v6);
    auto other = BuildIpv4Frame(udp);
    other[12] = 0x07; // type 0x0700, an IPv4 header behind it all the same
    put(other);
    // Only the first 20 of the frame's bytes are kept as captured, so it is counted under
    // truncated.
    put(BuildIpv4Frame(udp), 20);
    ASSERT_TRUE(writer.Close());

    const std::string ini = dir.file("capture.ini");
    ProgramResult r = RunProgram({kHost, "-r", path, "--json", "--settings", ini});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"packets\":1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"not_counted\":{\"ipv4_options\":2,\"ipv6\":1,\"other_protocol\":1,"
                         "\"unsupported_interface\":0,\"bad_ipv4_header\":0,\"truncated\":1}"),
              std::string::npos)
        << r.out;
    r = RunProgram({kHost, "-r", path, "--settings", ini});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The text line names only the four nonzero reasons, in the JSON order. Reasons at zero, such
    // as unsupported interface and bad IPv4 header, do not appear.
    EXPECT_NE(r.out.find("\nNot counted (frames): 2 IPv4 with options, 1 IPv6, 1 other protocols, "
                         "1 truncated\n"),
              std::string::npos)
        << r.out;
}

// A file that cannot be read is said once, whole, on one line.
TEST(HostUsage, FileFailuresAreSaidOnce) {
    kvtest::TempDir dir;
    const std::string empty = dir.file("empty.pcap");
    ASSERT_TRUE(kvtest::WriteWholeFile(empty, ""));
    // An empty file, a folder and a missing path each get their own reason. Each failure must be
    // reported on exactly one stderr line with exit code 1.
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {empty, "the file is empty."},
        {dir.path(), "it is a folder, not a file."},
        {dir.file("missing.pcap"), "there is no file by that name."},
    };
    for (const auto& c : cases) {
        const ProgramResult r =
            RunProgram({kHost, "-r", c.path, "--settings", dir.file("capture.ini")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "korvanta-capture: Error: Cannot open capture file \"" + c.path +
                             "\": " + c.says + "\n");
    }
}

TEST(HostUsage, UnreadableFileSaysHowToGetItRead) {
    kvtest::TempDir dir;
    const std::string path = dir.file("private.pcap");
    ASSERT_TRUE(kvtest::WriteWholeFile(path, "\xd4\xc3\xb2\xa1"));
    // Mode 0000 blocks reading by anyone except root. The folder is set to 0755 so another user
    // can still reach the file.
    ASSERT_EQ(chmod(path.c_str(), 0000), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::vector<std::string> argv;
    // Root ignores the file's mode bits, so the program is rerun as uid and gid 65534 with no
    // supplementary groups.
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs setpriv to run as a user who may not read the file";
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    // A path under /dev/null cannot exist or be created, because /dev/null is not a directory.
    argv.insert(argv.end(), {kHost, "-r", path, "--settings", "/dev/null/x"});
    const ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "korvanta-capture: Error: Cannot open capture file \"" + path +
                         "\": no permission to read it (Permission denied). Its owner or root "
                         "can make it readable for you: chmod a+r \"" +
                         path + "\"\n");
}

TEST(HostUsage, MissingCaptureRightsNameTheRemedy) {
    std::vector<std::string> argv;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs setpriv to run without the capture rights";
        // Besides changing user, this clears the inheritable capabilities and the bounding set, so
        // no capture rights can be regained.
        argv = {"/usr/bin/setpriv", "--reuid=65534",   "--regid=65534",
                "--clear-groups",   "--inh-caps=-all", "--bounding-set=-all"};
    }
    kvtest::TempDir dir;
    argv.insert(argv.end(), {kHost, "-i", "lo", "--duration", "1", "--settings", "/dev/null/x"});
    const ProgramResult r = RunProgram(argv);
    // A zero exit means capturing on lo worked, so there is no failure to check.
    if (r.exitCode == 0)
        GTEST_SKIP() << "this user may capture (the binary carries the capture rights)";
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Unable to open the driver, Error Code : "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usermod -aG korvanta-capture USER"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("setcap cap_net_raw+ep " + kHost), std::string::npos) << r.err;
}

// Binding a netfilter queue or log group takes what the firewall sends there:
// refused before anything is opened unless the real user is root.
TEST(HostUsage, NetfilterDevicesAreForRootOnly) {
    std::vector<std::string> prefix;
    // Uses the real user id, matching the rule that only a real root user may bind these devices.
    if (getuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs setpriv to run as another user";
        // The capabilities stay, as the packaged program's would.
        prefix = {"/usr/bin/setpriv",
                  "--reuid=65534",
                  "--regid=65534",
                  "--clear-groups",
                  "--inh-caps=+net_raw,+net_admin",
                  "--ambient-caps=+net_raw,+net_admin"};
    }
    // Bare "nfqueue" or "nflog", or either followed by a colon, must be refused. A digit suffix, a
    // plural, upper case or a path prefix must not be.
    const struct {
        const char* device;
        bool refused;
    } cases[] = {
        {"nfqueue", true}, {"nfqueue:3", true}, {"nfqueue:", true},
        {"nflog", true},   {"nflog:1,2", true}, {"nfqueue0", false},
        {"nflogs", false}, {"NFQUEUE", false},  {"x/nfqueue", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(),
                    {kHost, "-i", c.device, "--duration", "1", "--settings", "/dev/null/x"});
        const ProgramResult r = RunProgram(argv);
        const bool said =
            r.err.find(std::string(c.device) + " is a netfilter device") != std::string::npos;
        EXPECT_EQ(said, c.refused) << c.device << ": " << r.err;
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 1) << c.device;
            EXPECT_NE(r.err.find("only root may capture on it"), std::string::npos) << r.err;
            // A refusal must come before any attempt to open the device, so the driver error must
            // never appear with it.
            EXPECT_EQ(r.err.find("Unable to open the driver"), std::string::npos) << r.err;
        }
    }
}

TEST(HostOutput, JsonStringsAreEscaped) {
    EXPECT_EQ(JsonString("plain.host"), "\"plain.host\"");
    EXPECT_EQ(JsonString("a\"b\\c\nd\x01\x7f\xe9"), "\"a\\\"b\\\\c\\nd\\u0001\\u007f\\u00e9\"");
}

// The order largest first must give: a stable sort by bytes (descending),
// then first seen.
static std::vector<std::uint32_t> StableLargestFirst(const std::vector<HostFlow>& flows) {
    std::vector<std::uint32_t> order(flows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        if (flows[x].bytes != flows[y].bytes)
            return flows[x].bytes > flows[y].bytes;
        return flows[x].firstSeenMs < flows[y].firstSeenMs;
    });
    return order;
}

// Largest first must be the order of a stable sort by bytes (descending) and
// first seen: many ties, and the extremes of both numbers.
TEST(HostOutput, LargestFirstIsAStableSortByBytesThenFirstSeen) {
    // Fixed seed 3. Bytes are 0, 0xFFFFFFFF or a value from 0 to 19, and firstSeenMs is 0xFFFFFFFF
    // or a value from 0 to 4. This gives many equal pairs and both ends of the range.
    std::vector<HostFlow> flows(3000);
    std::mt19937 rng(3);
    for (HostFlow& f : flows) {
        const std::uint32_t pick = rng() % 4;
        f.bytes = pick == 0 ? 0u : pick == 1 ? 0xFFFFFFFFu : rng() % 20;
        f.firstSeenMs = rng() % 3 == 0 ? 0xFFFFFFFFu : rng() % 5;
    }
    EXPECT_EQ(LargestFirst(flows), StableLargestFirst(flows));
}

// The same over many flows with keys across the whole range of both numbers
// and runs of equal keys, where the order is found a byte at a time.
TEST(HostOutput, LargestFirstOfManyFlowsIsAStableSort) {
    // Fixed seed 8. About a quarter of the byte counts fall in 0 to 2 and the rest span the full
    // 32-bit range. Half of the firstSeenMs values are 0 or 1.
    std::vector<HostFlow> flows(20000);
    std::mt19937 rng(8);
    for (HostFlow& f : flows) {
        f.bytes = rng() % 4 == 0 ? rng() % 3 : static_cast<std::uint32_t>(rng());
        f.firstSeenMs = rng() % 2 ? rng() % 2 : static_cast<std::uint32_t>(rng());
    }
    EXPECT_EQ(LargestFirst(flows), StableLargestFirst(flows));
}

// Texts of every length up to well past the short ones copied whole, plain
// and with a byte to escape at the start, the middle or the end.
TEST(HostOutput, JsonTextsOfEveryLengthAreWrittenAsJsonString) {
    std::vector<std::string> texts;
    // Lengths 0 to 70 of cycling letters a to z. Every nonzero length also gets 12 variants: four
    // special bytes at three positions. For n=1 the three positions coincide, so variants repeat.
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string plain(n, 'a');
        for (std::size_t i = 0; i < n; ++i)
            plain[i] = static_cast<char>('a' + i % 26);
        texts.push_back(plain);
        for (const std::size_t at : {std::size_t{0}, n / 2, n ? n - 1 : 0}) {
            if (n == 0)
                continue;
            for (const char c : {'"', '\\', '\x01', '\x7f'}) {
                std::string t = plain;
                t[at] = c;
                texts.push_back(t);
            }
        }
    }
    std::vector<HostFlow> flows(texts.size());
    std::string want;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const std::string& t = texts[i];
        const std::string& u = texts[texts.size() - 1 - i];
        // src, dport and proto take text t, while sport and dst take the text from the opposite
        // end of the list. Bytes fall strictly from flows.size() to 1, so the expected order is
        // the input order.
        flows[i] = {t, u, u, t, t, "", "", static_cast<std::uint32_t>(flows.size() - i), 0, 0};
        want += (i ? ",{\"src\":" : "{\"src\":") + JsonString(t) + ",\"sport\":" + JsonString(u) +
                ",\"dst\":" + JsonString(u) + ",\"dport\":" + JsonString(t) +
                ",\"proto\":" + JsonString(t) + ",\"bytes\":" + std::to_string(flows.size() - i) +
                ",\"first_seen_ms\":0,\"last_seen_ms\":0}";
    }
    const std::string got = FormatJson({}, flows);
    // 9 is the length of "flows":[ including its quotes, so only the flow array and closing text
    // are compared.
    const std::size_t start = got.find("\"flows\":[") + 9;
    ASSERT_EQ(got.substr(start), want + "]}\n");
}

// A document larger than the chunks it is written in comes out whole.
TEST(HostOutput, LongJsonDocumentIsWrittenWhole) {
    std::vector<std::string> names;
    for (int i = 0; i < 4000; ++i)
        names.push_back("host-" + std::to_string(i) + (i % 500 ? "" : "\"\t"));
    std::vector<HostFlow> flows(names.size());
    std::string want = "{\"packets\":7,\"bytes\":4294967295,\"avg_rate\":0,\"truncated\":1,"
                       "\"not_counted\":{\"ipv4_options\":0,\"ipv6\":0,\"other_protocol\":0,"
                       "\"unsupported_interface\":0,\"bad_ipv4_header\":0,\"truncated\":0},"
                       "\"flows\":[";
    for (std::size_t i = 0; i < flows.size(); ++i) {
        flows[i].src = names[i];
        flows[i].sport = "80";
        flows[i].dst = names[flows.size() - 1 - i];
        flows[i].dport = "1";
        flows[i].proto = "UDP";
        flows[i].bytes = static_cast<std::uint32_t>(flows.size() - i); // already largest first
        flows[i].firstSeenMs = static_cast<std::uint32_t>(i);
        flows[i].lastSeenMs = static_cast<std::uint32_t>(i * 1000);
        want += (i ? ",{\"src\":" : "{\"src\":") + JsonString(flows[i].src) +
                ",\"sport\":\"80\",\"dst\":" + JsonString(flows[i].dst) +
                ",\"dport\":\"1\",\"proto\":\"UDP\",\"bytes\":" + std::to_string(flows[i].bytes) +
                ",\"first_seen_ms\":" + std::to_string(i) +
                ",\"last_seen_ms\":" + std::to_string(i * 1000) + "}";
    }
    want += "]}\n";
    // The four totals become packets, bytes, avg_rate and truncated, as the expected text shows.
    // 0xFFFFFFFF checks that the largest 32-bit byte count prints in full.
    const std::string got = FormatJson({7, 0xFFFFFFFFu, 0, 1}, flows);
    // Ensures the document really exceeds 3 × 65536 bytes before comparing it whole.
    EXPECT_GT(got.size(), 3u * 65536);
    EXPECT_EQ(got, want);
}

TEST(HostOutput, HumanUnitsInAColumnOfTheirOwn) {
    const struct {
        std::uint64_t bytes;
        const char* number;
        const char* unit;
    } cases[] = {{0, "0", "B"},        {1023, "1023", "B"},      {1024, "1.0", "KiB"},
                 {1536, "1.5", "KiB"}, {5u << 20, "5.0", "MiB"}, {3ull << 40, "3.0", "TiB"}};
    for (const auto& c : cases) {
        std::string number, unit;
        HumanBytes(c.bytes, number, unit);
        EXPECT_EQ(number, c.number) << c.bytes;
        EXPECT_EQ(unit, c.unit) << c.bytes;
    }
}

} // namespace
