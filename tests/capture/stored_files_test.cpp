// The settings and services files as users bring them: INI files with every
// kind of line end and encoding, services files with tabs, the per-user
// settings file of an installed program, a file that may only be written in
// place, and temporaries left by a killed writer.
#include "capture/services.h"
#include "capture/settings.h"
#include "platform/files/atomic_file.h"
#include "platform/files/config_location.h"
#include "platform/ini/ini_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kvtest::ReadWholeFile;
using kvtest::WriteWholeFile;

const std::string kFixtures = KV_FIXTURES;

// The 25 settings as the engine sees them, in reading order.
std::vector<std::string> Members(const CSettings& s) {
    std::vector<std::string> out;
    for (const kv::LONG v :
         {s.m_bAlwaysOnTop, s.m_bNsResolve,  s.m_bPortResolve, s.m_bFilterTcp,  s.m_bFilterUdp,
          s.m_bFilterIcmp,  s.m_nWndStatus,  s.m_nWndTop,      s.m_nWndBottom,  s.m_nWndLeft,
          s.m_nWndRight,    s.m_nColSrcAddr, s.m_nColDestAddr, s.m_nColSrcPort, s.m_nColDestPort,
          s.m_nColProto,    s.m_nColTraffic, s.m_nColBs,       s.m_nColAbs,     s.m_bUseLogFile,
          s.m_bAutoDelete,  s.m_nMbDelete,   s.m_nLogType})
        out.push_back(std::to_string(v));
    out.insert(out.begin() + 3, std::to_string(s.m_dwIdleTimeout));
    out.push_back(s.m_szLogFile);
    return out;
}

const std::vector<std::string> kFixtureValues = {
    "1",  "1",   "1",   "30000", "1",
    "0",  "1",   "2",   "10",    "400",
    "20", "600", "121", "122",   "81",
    "82", "51",  "101", "83",    "84",
    "1",  "1",   "5",   "3",     "/var/tmp/M\xC3\xBCller packets.log"};

std::string Utf16(const std::string& ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(StoredSettings, EveryLineEndAndEncodingReadsAndIsWrittenBackAsItWas) {
    const struct {
        const char* file;
        std::string changedFrom, changedTo; // logtype 3 -> 6 in the file's own form
    } cases[] = {
        {"settings-lf.ini", "logtype=3\n", "logtype=6\n"},
        {"settings-cr.ini", "logtype=3\r", "logtype=6\r"},
        {"settings-crcrlf.ini", "logtype=3\r\r\n", "logtype=6\r\r\n"},
        {"settings-utf16le-bom.ini", Utf16("logtype=3\r\n"), Utf16("logtype=6\r\n")},
        {"settings-utf8-bom.ini", "logtype=3\r\n", "logtype=6\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        kvtest::TempDir dir;
        const std::string original = ReadWholeFile(kFixtures + "/" + c.file);
        const std::string f = dir.file("korvanta.ini");
        ASSERT_TRUE(WriteWholeFile(f, original));
        {
            CSettings s(f.c_str());
            EXPECT_EQ(Members(s), kFixtureValues);
            EXPECT_EQ(g_dwLogSizeLimit, 5 << 20);
        }
        // Written back at exit with the same values: not a byte changes, no
        // section is appended.
        EXPECT_EQ(ReadWholeFile(f), original);
        {
            CSettings s(f.c_str());
            s.m_nLogType = 6;
        }
        std::string want = original;
        const auto at = want.find(c.changedFrom);
        ASSERT_NE(at, std::string::npos);
        want.replace(at, c.changedFrom.size(), c.changedTo);
        EXPECT_EQ(ReadWholeFile(f), want);
    }
}

TEST(StoredSettings, KeysAddedToAFileKeepItsLineEndsAndEncoding) {
    const struct {
        std::string text, want;
    } cases[] = {
        {"[log]\rlogtype=1\r", "[log]\rlogtype=1\rlogfile=x\r"},
        // CR CR LF is a CR line end and an empty line; a new key follows the
        // section's last filled line and ends like the file's first line.
        {"[log]\r\r\nlogtype=1\r\r\n", "[log]\r\r\nlogtype=1\rlogfile=x\r\r\n"},
        {"\xEF\xBB\xBF[log]\n", "\xEF\xBB\xBF[log]\nlogfile=x\n"},
        {"\xFF\xFE" + Utf16("[log]\r\n"), "\xFF\xFE" + Utf16("[log]\r\nlogfile=x\r\n")},
        {"\xFF\xFE" + Utf16("[log]\n"), "\xFF\xFE" + Utf16("[log]\nlogfile=x\n")},
    };
    for (const auto& c : cases) {
        kvtest::TempDir dir;
        const std::string f = dir.file("a.ini");
        ASSERT_TRUE(WriteWholeFile(f, c.text));
        EXPECT_TRUE(kv::WritePrivateProfileStringA("log", "logfile", "x", f.c_str()));
        EXPECT_EQ(ReadWholeFile(f), c.want);
    }
    // A UTF-16 file takes any value back exactly, also bytes that are not UTF-8.
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "\xFF\xFE" + Utf16("[log]\r\n")));
    const std::string odd = "/tmp/\xFF\xC3\xA9\x80.log";
    EXPECT_TRUE(kv::WritePrivateProfileStringA("log", "logfile", odd.c_str(), f.c_str()));
    char back[64];
    kv::GetPrivateProfileStringA("log", "logfile", "", back, sizeof back, f.c_str());
    EXPECT_EQ(back, odd);
    EXPECT_EQ(ReadWholeFile(f).substr(0, 2), "\xFF\xFE");
}

