// korvanta-reg run as a program against a temporary store.
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed to the child when RunTool gets no env.
extern char** environ;

using namespace kv;

namespace {

// code is the exit status, or -1 when the spawn failed or the child did not exit normally; out and
// err hold what it wrote.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs korvanta-reg with stdin from /dev/null (no terminal to ask on), after
// prefix (a program that runs it, such as setpriv) and with env (the current
// environment when null).
Outcome RunTool(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                char** env = nullptr) {
    // Each run has a fresh folder for its out and err files, so runs never read each other's
    // output.
    kvtest::TempDir io;
    chmod(io.path().c_str(), 0777); // another user may have to write here
    std::vector<std::string> all = prefix;
    all.push_back(KORVANTA_REG_PATH);
    all.insert(all.end(), args.begin(), args.end());
    // argv points into all, which must stay alive and unchanged until posix_spawn returns; the
    // trailing null ends the list for the child.
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The child's stdout and stderr go to these files; io is new for each run, so they start empty
    // even without O_TRUNC.
    posix_spawn_file_actions_addopen(&fa, 1, io.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, io.file("err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    Outcome o;
    // argv[0] is the prefix program when one is given, otherwise the tool; posix_spawn takes it as
    // a path and does not search PATH.
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), env ? env : environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child ended by a signal counts as -1, the same as a failed spawn.
        o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    // After a failed spawn the files do not exist and both strings come back empty.
    o.out = kvtest::ReadWholeFile(io.file("out"));
    o.err = kvtest::ReadWholeFile(io.file("err"));
    return o;
}

// Reads a value's raw bytes through the registry calls, bypassing the tool. A key that cannot be
// opened gives the single byte 0xEE, which differs from every expected value here; a missing value
// gives no bytes.
std::vector<BYTE> Stored(HKEY root, const char* key, const char* name, DWORD* type) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return {0xEE};
    std::vector<BYTE> data(256);
    DWORD size = 256;
    if (RegQueryValueExA(k, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS)
        size = 0;
    RegCloseKey(k);
    data.resize(size);
    return data;
}

// Each test runs with XDG_CONFIG_HOME on its own temporary folder, which the spawned tool inherits
// through environ, so the store starts empty and is removed afterwards.
class KorvantaRegTest : public ::testing::Test {
protected:
    kvtest::ScopedConfigHome home;
};

// Exit code 2 marks a usage error, unlike the 1 of a well-formed command that fails; each bad
// command line must also explain itself on stderr.
TEST_F(KorvantaRegTest, HelpVersionAndBadUsage) {
    Outcome v = RunTool({"--version"});
    EXPECT_EQ(0, v.code);
    EXPECT_EQ("korvanta-reg 4.5.0\n", v.out);
    Outcome h = RunTool({"--help"});
    EXPECT_EQ(0, h.code);
    EXPECT_NE(std::string::npos, h.out.find("query"));

    // No command, an unknown command, a missing key, an unknown root, an unknown type, /v without
    // a name, an unknown switch, export without a file, and import without one.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"add"},
        {"add", "HKXX\\Software"},
        {"add", "HKCU\\K", "/v", "x", "/t", "REG_FOO", "/d", "1"},
        {"query", "HKCU\\K", "/v"},
        {"query", "HKCU\\K", "/bogus"},
        {"export", "HKCU\\K"},
        {"import"},
    };
    for (const auto& args : bad) {
        Outcome o = RunTool(args);
        // args[0] names the case in a failure message; the empty command line has none.
        EXPECT_EQ(2, o.code) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(o.err.empty());
    }
}

TEST_F(KorvantaRegTest, AddThenQueryKeepsTypesAndShowsTheFamiliarLayout) {
    struct Case {
        const char* name;
        const char* type;
        const char* data;
        DWORD regType;
        std::vector<BYTE> bytes;
        const char* shown;
    };
    // 4294967291 is 2^32 - 5, stored little-endian as fb ff ff ff and shown as 0xfffffffb;
    // 0x100000000 is 2^32, so its fifth byte is 1. Strings gain a terminating NUL, REG_MULTI_SZ
    // turns each \0 into a NUL and ends with two, and binary comes back as upper-case hex.
    const std::vector<Case> cases = {
        {"Num", "REG_DWORD", "0xc", REG_DWORD, {12, 0, 0, 0}, "0xc"},
        {"Neg", "REG_DWORD", "4294967291", REG_DWORD, {0xfb, 0xff, 0xff, 0xff}, "0xfffffffb"},
        {"Text",
         "REG_SZ",
         "C:\\a \"b\"",
         REG_SZ,
         {'C', ':', '\\', 'a', ' ', '"', 'b', '"', 0},
         "C:\\a \"b\""},
        {"Bin", "REG_BINARY", "00ff10", REG_BINARY, {0, 0xff, 0x10}, "00FF10"},
        {"Multi", "REG_MULTI_SZ", "a\\0bc", REG_MULTI_SZ, {'a', 0, 'b', 'c', 0, 0}, "a\\0bc"},
        {"Q", "REG_QWORD", "0x100000000", REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, "0x100000000"},
        {"Exp",
         "REG_EXPAND_SZ",
         "%HOME%",
         REG_EXPAND_SZ,
         {'%', 'H', 'O', 'M', 'E', '%', 0},
         "%HOME%"},
    };
    for (const Case& c : cases) {
        Outcome add = RunTool(
            {"add", "HKCU\\SOFTWARE\\Korvanta", "/v", c.name, "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(0, add.code) << c.name << add.err;
        DWORD type = 0;
        EXPECT_EQ(c.bytes, Stored(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", c.name, &type))
            << c.name;
        EXPECT_EQ(c.regType, type) << c.name;
        // The query uses the long root name and other letter case; the output repeats the key as
        // written, so the lookup ignores case.
        Outcome q = RunTool({"query", "HKEY_CURRENT_USER\\software\\korvanta", "/v", c.name});
        EXPECT_EQ(0, q.code) << c.name;
        // Expected layout: a blank line, the key, then each value indented four spaces with four
        // spaces between name, type and data, and a closing blank line.
        EXPECT_EQ(std::string("\nHKEY_CURRENT_USER\\software\\korvanta\n    ") + c.name + "    " +
                      c.type + "    " + c.shown + "\n\n",
                  q.out)
            << c.name;
    }
    // /ve sets the key's unnamed default value, and with no /t the type is REG_SZ.
    ASSERT_EQ(0, RunTool({"add", "HKLM\\Software\\Ostrel", "/ve", "/d", "dflt"}).code);
    Outcome q = RunTool({"query", "HKLM\\Software\\Ostrel"});
    EXPECT_NE(std::string::npos, q.out.find("    (Default)    REG_SZ    dflt\n")) << q.out;
}

// Exit code 1 marks a well-formed command that fails; none of these failures may change what is
// stored, which is checked after the loop.
TEST_F(KorvantaRegTest, FailuresExitWithOne) {
    ASSERT_EQ(0, RunTool({"add", "HKCU\\K", "/v", "v", "/t", "REG_DWORD", "/d", "5"}).code);
    struct Case {
        const char* what;
        std::vector<std::string> args;
    };
    // 4294967296 is 2^32, one past the largest DWORD, and "abc" has an odd number of hex digits,
    // so it cannot be split into bytes.
    const std::vector<Case> cases = {
        {"missing key", {"query", "HKCU\\Nope"}},
        {"missing value", {"query", "HKCU\\K", "/v", "nope"}},
        {"delete missing value", {"delete", "HKCU\\K", "/v", "nope", "/f"}},
        {"not a number", {"add", "HKCU\\K", "/v", "w", "/t", "REG_DWORD", "/d", "12x"}},
        {"too big", {"add", "HKCU\\K", "/v", "w", "/t", "REG_DWORD", "/d", "4294967296"}},
        {"odd hex", {"add", "HKCU\\K", "/v", "w", "/t", "REG_BINARY", "/d", "abc"}},
        {"overwrite without /f and no terminal",
         {"add", "HKCU\\K", "/v", "v", "/t", "REG_DWORD", "/d", "6"}},
        {"missing file", {"import", "/nonexistent/file.reg"}},
    };
    for (const Case& c : cases) {
        Outcome o = RunTool(c.args);
        EXPECT_EQ(1, o.code) << c.what;
        EXPECT_FALSE(o.err.empty()) << c.what;
    }
    DWORD type = 0;
    // v keeps 5 after the refused overwrite to 6, and none of the refused adds created w.
    EXPECT_EQ((std::vector<BYTE>{5, 0, 0, 0}), Stored(HKEY_CURRENT_USER, "K", "v", &type));
    EXPECT_EQ((std::vector<BYTE>{}), Stored(HKEY_CURRENT_USER, "K", "w", &type));

    // A second fresh home in which a plain file takes the store folder's name, so the write fails;
    // its destructor restores the fixture's value.
    kvtest::ScopedConfigHome blocked;
    ASSERT_TRUE(kvtest::WriteWholeFile(blocked.path() + "/korvanta", "not a folder"));
    EXPECT_EQ(1, RunTool({"add", "HKCU\\K", "/v", "v", "/d", "x"}).code);
}

// A failed write names the file or folder and the cause beside the error
// code's text, which stays as the registry calls report it.
TEST_F(KorvantaRegTest, StoreFailuresNameTheFileAndTheCause) {
    // codeText is the registry error text printed after "ERROR: ", and cause is the extra line
    // naming the file or folder; the @ in cause is replaced by the store path.
    struct Case {
        const char* what;
        std::function<void(const std::string& store)> make;
        const char* codeText;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"hive is a folder",
         [](const std::string& store) {
             std::filesystem::create_directories(store + "/HKEY_CURRENT_USER.reg");
         },
         "The operation failed (code 29).",
         "the registry file @/HKEY_CURRENT_USER.reg is a folder, not a file"},
        {"hive is a FIFO",
         [](const std::string& store) {
             std::filesystem::create_directories(store);
             // ASSERT inside the lambda returns only from the lambda, so a failed mkfifo is
             // reported but the case still runs.
             ASSERT_EQ(0, mkfifo((store + "/HKEY_CURRENT_USER.reg").c_str(), 0600));
         },
         "The operation failed (code 29).",
         "the registry file @/HKEY_CURRENT_USER.reg is not a regular file (a FIFO, socket or "
         "device)"},
        {"store folder is a file",
         [](const std::string& store) { ASSERT_TRUE(kvtest::WriteWholeFile(store, "x")); },
         "The system was unable to find the specified registry key or value.",
         "cannot create the folder @ for the registry files: Not a directory"},
    };
    for (const Case& c : cases) {
        // Each case gets its own home so that one case's file or folder cannot affect the next.
        kvtest::ScopedConfigHome fresh;
        const std::string store = fresh.path() + "/korvanta";
        c.make(store);
        const Outcome o = RunTool({"add", "HKCU\\K", "/v", "v", "/d", "x", "/f"});
        EXPECT_EQ(1, o.code) << c.what;
        EXPECT_NE(std::string::npos, o.err.find(std::string("ERROR: ") + c.codeText + "\n"))
            << c.what << o.err;
        std::string cause = c.cause;
        // Each cause here holds exactly one @.
        cause.replace(cause.find('@'), 1, store);
        EXPECT_NE(std::string::npos, o.err.find("\nkorvanta-reg: " + cause + "\n"))
            << c.what << o.err;
    }
}

// With neither XDG_CONFIG_HOME nor HOME the home folder comes from the user
// database; when that is unusable the message says so instead of only
// "Access is denied.". Run as nobody, whose home folder does not exist.
TEST_F(KorvantaRegTest, NoConfigFolderVariablesIsNamedAsTheCause) {
    // setpriv needs root to change the user, so elsewhere the test skips.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as nobody";
    // The test needs uid 65534 in the user database with a home folder that does not exist, so
    // that creating the config folder under it fails.
    const passwd* nobody = getpwuid(65534);
    if (!nobody || access(nobody->pw_dir, F_OK) == 0)
        GTEST_SKIP() << "nobody has a home folder here";
    // The child gets only PATH, so neither XDG_CONFIG_HOME nor HOME reaches the tool and it falls
    // back to the user database.
    char path[] = "PATH=/usr/bin:/bin";
    char* env[] = {path, nullptr};
    const Outcome o =
        RunTool({"add", "HKCU\\K", "/v", "v", "/d", "x", "/f"},
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, env);
    EXPECT_EQ(1, o.code);
    // The error code's text must open stderr at position 0; the cause lines follow it.
    EXPECT_EQ(0u, o.err.find("ERROR: Access is denied.\n")) << o.err;
    EXPECT_NE(std::string::npos,
              o.err.find("cannot create the folder " + std::string(nobody->pw_dir) +
                         "/.config/korvanta for the registry files"))
        << o.err;
    EXPECT_NE(std::string::npos, o.err.find("neither XDG_CONFIG_HOME nor HOME is set")) << o.err;
}

// Exports a tree, deletes it, imports the export, and checks that a recursive query prints exactly
// what it printed before.
TEST_F(KorvantaRegTest, ExportDeleteImportRoundTrip) {
    ASSERT_EQ(
        0,
        RunTool({"add", "HKCU\\SOFTWARE\\Korvanta", "/v", "A", "/t", "REG_DWORD", "/d", "7"}).code);
    // 400 hex digits give a 200-byte binary value under a subkey, so the round trip covers both a
    // long value and a nested key.
    ASSERT_EQ(0, RunTool({"add", "HKCU\\SOFTWARE\\Korvanta\\Sub", "/v", "B", "/t", "REG_BINARY",
                          "/d", std::string(400, 'a')})
                     .code);
    kvtest::TempDir tmp;
    const std::string file = tmp.file("out.reg");
    Outcome e = RunTool({"export", "HKCU\\SOFTWARE\\Korvanta", file});
    ASSERT_EQ(0, e.code) << e.err;
    const std::string exported = kvtest::ReadWholeFile(file);
    // The export must begin with the version 5.00 header.
    EXPECT_EQ(0u, exported.find("Windows Registry Editor Version 5.00\n"));
    EXPECT_EQ(std::string::npos, exported.find("[HKEY_CURRENT_USER\\SOFTWARE]"))
        << "only the key and what is below it";
    const std::string before = RunTool({"query", "HKCU\\SOFTWARE\\Korvanta", "/s"}).out;

    // Without /f and with no terminal to confirm on, deleting a whole key is refused with 1.
    EXPECT_EQ(1, RunTool({"delete", "HKCU\\SOFTWARE\\Korvanta"}).code) << "asks without /f";
    ASSERT_EQ(0, RunTool({"delete", "HKCU\\SOFTWARE\\Korvanta", "/f"}).code);
    EXPECT_EQ(1, RunTool({"query", "HKCU\\SOFTWARE\\Korvanta"}).code);

    Outcome i = RunTool({"import", file});
    ASSERT_EQ(0, i.code) << i.err;
    // Comparing the full /s output checks both keys, all their values and their types at once.
    EXPECT_EQ(before, RunTool({"query", "HKCU\\SOFTWARE\\Korvanta", "/s"}).out);

    ASSERT_EQ(0, RunTool({"delete", "HKCU\\SOFTWARE\\Korvanta", "/v", "A", "/f"}).code);
    EXPECT_EQ(1, RunTool({"query", "HKCU\\SOFTWARE\\Korvanta", "/v", "A"}).code);
}

TEST_F(KorvantaRegTest, ImportTakesUtf16AndRefusesABadFileWhole) {
    kvtest::TempDir tmp;
    std::string ascii = "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Ostrel]\r\n"
                        "\"InstallDir\"=\"/opt/ostrel\"\r\n";
    // The UTF-16LE text is the FF FE byte-order mark followed by each ASCII byte and a zero byte.
    std::string wide = "\xFF\xFE";
    for (char c : ascii) {
        wide += c;
        wide += '\0';
    }
    ASSERT_TRUE(kvtest::WriteWholeFile(tmp.file("wide.reg"), wide));
    ASSERT_EQ(0, RunTool({"import", tmp.file("wide.reg")}).code);
    DWORD type = 0;
    EXPECT_EQ((std::vector<BYTE>{'/', 'o', 'p', 't', '/', 'o', 's', 't', 'r', 'e', 'l', 0}),
              Stored(HKEY_LOCAL_MACHINE, "Software\\Ostrel", "InstallDir", &type));

    // The third line is valid and the fourth has dword:xyz; the error must name the fourth line,
    // and HKCU\New must not exist afterwards, so nothing of the file is written when any line
    // fails.
    ASSERT_TRUE(kvtest::WriteWholeFile(tmp.file("bad.reg"),
                                       "REGEDIT4\n[HKEY_CURRENT_USER\\New]\n\"a\"=dword:1\n"
                                       "\"b\"=dword:xyz\n"));
    Outcome o = RunTool({"import", tmp.file("bad.reg")});
    EXPECT_EQ(1, o.code);
    EXPECT_NE(std::string::npos, o.err.find("line 4")) << o.err;
    EXPECT_EQ(1, RunTool({"query", "HKCU\\New"}).code) << "nothing of a bad file is imported";
}

TEST_F(KorvantaRegTest, AutostartValuesAreDesktopEntries) {
    const std::string run = "HKCU\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    // The data quotes a path with a space, as Run values do, and the query must return it
    // unchanged.
    ASSERT_EQ(0, RunTool({"add", run, "/v", "Korvanta", "/d", "\"/opt/k v/korvanta\" -tray"}).code);
    // A value under the Run key also appears as <name>.desktop in the config home's autostart
    // folder, and deleting the value removes that file.
    EXPECT_NE(std::string::npos,
              kvtest::ReadWholeFile(home.path() + "/autostart/Korvanta.desktop").find("Exec="));
    Outcome q = RunTool({"query", run});
    EXPECT_NE(std::string::npos,
              q.out.find("    Korvanta    REG_SZ    \"/opt/k v/korvanta\" -tray\n"))
        << q.out;
    ASSERT_EQ(0, RunTool({"delete", run, "/v", "Korvanta", "/f"}).code);
    EXPECT_NE(0, access((home.path() + "/autostart/Korvanta.desktop").c_str(), F_OK));
}

} // namespace
