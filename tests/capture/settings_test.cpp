/*
 * Checks the settings object, which reads 25 keys from an INI file when built and writes them all
 * back when destroyed. It covers the defaults used when the file is missing and the clamping of
 * out-of-range values. It covers the log size limit derived from mbdelete and the optional skip of
 * a save when the file already holds every value. It checks that the batched write keeps unknown
 * keys and equals writing each key alone. The INI helpers' integer round trip and the INI path
 * built from an executable name are checked as well.
 */
#include "capture/settings.h"
#include "platform/base/module_path.h"
#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using kvtest::ReadWholeFile;
using kvtest::WriteWholeFile;

// The exact text a missing file gets at destruction: sections and keys in writing order, LF line
// ends and an empty logfile value.
const char* const kDefaultFile = "[main]\n"
                                 "alwaysontop=0\n"
                                 "nsresolve=0\n"
                                 "portresolve=0\n"
                                 "idleseconds=10\n"
                                 "[filters]\n"
                                 "filtertcp=0\n"
                                 "filterudp=0\n"
                                 "filtericmp=0\n"
                                 "[mainwindow]\n"
                                 "status=-1\n"
                                 "top=-1\n"
                                 "bottom=-1\n"
                                 "left=-1\n"
                                 "right=-1\n"
                                 "[list]\n"
                                 "srcaddr=120\n"
                                 "destaddr=120\n"
                                 "srcport=80\n"
                                 "destport=80\n"
                                 "proto=50\n"
                                 "traffic=100\n"
                                 "bs=80\n"
                                 "abs=80\n"
                                 "[log]\n"
                                 "uselogfile=0\n"
                                 "autodelete=0\n"
                                 "mbdelete=1\n"
                                 "logtype=0\n"
                                 "logfile=\n";

TEST(Settings, DefaultsWithoutFileAndTheFileWrittenAtExit) {
    kvtest::TempDir dir;
    const std::string f = dir.file("korvanta.ini");
    {
        // The constructor sets this global, so it is zeroed first to show that 1048576 comes from
        // this read: mbdelete 1 gives 1 × 1048576 bytes.
        g_dwLogSizeLimit = 0;
        CSettings s(f.c_str());
        const kv::LONG values[] = {
            s.m_bAlwaysOnTop, s.m_bNsResolve,  s.m_bPortResolve, s.m_bFilterUdp,  s.m_bFilterTcp,
            s.m_bFilterIcmp,  s.m_nWndStatus,  s.m_nWndTop,      s.m_nWndBottom,  s.m_nWndLeft,
            s.m_nWndRight,    s.m_nColSrcAddr, s.m_nColDestAddr, s.m_nColSrcPort, s.m_nColDestPort,
            s.m_nColProto,    s.m_nColTraffic, s.m_nColBs,       s.m_nColAbs,     s.m_bUseLogFile,
            s.m_bAutoDelete,  s.m_nMbDelete,   s.m_nLogType};
        const kv::LONG want[] = {0,   0,  0,  0,  0,   0,  -1, -1, -1, -1, -1, 120,
                                 120, 80, 80, 50, 100, 80, 80, 0,  0,  1,  0};
        ASSERT_EQ(std::size(values), std::size(want));
        for (std::size_t i = 0; i < std::size(want); ++i)
            EXPECT_EQ(values[i], want[i]) << "member " << i;
        // idleseconds is kept in milliseconds: 10 s × 1000 = 10000.
        EXPECT_EQ(s.m_dwIdleTimeout, 10000u);
        EXPECT_STREQ(s.m_szLogFile, "");
        EXPECT_EQ(g_dwLogSizeLimit, 1048576);
        // The file appears only when this block ends and the destructor saves.
        EXPECT_FALSE(std::filesystem::exists(f)); // reading creates nothing
    }
    EXPECT_EQ(ReadWholeFile(f), kDefaultFile);
}