TEST(StoredSettings, AFirstSectionAfterAUtf8MarkIsFound) {
    kvtest::TempDir dir;
    const std::string f = dir.file("a.ini");
    ASSERT_TRUE(WriteWholeFile(f, "\xEF\xBB\xBF[main]\nportresolve=1\n"));
    EXPECT_EQ(kv::GetPrivateProfileIntA("main", "portresolve", 0, f.c_str()), 1u);
}

// The per-user file of an installed program starts from the file beside the
// executable, keeps what that file holds beyond the 25 keys, and from then on
// is read on its own.
TEST(StoredSettings, PerUserFileStartsFromTheFileBesideTheProgram) {
    kvtest::TempDir dir;
    const std::string seed = dir.file("korvanta-capture.ini");
    const std::string user = dir.file("config/korvanta/korvanta-capture.ini");
    ASSERT_TRUE(WriteWholeFile(seed, "; shipped defaults\n[main]\nidleseconds=42\nextra=kept\n"));
    {
        CSettings s(user.c_str(), seed.c_str());
        EXPECT_EQ(s.m_dwIdleTimeout, 42000u);
        EXPECT_STREQ(s.ReadPath(), seed.c_str());
        s.m_bPortResolve = 1;
    }
    const std::string written = ReadWholeFile(user);
    EXPECT_EQ(written.rfind("; shipped defaults\n[main]\nidleseconds=42\nextra=kept\n", 0), 0u)
        << written;
    EXPECT_NE(written.find("portresolve=1\n"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(seed), "; shipped defaults\n[main]\nidleseconds=42\nextra=kept\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("config/korvanta").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(WriteWholeFile(seed, "[main]\nportresolve=0\nidleseconds=7\n"));
    CSettings again(user.c_str(), seed.c_str());
    EXPECT_EQ(again.m_bPortResolve, 1);
    EXPECT_EQ(again.m_dwIdleTimeout, 42000u);
}

TEST(StoredSettings, WhereTheSettingsAndServicesFilesAre) {
    const struct {
        bool writable;
        const char* path;
        const char* seed;
    } cases[] = {
        {true, "/opt/kv/korvanta-capture.ini", ""},
        {false, "/home/u/.config/korvanta/korvanta-capture.ini", "/opt/kv/korvanta-capture.ini"},
    };
    for (const auto& c : cases) {
        const kv::SettingsLocation l = kv::ChooseSettingsLocation(
            "/opt/kv/korvanta-capture.ini", c.writable, "/home/u/.config/korvanta");
        EXPECT_EQ(l.path, c.path);
        EXPECT_EQ(l.seed, c.seed);
        EXPECT_EQ(l.perUser, !c.writable);
    }

    kvtest::ScopedConfigHome home;
    kvtest::TempDir exeDir;
    const std::string beside = exeDir.file("services");
    const std::string user = home.path() + "/korvanta/services";
    EXPECT_EQ(kv::FindServicesFile(beside), "/etc/services");
    ASSERT_EQ(kv::MakeDirectories(home.path() + "/korvanta"), 0);
    ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0); // not a file: passed over
    EXPECT_EQ(kv::FindServicesFile(beside), "/etc/services");
    ASSERT_EQ(::unlink(user.c_str()), 0);
    ASSERT_TRUE(WriteWholeFile(user, "x 1/tcp\n"));
    EXPECT_EQ(kv::FindServicesFile(beside), user);
    ASSERT_TRUE(WriteWholeFile(beside, "x 1/tcp\n"));
    EXPECT_EQ(kv::FindServicesFile(beside), beside);
}

TEST(StoredServices, TabsAndBlanksSeparateFieldsAndLongLinesLoseTheirRest) {
    CServicesParser p((kFixtures + "/services-tabs").c_str());
    p.EnableLookup(1);
    const struct {
        kv::WORD port;
        kv::BYTE protocol;
        const char* name;
    } cases[] = {
        {25, 6, "smtp"},    {21, 6, "ftp"},   {7, 17, "echo"},  {80, 6, "http"}, {53, 17, "domain"},
        {8080, 6, "mixed"}, {99, 17, "last"}, {98, 6, nullptr}, {7, 6, nullptr}, {53, 6, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = p.GetServiceName(c.port, c.protocol);
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.port;
        else
            EXPECT_EQ(name, nullptr) << c.port << " " << name;
    }
    EXPECT_EQ(p.GetCount(), 7u);
}

// Runs fn in a child process as user nobody (when run as root, whom no file
// mode stops); returns fn's result.
bool AsOrdinaryUser(const std::function<bool()>& fn) {
    if (::geteuid() != 0)
        return fn();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && fn() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(StoredSettings, AWritableFileInAReadOnlyFolderIsWrittenInPlace) {
    kvtest::TempDir dir;
    const std::string folder = dir.file("ro");
    const std::string f = folder + "/korvanta.ini";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_TRUE(WriteWholeFile(f, "[log]\r\nlogtype=1\r\n"));
    ASSERT_EQ(::chmod(f.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    struct stat before {};
    ASSERT_EQ(::stat(f.c_str(), &before), 0);

    EXPECT_TRUE(AsOrdinaryUser([&] {
        CSettings s(f.c_str());
        s.m_nLogType = 4;
        return s.Save() == kv::TRUE;
    }));
    struct stat after {};
    ASSERT_EQ(::stat(f.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    const std::string text = ReadWholeFile(f);
    EXPECT_EQ(text.rfind("[log]\r\nlogtype=4\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("[main]\r\nalwaysontop=0\r\n"), std::string::npos) << text;

    // A file that may not be written stays as it is; nothing is left behind.
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0);
    EXPECT_FALSE(AsOrdinaryUser(
        [&] { return kv::WritePrivateProfileStringA("log", "logtype", "5", f.c_str()); }));
    EXPECT_EQ(ReadWholeFile(f), text);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++entries;
    EXPECT_EQ(entries, 1);
}

void KillSelf(const std::string&) {
    ::raise(SIGKILL);
}

// A settings write killed after its temporary is complete leaves the old file
// and the temporary; the next write of that file removes the temporary.
TEST(StoredSettings, TemporariesOfAKilledWriteAreRemovedByTheNextWrite) {
    kvtest::TempDir dir;
    const std::string f = dir.file("korvanta.ini");
    ASSERT_TRUE(WriteWholeFile(f, "[log]\nlogtype=1\n"));
    const std::string other = dir.file(".other.ini.tmp-Ab3xYz");
    ASSERT_TRUE(WriteWholeFile(other, "not ours"));
    auto temporaries = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            n += e.path().filename().string().rfind(".korvanta.ini.tmp-", 0) == 0;
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kv::SetAtomicWriteHookForTesting(&KillSelf);
            CSettings s(f.c_str());
            s.m_nLogType = 5;
            s.Save();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child should die inside the write";
        EXPECT_EQ(ReadWholeFile(f), "[log]\nlogtype=1\n");
        EXPECT_EQ(temporaries(), 1);
        if (round == 0) {
            CSettings s(f.c_str()); // written back at exit
        } else {
            EXPECT_TRUE(kv::WritePrivateProfileStringA("log", "logtype", "2", f.c_str()));
        }
        EXPECT_EQ(temporaries(), 0);
        EXPECT_TRUE(std::filesystem::exists(other));
        ASSERT_TRUE(WriteWholeFile(f, "[log]\nlogtype=1\n"));
    }
}

} // namespace
