/*
 * Checks the packet log in two parts. The first part checks the hex and hex-with-text dump formats
 * of the global traffic list. The second part uses the engine fixture to check what each log type
 * writes per captured datagram, appending, cutting the dump at the captured bytes, restarting past
 * the size limit, writing whole records, and failures to open. The fixture sets TZ to UTC so
 * header times are fixed, points the settings at a file in a temporary folder and switches logging
 * on. Each test opens the log with OpenLogFile, feeds frames, and closes or flushes before reading
 * the file back. The state lives in globals (g_Settings, g_pLogFile, g_dwLogSizeLimit,
 * g_dwPackets), so each test sets every field it relies on.
 */
#include "capture/engine.h"
#include "capture/packet_log.h"
#include "capture/settings.h"
#include "capture/traffic_list.h"
#include "tests/capture_engine/engine_fixture.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Runs one dump member of g_TrafficList against an open_memstream stream and returns the text. The
// stream must be closed before buffer and size are read, because it only publishes them on flush
// or close. The buffer comes from malloc, so it is released with free.
std::string Dump(void (CTrafficList::*dump)(const kv::BYTE*, kv::DWORD, std::FILE*),
                 const std::vector<kv::BYTE>& bytes) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    (g_TrafficList.*dump)(bytes.data(), static_cast<kv::DWORD>(bytes.size()), stream);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Byte i is i cut to eight bits. Counting(20) ends 10 11 12 13, and Counting(0x111) holds byte
// 0x10 at offset 0x110 because 0x110 wraps to 0x10.
std::vector<kv::BYTE> Counting(std::size_t n) {
    std::vector<kv::BYTE> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<kv::BYTE>(i);
    return bytes;
}

// Each line is an 8-digit hex offset and then sixteen bytes. A short last line ends in a space
// with no padding, 16 bytes give no rest line, and no bytes give no text. For 0x111 bytes the last
// line starts at offset 0x110 and holds the single wrapped byte 10.
TEST(PacketLogDump, HexLinesOfSixteenThenARest) {
    EXPECT_EQ(Dump(&CTrafficList::DumpHex, Counting(20)),
              "00000000 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
              "00000010 10 11 12 13 \n");
    EXPECT_EQ(Dump(&CTrafficList::DumpHex, Counting(16)),
              "00000000 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n");
    EXPECT_EQ(Dump(&CTrafficList::DumpHex, {}), "");
    const std::string big = Dump(&CTrafficList::DumpHex, Counting(0x111));
    EXPECT_NE(big.find("\n00000110 10 \n"), std::string::npos);
}

// In the text column NUL, newline and 0x07 to 0x0D become spaces, and every other byte shown,
// including 0x7F, 0x1B, 0x80, 0xFF and 0x01, is copied as it is. A short line pads the hex column
// with three spaces per missing byte, so 3 bytes get 13*3 spaces before the text.
TEST(PacketLogDump, HexTextKeepsTheCharacterColumnAligned) {
    std::vector<kv::BYTE> bytes = {0x41, 0x00, 0x0A, 0x7F, 0x07, 0x08, 0x09, 0x0B,
                                   0x0C, 0x0D, 0x1B, 0x80, 0xFF, 0x20, 0x7E, 0x01};
    EXPECT_EQ(Dump(&CTrafficList::DumpHexText, bytes),
              "00000000 41 00 0a 7f 07 08 09 0b 0c 0d 1b 80 ff 20 7e 01 "
              "A  \x7f      \x1b\x80\xff ~\x01\n");
    EXPECT_EQ(Dump(&CTrafficList::DumpHexText, {0x41, 0x00, 0x0A}),
              "00000000 41 00 0a " + std::string(13 * 3, ' ') + "A  \n");
    bytes.push_back('z');
    const std::string two = Dump(&CTrafficList::DumpHexText, bytes);
    // The seventeenth byte 'z' starts a second line at offset 00000010, with 15*3 spaces before
    // its character.
    EXPECT_EQ(two.substr(two.find('\n') + 1), "00000010 7a " + std::string(15 * 3, ' ') + "z\n");
}