// The command-line host leaves a file that already holds every value alone;
// a changed value, a missing file and the desktop program's default always write.
TEST(Settings, SaveCanSkipAFileThatHoldsEveryValue) {
    kvtest::TempDir dir;
    const std::string f = dir.file("korvanta.ini");
    // The inode number shows whether the save put a new file in place; 0 stands for a missing
    // file.
    auto id = [&] {
        struct stat st {};
        return ::stat(f.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const struct {
        bool skip;
        bool change;
        bool replaced;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        std::filesystem::remove(f);
        {
            CSettings s(f.c_str());
            s.m_bSkipUnchangedSave = c.skip;
        } // a missing file is always written
        ASSERT_EQ(ReadWholeFile(f), kDefaultFile);
        const auto before = id();
        {
            CSettings s(f.c_str());
            s.m_bSkipUnchangedSave = c.skip;
            if (c.change)
                s.m_nLogType = 3;
        }
        EXPECT_EQ(id() != before, c.replaced) << c.skip << c.change;
        // logtype=3 is written only in the row that changes it.
        EXPECT_EQ(ReadWholeFile(f).find("logtype=3") != std::string::npos, c.change);
    }
}

TEST(Settings, ClampsAndWrapsAreReadAndWrittenBack) {
    const struct {
        const char* section;
        const char* key;
        const char* stored;
        const char* writtenBack;
    } cases[] = {
        {"log", "mbdelete", "0", "1"},
        {"log", "mbdelete", "-5", "1"},
        {"log", "mbdelete", "1000", "1"},
        {"log", "mbdelete", "999", "999"},
        {"log", "logtype", "7", "0"},
        {"log", "logtype", "-1", "0"},
        {"log", "logtype", "6", "6"},
        {"main", "idleseconds", "0", "0"},
        {"main", "idleseconds", "-1", "4294966"},
        {"main", "idleseconds", "abc", "0"},
        {"main", "idleseconds", " 30s", "30"},
        {"main", "idleseconds", "99999999999", "4294966"},
        {"filters", "filtertcp", "yes", "0"},
        {"mainwindow", "top", "-20", "-20"},
    };
    // Each row shows the value written back at exit. mbdelete outside 1..999 becomes 1, and
    // logtype outside 0..6 becomes 0. idleseconds "-1" is read as 4294967295 s; times 1000 it
    // wraps to 4294966296 ms, and dividing by 1000 on write gives 4294966. "abc" reads as 0, "
    // 30s" as its leading 30, and 99999999999 ends at the same value as -1. A non-numeric flag
    // becomes 0, and negative window positions are kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        kvtest::TempDir dir;
        const std::string f = dir.file("k.ini");
        ASSERT_TRUE(WriteWholeFile(f, std::string("[") + c.section + "]\n" + c.key + "=" +
                                          c.stored + "\n"));
        { CSettings s(f.c_str()); }
        char buf[64];
        // The "?" default would appear only if the key were missing after the save.
        kv::GetPrivateProfileStringA(c.section, c.key, "?", buf, sizeof buf, f.c_str());
        EXPECT_STREQ(buf, c.writtenBack);
    }
}

TEST(Settings, MemberValuesAtTheEdges) {
    kvtest::TempDir dir;
    const std::string f = dir.file("k.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[main]\nidleseconds=-1\n[log]\nmbdelete=999\nlogtype=6\n"));
    CSettings s(f.c_str());
    EXPECT_EQ(s.m_dwIdleTimeout, 4294966296u); // 4,294,967,295 s times 1000 wraps
    EXPECT_EQ(s.m_nMbDelete, 999);
    // mbdelete counts megabytes: 999 × 1048576 = 1047527424 bytes.
    EXPECT_EQ(g_dwLogSizeLimit, 1047527424);
    EXPECT_EQ(s.m_nLogType, 6);
}

TEST(Settings, KeepsUnknownKeysAndMatchesTheSingleWrites) {
    // The batched write at exit must give the same file as writing the 25
    // keys one by one in their order.
    const std::string start = "# kept comment\n"
                              "[log]\n"
                              "LogFile = /var/log/old.log\n"
                              "custom=keep me\n"
                              "[filters]\n"
                              "filterudp=1\n"
                              "[extra]\n"
                              "x=y\n"
                              "[main]\n"
                              "idleseconds=25\n";
    kvtest::TempDir dir;
    const std::string batched = dir.file("batched.ini");
    const std::string single = dir.file("single.ini");
    ASSERT_TRUE(WriteWholeFile(batched, start));
    ASSERT_TRUE(WriteWholeFile(single, start));
    {
        // The key in the file is "LogFile" with blanks around the equals sign, yet the value read
        // is the bare path, so key matching ignores case and the value is trimmed.
        CSettings s(batched.c_str());
        EXPECT_EQ(s.m_bFilterUdp, 1);
        EXPECT_EQ(s.m_dwIdleTimeout, 25000u);
        EXPECT_STREQ(s.m_szLogFile, "/var/log/old.log");
        std::strcpy(s.m_szLogFile, "/tmp/new log.txt");
        s.m_bUseLogFile = 0;
    }
    // The second file gets the same 25 writes one by one, in the order the destructor writes them.
    CIniFile ini(single.c_str());
    const char* order[][3] = {
        {"main", "alwaysontop", "0"},
        {"main", "nsresolve", "0"},
        {"main", "portresolve", "0"},
        {"main", "idleseconds", "25"},
        {"filters", "filtertcp", "0"},
        {"filters", "filterudp", "1"},
        {"filters", "filtericmp", "0"},
        {"mainwindow", "status", "-1"},
        {"mainwindow", "top", "-1"},
        {"mainwindow", "bottom", "-1"},
        {"mainwindow", "left", "-1"},
        {"mainwindow", "right", "-1"},
        {"list", "srcaddr", "120"},
        {"list", "destaddr", "120"},
        {"list", "srcport", "80"},
        {"list", "destport", "80"},
        {"list", "proto", "50"},
        {"list", "traffic", "100"},
        {"list", "bs", "80"},
        {"list", "abs", "80"},
        {"log", "uselogfile", "0"},
        {"log", "autodelete", "0"},
        {"log", "mbdelete", "1"},
        {"log", "logtype", "0"},
        {"log", "logfile", "/tmp/new log.txt"},
    };
    for (const auto& w : order)
        ASSERT_TRUE(ini.WriteString(w[0], w[1], w[2]));
    const std::string written = ReadWholeFile(batched);
    EXPECT_EQ(written, ReadWholeFile(single));
    EXPECT_NE(written.find("custom=keep me\n"), std::string::npos);
    EXPECT_NE(written.find("[extra]\nx=y\n"), std::string::npos);
    // The existing key keeps its spelling and the blank before the equals sign, while the new
    // value follows the sign directly.
    EXPECT_NE(written.find("LogFile =/tmp/new log.txt\n"), std::string::npos);
    // rfind from position 0 tests only the very start, so the leading comment must still come
    // first.
    EXPECT_EQ(written.rfind("# kept comment\n", 0), 0u);
}

