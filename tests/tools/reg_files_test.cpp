// .reg files as users bring them from the original platform, imported with
// korvanta-reg, and what the program's own callers then read: the client's
// InstallDir, the stored options, the autostart entries. Also the details of
// the registry calls that those callers rely on.
#include "mainwnd/client_launch.h"
#include "mainwnd/options_logic.h"
#include "platform/registry/registry.h"
#include "platform/shell/autostart.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed unchanged to the tool.
extern char** environ;

using namespace kv;

namespace {

// Folder of the .reg fixtures, from the KV_FIXTURES macro.
const std::string kFixtures = KV_FIXTURES;

struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs korvanta-reg with stdin from /dev/null, in this process's environment.
Outcome RunTool(const std::vector<std::string>& args) {
    kvtest::TempDir io;
    std::vector<std::string> all{KORVANTA_REG_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, io.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, io.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    Outcome o;
    // There is no prefix program and no custom environment, so the child sees the XDG_CONFIG_HOME
    // that the test's ScopedConfigHome set.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    o.out = kvtest::ReadWholeFile(io.file("out"));
    o.err = kvtest::ReadWholeFile(io.file("err"));
    return o;
}

// Returns the stored bytes as a string so that expected values can hold NULs; "<no key>" and "<no
// value>" tell the two failures apart, and type may be left null.
std::string Stored(HKEY root, const char* key, const char* name, DWORD* type = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "<no key>";
    char data[512];
    DWORD size = sizeof data;
    const LONG rc = RegQueryValueExA(k, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? std::string(data, size) : "<no value>";
}

// Returns an empty string on success, otherwise the exit code and stderr, so a failing ASSERT_EQ
// shows why the import failed.
std::string Import(const std::string& fixture) {
    const Outcome o = RunTool({"import", kFixtures + "/" + fixture});
    return o.code == 0 ? "" : "exit " + std::to_string(o.code) + ": " + o.err;
}

const std::string kInstallDir = "/opt/\xC3\x96strel Client"; // "Östrel" in UTF-8

// The same 5.00 export saved as UTF-16LE (as regedit writes it), as UTF-8 and
// as UTF-8 with a mark: hex(2) and hex(7) are UTF-16LE in all three.
TEST(RegFiles, Version5FilesInEveryEncodingGiveTheSameValues) {
    // Each encoding is imported into a fresh home, so the three imports cannot see each other's
    // values.
    for (const char* fixture :
         {"ostrel-5.00-utf16le.reg", "ostrel-5.00-utf8.reg", "ostrel-5.00-utf8-bom.reg"}) {
        SCOPED_TRACE(fixture);
        kvtest::ScopedConfigHome home;
        ASSERT_EQ(Import(fixture), "");

        const client::ClientPath client = client::ReadClientPath();
        EXPECT_EQ(client.kind, client::ClientPath::Found);
        // InstallDir is kept as imported, Unix folder and all, with \Ostrel.exe after it.
        EXPECT_EQ(client.path, kInstallDir + "\\Ostrel.exe");
        DWORD type = 0;
        // The multi-string arrives as UTF-8: 6 bytes for "first" and its NUL, 13 for "zweite Zeile
        // ", 2 for ß, and 2 closing NULs, 23 in all.
        EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel", "Mirrors", &type),
                  std::string("first\0zweite Zeile \xC3\x9F\0\0", 23));
        EXPECT_EQ(type, REG_MULTI_SZ);
        // G, r, ü (2 bytes), ß (2 bytes), e and a NUL make 8 bytes.
        EXPECT_EQ(Stored(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "Label"),
                  std::string("Gr\xC3\xBC\xC3\x9F"
                              "e\0",
                              8));
        const options::StoredOptions o = options::ReadStoredOptions();
        EXPECT_EQ(o.checkPeriodNum, 24u);
        EXPECT_EQ(o.accelerateN, 3u);
        EXPECT_EQ(o.checkPeriodCombo, 0u);
        EXPECT_EQ(o.network, 2u);
    }
}

// An export writes string types in hex form as UTF-16LE, so regedit reads it,
// and it imports back to the same bytes.
TEST(RegFiles, ExportWritesStringTypesAsUtf16AndReadsBack) {
    kvtest::TempDir out;
    const std::string file = out.file("ostrel.reg");
    {
        kvtest::ScopedConfigHome home;
        ASSERT_EQ(Import("ostrel-5.00-utf8.reg"), "");
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel", 0, KEY_ALL_ACCESS, &k),
                  ERROR_SUCCESS);
        // 0xFF alone is not valid UTF-8, so this value checks that an undecodable string still
        // exports and comes back byte for byte.
        const BYTE odd[] = {'a', 0xFF, 'b', 0};
        EXPECT_EQ(RegSetValueExA(k, "Odd", 0, REG_EXPAND_SZ, odd, sizeof odd), ERROR_SUCCESS);
        RegCloseKey(k);
        ASSERT_EQ(RunTool({"export", "HKLM\\SOFTWARE\\Ostrel", file}).code, 0);
    }
    const std::string text = kvtest::ReadWholeFile(file);
    // d6,00 is Ö as one UTF-16 unit, converted from the stored UTF-8 bytes C3 96.
    EXPECT_NE(text.find("\"InstallDir\"=hex(2):2f,00,6f,00,70,00,74,00,2f,00,d6,00,"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"Mirrors\"=hex(7):66,00,69,00,72,00,73,00,74,00,00,00,"),
              std::string::npos)
        << text;
    // The import runs in a new home, so the values can come only from the exported file.
    kvtest::ScopedConfigHome fresh;
    ASSERT_EQ(RunTool({"import", file}).code, 0);
    EXPECT_EQ(client::ReadClientPath().path, kInstallDir + "\\Ostrel.exe");
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel", "Odd"), std::string("a\xFF"
                                                                                 "b\0",
                                                                                 4));
}