class PacketLogTest : public EngineTest {
protected:
    // TZ is set and tzset called before the base SetUp, so capture times render in UTC. snprintf
    // truncates a path longer than the settings buffer.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        EngineTest::SetUp();
        m_path = m_dir.file("packets.log");
        std::snprintf(g_Settings.m_szLogFile, sizeof g_Settings.m_szLogFile, "%s", m_path.c_str());
        g_Settings.m_bUseLogFile = 1;
    }
    std::string Contents() { return kvtest::ReadWholeFile(m_path); }

    kvtest::TempDir m_dir;
    std::string m_path;
};

TEST_F(PacketLogTest, RecordHeaderAndBodyByLogType) {
    // TCP, total length 100, header 40, payload 60; captured at 22:13:20.250 UTC.
    const auto frame = BuildIpv4Frame(Datagram(6, 100));
    // The IP datagram starts 14 bytes into the frame, and its payload starts 40 bytes after that.
    const std::vector<kv::BYTE> ip(frame.begin() + 14, frame.end());
    const std::vector<kv::BYTE> payload(ip.begin() + 40, ip.end());
    // A record is a blank line, the bracketed time "HH:MM:SS.mmm - DD.MM.YYYY", the protocol line
    // with total length and endpoints, a blank line, and then the body.
    const std::string header = "\n[22:13:20.250 - 14.11.2023]\n"
                               "Proto: TCP len: 100 10.0.0.1:1025 -> 10.0.0.2:80 \n\n";
    // Indexed by log type: 0 to 2 dump the whole datagram as hex-with-text, raw and hex; 3 to 5
    // dump only the payload the same three ways; 6 writes only the header.
    const std::string bodies[7] = {Dump(&CTrafficList::DumpHexText, ip),
                                   std::string(ip.begin(), ip.end()),
                                   Dump(&CTrafficList::DumpHex, ip),
                                   Dump(&CTrafficList::DumpHexText, payload),
                                   std::string(payload.begin(), payload.end()),
                                   Dump(&CTrafficList::DumpHex, payload),
                                   ""};
    for (int type = 0; type <= 6; ++type) {
        std::filesystem::remove(m_path);
        g_Settings.m_nLogType = type;
        OpenLogFile("a+");
        Feed(Datagram(6, 100), 250);
        // A 40-byte datagram is all header. The expected file holds one record, so a datagram with
        // an empty payload is not logged.
        Feed(Datagram(6, 40), 250); // no payload: not logged
        CloseLogFile();
        EXPECT_EQ(Contents(), header + bodies[type]) << "log type " << type;
    }
}

TEST_F(PacketLogTest, AppendsToAnExistingLog) {
    ASSERT_TRUE(kvtest::WriteWholeFile(m_path, "earlier\n"));
    g_Settings.m_nLogType = 6;
    OpenLogFile("a+");
    Feed(Datagram(1, 84));
    CloseLogFile();
    // A match at position 0 means the old text is kept and the new record follows straight after
    // it, starting with its own blank line.
    EXPECT_EQ(Contents().rfind("earlier\n\n[", 0), 0u);
}

TEST_F(PacketLogTest, DumpStopsAtTheCapturedBytes) {
    // The header line announces 100 bytes, the capture kept 50 of the datagram.
    const auto frame = BuildIpv4Frame(Datagram(6, 100));
    for (int type : {1, 4}) {
        std::filesystem::remove(m_path);
        g_Settings.m_nLogType = type;
        OpenLogFile("a+");
        // Only 14+50 frame bytes are fed. Type 1 (raw datagram) writes 50 bytes. Type 4 (raw
        // payload) writes bytes 40 to 49, which is 10 bytes, even though the header says len 100.
        FeedBytes(frame, 14 + 50);
        CloseLogFile();
        const std::string log = Contents();
        // The body begins right after the " \n\n" that ends the protocol line.
        const std::size_t body = log.find(" \n\n") + 3;
        EXPECT_NE(log.find("len: 100 "), std::string::npos);
        EXPECT_EQ(log.size() - body, type == 1 ? 50u : 10u) << "log type " << type;
        EXPECT_EQ(log.substr(body),
                  std::string(frame.begin() + 14 + (type == 1 ? 0 : 40), frame.begin() + 64));
    }
}