// A path that does not fit is never cut (the cut one names another file): it
// is kept aside whole and written back as it was.
TEST(Settings, LongLogPathIsKeptWholeAndWrittenBackUncut) {
    kvtest::TempDir dir;
    const std::string f = dir.file("k.ini");
    // 259 characters is the longest path kept in m_szLogFile; from 260 on, the path goes to
    // m_strLogFileTooLong and m_szLogFile stays empty.
    for (const std::size_t length : {259u, 260u, 400u, 5000u}) {
        const std::string path = "/" + std::string(length - 1, 'p');
        ASSERT_TRUE(WriteWholeFile(f, "[log]\nlogfile=" + path + "\n"));
        {
            CSettings s(f.c_str());
            if (length <= 259) {
                EXPECT_EQ(std::string(s.m_szLogFile), path);
                EXPECT_EQ(s.m_strLogFileTooLong, "");
            } else {
                EXPECT_EQ(std::string(s.m_szLogFile), "") << length;
                EXPECT_EQ(s.m_strLogFileTooLong, path) << length;
            }
        }
        // In every case the full path is written back unchanged.
        EXPECT_NE(ReadWholeFile(f).find("logfile=" + path + "\n"), std::string::npos) << length;
    }
    // A path set after reading replaces the long one.
    {
        CSettings s(f.c_str());
        // Writing into m_szLogFile after construction is enough for the short path to win over the
        // long one held aside.
        std::snprintf(s.m_szLogFile, sizeof s.m_szLogFile, "/tmp/short.log");
    }
    EXPECT_NE(ReadWholeFile(f).find("logfile=/tmp/short.log\n"), std::string::npos);
}

TEST(IniFileHelpers, UnsignedAndSignedRoundTrip) {
    kvtest::TempDir dir;
    CIniFile ini(dir.file("r.ini").c_str());
    // The extremes of both ranges must survive writing and reading back.
    EXPECT_TRUE(ini.WriteUInt("s", "u", 4294967295u));
    EXPECT_TRUE(ini.WriteInt("s", "i", -2147483647 - 1));
    EXPECT_EQ(ini.GetUInt("s", "u", 5), 4294967295u);
    EXPECT_EQ(ini.GetInt("s", "i", 5), -2147483647 - 1);
    EXPECT_EQ(ini.GetUInt("s", "missing", 77), 77u);
    char buf[8];
    // GetString copies at most size minus one characters and returns that count: 7 of "4294967295"
    // fit in 8 bytes with the terminator.
    EXPECT_EQ(ini.GetString("s", "u", "", buf, sizeof buf), 7u);
    EXPECT_STREQ(buf, "4294967");
}

TEST(IniFilePath, ExtensionOfTheFileNameIsReplaced) {
    const struct {
        const char* exe;
        const char* ini;
    } cases[] = {
        {"/usr/bin/korvanta", "/usr/bin/korvanta.ini"},
        {"/opt/tools/capture.exe", "/opt/tools/capture.ini"},
        {"/opt/my.tools/capture", "/opt/my.tools/capture.ini"},
        {"/opt/my.tools/cap.v2.bin", "/opt/my.tools/cap.v2.ini"},
        {"korvanta", "korvanta.ini"},
        {"korvanta.bin", "korvanta.ini"},
        {"", ".ini"},
    };
    // Only the file name's last dot starts an extension; dots in directory names are kept, and a
    // name without a dot gets ".ini" appended.
    for (const auto& c : cases) {
        char out[500];
        CIniFile::MakeIniPath(c.exe, out, sizeof out);
        EXPECT_STREQ(out, c.ini) << c.exe;
    }
    // Beside the running program: the test binary has no extension.
    CIniFile beside;
    // A default-built CIniFile takes the running executable's path.
    EXPECT_EQ(std::string(beside.m_szFileName), kv::ExecutablePath() + ".ini");

    std::string longPath(600, 'a');
    CIniFile cut(longPath.c_str());
    // A 600-character name is cut to 499 characters plus the terminator.
    EXPECT_EQ(std::strlen(cut.m_szFileName), 499u);
}

} // namespace