// In Windows-1252, ü is FC and € is 80; they must come out as the UTF-8 bytes C3 BC and E2 82 AC.
TEST(RegFiles, Regedit4TextIsReadAsWindows1252) {
    kvtest::ScopedConfigHome home;
    ASSERT_EQ(Import("ostrel-regedit4-cp1252.reg"), "");
    EXPECT_EQ(client::ReadClientPath().path, "C:\\Programme\\M\xC3\xBCller\\Ostrel.exe");
    // 14 bytes for %ProgramFiles%, the backslash, M, ü as 2 bytes, "ller" and a NUL make 23.
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel", "Path"),
              std::string("%ProgramFiles%\\M\xC3\xBCller\0", 23));
    EXPECT_EQ(Stored(HKEY_LOCAL_MACHINE, "SOFTWARE\\Ostrel", "Sign"),
              std::string("\xE2\x82\xAC 5\0", 6));
}

// Keys under roots the store keeps are imported and the rest are skipped with one stderr line
// naming those roots; a file with only such roots fails with 1 and creates no hive file.
TEST(RegFiles, KeysUnderRootsTheStoreDoesNotKeepAreSkippedWithOneWarning) {
    kvtest::ScopedConfigHome home;
    const Outcome o = RunTool({"import", kFixtures + "/mixed-roots.reg"});
    EXPECT_EQ(o.code, 0) << o.err;
    // The single warning line must be the whole of stderr.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.err.find("skipped the keys under HKEY_CLASSES_ROOT, HKEY_USERS"), std::string::npos)
        << o.err;
    EXPECT_EQ(client::ReadClientPath().path, "/opt/Ostrel\\Ostrel.exe");
    EXPECT_EQ(options::ReadStoredOptions().accelerateN, 9u);

    kvtest::ScopedConfigHome other;
    const Outcome none = RunTool({"import", kFixtures + "/only-unkept-roots.reg"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("HKEY_CURRENT_CONFIG"), std::string::npos) << none.err;
    EXPECT_NE(none.err.find("nothing was imported"), std::string::npos) << none.err;
    EXPECT_FALSE(std::filesystem::exists(other.path() + "/korvanta/HKEY_LOCAL_MACHINE.reg"));
}

// Setting Run values writes desktop entries; a file that deletes the Run key must remove the
// entries of every value under it, not only Korvanta's.
TEST(RegFiles, DeletingTheRunKeyDeletesTheAutostartEntries) {
    kvtest::ScopedConfigHome home;
    HKEY run = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, autostart::kRunKeyPath, 0, KEY_ALL_ACCESS, &run),
              ERROR_SUCCESS);
    const char korvanta[] = "\"/usr/bin/korvanta\" -tray";
    for (const char* name : {"Korvanta", "Other"})
        ASSERT_EQ(RegSetValueExA(run, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(korvanta),
                                 sizeof korvanta),
                  ERROR_SUCCESS);
    ASSERT_TRUE(std::filesystem::exists(home.path() + "/autostart/Korvanta.desktop"));

    ASSERT_EQ(Import("run-key-delete.reg"), "");
    // The handle opened before the import is queried afterwards and finds the value gone.
    EXPECT_EQ(RegQueryValueExA(run, "Korvanta", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/autostart/Korvanta.desktop"));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/autostart/Other.desktop"));
    RegCloseKey(run);
}