TEST_F(PacketLogTest, RestartsPastTheSizeLimitWithTheRecordThatFoundIt) {
    g_Settings.m_nLogType = 0;
    g_dwLogSizeLimit = 1 << 20; // "mbdelete" 1
    OpenLogFile("a+");
    Ipv4FrameSpec shape = Datagram(17, 1000);
    Feed(shape);
    std::fflush(g_pLogFile);
    // A hex-with-text dump of 1000 bytes takes about 63 lines of 74 characters, so one record is
    // well over 4000 bytes.
    const std::size_t record = Contents().size();
    ASSERT_GT(record, 4000u);
    // Fill up to just past the limit: the file may pass it by one record.
    const std::size_t count = (std::size_t{1} << 20) / record + 1;
    for (std::size_t i = 1; i < count; ++i)
        Feed(shape);
    std::fflush(g_pLogFile);
    ASSERT_EQ(Contents().size(), count * record);
    ASSERT_GT(Contents().size(), std::size_t{1} << 20);

    shape.srcPort = 4242; // the record that finds the file too large
    // The next record empties the file and is written alone. The changed source port shows that
    // the surviving record is this one.
    Feed(shape);
    CloseLogFile();
    const std::string log = Contents();
    EXPECT_EQ(log.size(), record);
    EXPECT_NE(log.find("10.0.0.1:4242 -> "), std::string::npos);
    // A restart that succeeds shows no message.
    EXPECT_TRUE(m_messages.empty());
}

TEST_F(PacketLogTest, FileOnDiskHoldsWholeRecordsOnly) {
    g_Settings.m_nLogType = 0;
    g_dwLogSizeLimit = 64 << 20;
    OpenLogFile("a+");
    const Ipv4FrameSpec shape = Datagram(17, 777);
    Feed(shape);
    std::fflush(g_pLogFile);
    // One flushed record gives the size of a record. The 1500 records that follow are not flushed,
    // so only the engine's own writes reach the disk before the size check.
    const std::size_t record = Contents().size();
    // Several buffers' worth, not closed: whatever reached the disk so far
    // ends on a record boundary.
    for (int i = 0; i < 1500; ++i)
        Feed(shape);
    const std::size_t onDisk = Contents().size();
    EXPECT_GT(onDisk, record);
    EXPECT_EQ(onDisk % record, 0u);
    CloseLogFile();
    // Closing writes the rest: 1501 records in total.
    EXPECT_EQ(Contents().size(), 1501 * record);
}

TEST_F(PacketLogTest, OpenFailureWarnsAndSwitchesLoggingOff) {
    const std::string expected =
        "Cannot open log file \"%s\" for writing!\r\nThe logging will be disabled.\r\n"
        "You could enable it from the Settings.";
    // The three paths are empty, an existing folder, and a file under a folder that does not
    // exist. Each one leaves the log pointer null and logging off, and shows one Warning with the
    // information icon and the path put in place of %s.
    for (const std::string& path : {std::string(), m_dir.path(), m_dir.file("missing/x.log")}) {
        m_messages.clear();
        g_Settings.m_bUseLogFile = 1;
        std::snprintf(g_Settings.m_szLogFile, sizeof g_Settings.m_szLogFile, "%s", path.c_str());
        OpenLogFile("a+");
        EXPECT_EQ(g_pLogFile, nullptr);
        EXPECT_EQ(g_Settings.m_bUseLogFile, 0);
        ASSERT_EQ(m_messages.size(), 1u) << path;
        std::string text = expected;
        text.replace(text.find("%s"), 2, path);
        EXPECT_EQ(m_messages[0].text, text);
        EXPECT_EQ(m_messages[0].caption, "Warning");
        EXPECT_EQ(m_messages[0].type & kv::MB_ICONMASK, kv::MB_ICONINFORMATION);
    }
    // Logging off: nothing is opened and nothing shown.
    m_messages.clear();
    // m_bUseLogFile is still 0 from the last case, so this open is skipped silently.
    OpenLogFile("a+");
    EXPECT_TRUE(m_messages.empty());
}

// The settings could not hold the whole path: the warning names it, and
// neither it nor the file its first 259 characters name is created.
TEST_F(PacketLogTest, TooLongPathWarnsAndCreatesNothing) {
    const std::string folder = m_dir.file(std::string(200, 'd'));
    std::filesystem::create_directory(folder);
    // The path is exactly 300 characters: the folder, a slash and enough 'l's. m_szLogFile is
    // emptied and the full path is kept only in m_strLogFileTooLong, which the warning quotes.
    const std::string path = folder + "/" + std::string(300 - folder.size() - 1, 'l');
    g_Settings.m_szLogFile[0] = '\0';
    g_Settings.m_strLogFileTooLong = path;
    OpenLogFile("a+");
    EXPECT_EQ(g_pLogFile, nullptr);
    EXPECT_EQ(g_Settings.m_bUseLogFile, 0);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Cannot open log file \"" + path +
                                      "\" for writing!\r\nThe logging will be disabled.\r\n"
                                      "You could enable it from the Settings.");
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// Packets carry whatever the traffic carried: a log that the engine creates,
// at the start or when it starts again past the size limit, is 0600 whatever
// the umask.
TEST_F(PacketLogTest, LogIsCreatedPrivate) {
    // With umask 0 a default-mode create would be world-readable, so a 0600 result must come from
    // the engine's own mode. The old umask is put back at the end.
    const mode_t old = umask(0);
    g_Settings.m_nLogType = 6;
    // A 10-byte limit makes the first record pass it, so the next Feed restarts the log.
    g_dwLogSizeLimit = 10;
    OpenLogFile("a+");
    struct stat st {};
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Feed(Datagram(1, 84)); // passes the limit
    std::filesystem::remove(m_path);
    Feed(Datagram(1, 84)); // the restart creates the file again
    ASSERT_NE(g_pLogFile, nullptr);
    CloseLogFile();
    ASSERT_EQ(stat(m_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(Contents().find("Proto: "), std::string::npos);
    EXPECT_TRUE(m_messages.empty());
    umask(old);
}

// The first record passes the 10-byte limit. A folder then stands where the log was, so the
// restart at the next record cannot open it.
TEST_F(PacketLogTest, FailedReopenAtTheLimitStopsLogging) {
    g_Settings.m_nLogType = 6;
    g_dwLogSizeLimit = 10;
    OpenLogFile("a+");
    Feed(Datagram(1, 84)); // passes the limit
    // The path becomes a folder, so the restart cannot open it.
    std::filesystem::rename(m_path, m_dir.file("moved.log"));
    std::filesystem::create_directory(m_path);
    Feed(Datagram(1, 84));
    EXPECT_EQ(g_pLogFile, nullptr);
    EXPECT_EQ(g_Settings.m_bUseLogFile, 0);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Warning");
    // Each fed datagram is still counted after logging stops.
    EXPECT_EQ(g_dwPackets, 2u); // counting goes on without the log
    Feed(Datagram(1, 84));
    // Logging is off, so a third datagram makes no second warning.
    EXPECT_EQ(m_messages.size(), 1u);
}

} // namespace

namespace {

// Each record's protocol line follows the time line, so it is found as "\nProto: ". The search
// resumes one past each match.
std::size_t CountRecords(const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("\nProto: "); at != std::string::npos;
         at = log.find("\nProto: ", at + 1))
        ++n;
    return n;
}

// Every capture tick writes the records held so far: a running capture's
// log grows on disk, a tick at a time, in whole records.
TEST_F(PacketLogTest, EachTickWritesTheRecordsSoFarToDisk) {
    g_Settings.m_nLogType = 0;
    g_dwLogSizeLimit = 64 << 20;
    OpenLogFile("a+");
    // The arguments 100 and 200 are capture times that fall before the first tick, so both records
    // stay in the buffer.
    Feed(Datagram(17, 300), 100);
    Feed(Datagram(17, 300), 200);
    EXPECT_EQ(Contents(), "");     // held in the buffer between ticks
    Feed(Datagram(17, 300), 1100); // its capture time passes the first tick
    const std::string afterTick = Contents();
    // Crossing the tick writes only the two earlier records. The third stays buffered, and the
    // file ends on a newline, that is, on a whole record.
    EXPECT_EQ(CountRecords(afterTick), 2u) << afterTick;
    EXPECT_EQ(afterTick.back(), '\n');
    // A tick called directly writes the record that is still held.
    OnCaptureTick();
    EXPECT_EQ(CountRecords(Contents()), 3u);
    CloseLogFile();
}

} // namespace