// Before any import the client counts as NotInstalled; the path then comes from the Wow6432Node
// copy, and once mixed-roots.reg adds the key itself, that copy takes precedence.
TEST(RegFiles, InstallDirOfA64BitMachineIsReadThroughWow6432Node) {
    kvtest::ScopedConfigHome home;
    EXPECT_EQ(client::ReadClientPath().kind, client::ClientPath::NotInstalled);
    ASSERT_EQ(Import("ostrel-wow6432node.reg"), "");
    EXPECT_EQ(client::ReadClientPath().path, "/opt/Ostrel32\\Ostrel.exe");
    // The key itself wins where both exist.
    ASSERT_EQ(Import("mixed-roots.reg"), "");
    EXPECT_EQ(client::ReadClientPath().path, "/opt/Ostrel\\Ostrel.exe");
}

// A string set without its NUL is stored with one; a query with room adds a
// NUL after a string stored without one; a size query of a missing value
// answers 0; the options' 4-byte read still leaves bytes it does not reach.
TEST(RegFiles, StringTerminatorsAndSizesAsCallersRelyOnThem) {
    kvtest::ScopedConfigHome home;
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // String types gain one NUL, and a multi-string gains one after its last string; data that
    // already ends in NUL or is empty stays as it is, and binary or DWORD data is never changed,
    // even three bytes of DWORD data.
    const struct {
        DWORD type;
        std::string set, stored;
    } cases[] = {
        {REG_SZ, "abc", std::string("abc\0", 4)},
        {REG_EXPAND_SZ, "%HOME%", std::string("%HOME%\0", 7)},
        {REG_MULTI_SZ, std::string("a\0b", 3), std::string("a\0b\0", 4)},
        {REG_SZ, std::string("abc\0", 4), std::string("abc\0", 4)},
        {REG_SZ, "", ""},
        {REG_BINARY, "abc", "abc"},
        {REG_DWORD, "abc", "abc"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueExA(k, "v", 0, c.type, reinterpret_cast<const BYTE*>(c.set.data()),
                                 static_cast<DWORD>(c.set.size())),
                  ERROR_SUCCESS);
        EXPECT_EQ(Stored(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", "v"), c.stored)
            << c.type << " " << c.set;
    }

    // A string without its NUL, as a file may bring it (hex(1) is UTF-16LE).
    const std::string reg = home.path() + "/nonul.reg";
    ASSERT_TRUE(kvtest::WriteWholeFile(
        reg, "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\SOFTWARE\\Korvanta]\n"
             "\"Network\"=hex(1):61,00,62,00\n"));
    ASSERT_EQ(RunTool({"import", reg}).code, 0);
    // buffer has room for 8 bytes, so after the 2 stored bytes the query writes a NUL; the fourth
    // byte keeps its x, and size still reports 2.
    char buffer[8] = "xxxxxxx";
    DWORD size = sizeof buffer;
    ASSERT_EQ(
        RegQueryValueExA(k, "Network", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(std::string(buffer, 4), std::string("ab\0x", 4));
    char exact[3] = "xx";
    size = 2;
    ASSERT_EQ(
        RegQueryValueExA(k, "Network", nullptr, nullptr, reinterpret_cast<BYTE*>(exact), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::string(exact, 3), std::string("ab\0", 3)); // no room: nothing added
    // The 4-byte option read keeps the default's bytes beyond the value.
    EXPECT_EQ(options::ReadOptionDword(k, "Network", 0xAABBCCDDu), 0xAABB6261u);
    EXPECT_EQ(options::ReadOptionDword(k, "missing", 0xAABBCCDDu), 0xAABBCCDDu);

    // A missing value answers ERROR_FILE_NOT_FOUND either way; size is set to 0 only without a
    // buffer, and with one it keeps 0xDEADBEEF.
    for (const bool withBuffer : {false, true}) {
        size = 0xDEADBEEF;
        BYTE data[4];
        EXPECT_EQ(
            RegQueryValueExA(k, "missing", nullptr, nullptr, withBuffer ? data : nullptr, &size),
            ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(size, withBuffer ? 0xDEADBEEFu : 0u);
    }
    RegCloseKey(k);
}

} // namespace
