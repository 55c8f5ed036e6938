// The registry calls against a temporary store: exact types and bytes, the
// error cases callers rely on, bad hive files, crashes and concurrent writers.
#include "platform/files/atomic_file.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <csignal>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kv;

namespace {

// Copies each character of the view into a byte vector. Callers build a std::string with an
// explicit length, so embedded and trailing NULs are kept; a plain literal would stop at its first
// NUL.
std::vector<BYTE> Bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The handle starts as nullptr, so a failed create hands back nullptr. The failure is only an
// expectation, so the test keeps running.
HKEY Create(HKEY root, const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    return key;
}

// The vector's size becomes the value length, so an empty vector stores a zero-length value rather
// than being skipped.
LONG Set(HKEY key, const char* name, DWORD type, const std::vector<BYTE>& data) {
    return RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// Reads a value with a buffer of exactly its size, as a careful caller does.
LONG Get(HKEY key, const char* name, DWORD& type, std::vector<BYTE>& data) {
    // The first query passes a null buffer to learn the stored size. The second query then reads
    // into a buffer of exactly that size.
    DWORD size = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The filler byte makes any byte the second query fails to write show up in the comparison,
    // instead of passing as a zero.
    data.assign(size, 0xEE);
    return RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
}

// Returns names in the folder, skipping "." and "..". Other names that start with a dot are also
// dropped unless they contain ".tmp-". For example, ".x.tmp-1" is listed but ".hidden" is not. A
// folder that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || std::string(e->d_name).find(".tmp-") != std::string::npos)
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class RegistryTest : public ::testing::Test {
protected:
    // The registry store lives under this home, and hivePath names the file that current-user
    // writes land in. Tests read and edit that file directly.
    kvtest::ScopedConfigHome home;
    std::string hivePath() const { return home.path() + "/korvanta/HKEY_CURRENT_USER.reg"; }
};

TEST_F(RegistryTest, TypesAndBytesComeBackExactlyAfterARestart) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Among the cases are DWORDs shorter and longer than four bytes, an unknown type number, an
    // empty name for the key's default value, and a name full of quotes, backslashes and brackets
    // that the file text must escape.
    const std::vector<Case> cases = {
        {"sz", REG_SZ, Bytes(std::string("text with \\ and \" and ü\0", 26))},
        {"sz no nul", REG_SZ, Bytes("abc")},
        {"sz embedded nul", REG_SZ, Bytes(std::string("a\0b\0", 4))},
        {"sz two nuls", REG_SZ, Bytes(std::string("a\0\0", 3))},
        {"sz line break", REG_SZ, Bytes(std::string("a\nb\0", 4))},
        {"sz bad utf8", REG_SZ, Bytes(std::string("\xff\xfe\0", 3))},
        {"sz empty", REG_SZ, {}},
        {"sz only nul", REG_SZ, {0}},
        {"dword", REG_DWORD, {0xfb, 0xff, 0xff, 0xff}},
        {"dword short", REG_DWORD, {0x01, 0x02}},
        {"dword long", REG_DWORD, {1, 2, 3, 4, 5}},
        {"dword empty", REG_DWORD, {}},
        {"binary odd", REG_BINARY, {0x00, 0x7f, 0x80}},
        {"binary empty", REG_BINARY, {}},
        {"multi", REG_MULTI_SZ, Bytes(std::string("one\0two\0\0", 9))},
        {"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"expand", REG_EXPAND_SZ, Bytes(std::string("$HOME/x\0", 8))},
        {"none", REG_NONE, {0xde, 0xad}},
        {"big endian", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
        {"odd type", 0x12345678, {9}},
        {"", REG_SZ, Bytes(std::string("default\0", 8))},
        {"name \"quoted\" \\ = [x]", REG_DWORD, {1, 0, 0, 0}},
    };
    HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Types");
    for (const Case& c : cases)
        ASSERT_EQ(ERROR_SUCCESS, Set(key, c.name, c.type, c.data)) << c.name;
    RegCloseKey(key);

    // Every read re-reads the file; also parse the file on its own to be sure.
    std::string text = kvtest::ReadWholeFile(hivePath());
    // The text written so far must parse with clean set, so every value had a readable form in the
    // file.
    ASSERT_TRUE(reg::ParseRegText(text).clean) << text;
    // The key is reopened with a different letter case, so key names are matched without regard to
    // case.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "software\\TYPES", 0, KEY_READ, &key));
    for (const Case& c : cases) {
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(ERROR_SUCCESS, Get(key, c.name, type, data)) << c.name;
        EXPECT_EQ(c.type, type) << c.name;
        // A string type set without its terminating NUL is stored with one.
        std::vector<BYTE> want = c.data;
        // Only string types gain a terminator. For example, "abc" of REG_SZ comes back as four
        // bytes ending in 0, while "dword short" stays two bytes because REG_DWORD is not
        // extended.
        if ((c.type == REG_SZ || c.type == REG_EXPAND_SZ || c.type == REG_MULTI_SZ) &&
            !want.empty() && want.back() != 0)
            want.push_back(0);
        EXPECT_EQ(want, data) << c.name;
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, FileUsesTheShortFormsWhereTheyAreExact) {
    HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "CheckPeriodNum", REG_DWORD, {12, 0, 0, 0}));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "Path", REG_SZ, Bytes(std::string("C:\\a \"b\"\0", 9))));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "", REG_SZ, Bytes(std::string("d\0", 2))));
    RegCloseKey(key);
    // The parent SOFTWARE gets its own empty section. A four-byte DWORD of 12 is written as eight
    // hex digits. A string ending in exactly one NUL is written quoted, with the NUL dropped and
    // backslashes and quotes escaped. The empty name is written as @.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE]\n"
              "\n"
              "[HKEY_CURRENT_USER\\SOFTWARE\\Korvanta]\n"
              "\"CheckPeriodNum\"=dword:0000000c\n"
              "\"Path\"=\"C:\\\\a \\\"b\\\"\"\n"
              "@=\"d\"\n"
              "\n",
              kvtest::ReadWholeFile(hivePath()));
}

TEST_F(RegistryTest, LongBinaryValueRoundTrips) {
    std::vector<BYTE> big(100 * 1024);
    // Each byte is i*7+3 cut to eight bits, so neighbouring bytes differ and a shifted or
    // cut-short read fails the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 7 + 3);
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Big");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "blob", REG_BINARY, big));
    DWORD type = 0;
    std::vector<BYTE> back;
    ASSERT_EQ(ERROR_SUCCESS, Get(key, "blob", type, back));
    EXPECT_EQ(big, back);
    RegCloseKey(key);
}

TEST_F(RegistryTest, QuerySizeRulesAndMissingThings) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Missing", 0, KEY_READ, &key));
    EXPECT_EQ(nullptr, key);

    key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Sizes");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "six", REG_BINARY, {1, 2, 3, 4, 5, 6}));

    // Six bytes are stored but the buffer holds four. The query must report ERROR_MORE_DATA, set
    // size to the needed 6, and leave the buffer as it was.
    BYTE buffer[4] = {9, 9, 9, 9};
    DWORD size = sizeof buffer, type = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "six", nullptr, &type, buffer, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(9, buffer[0]) << "a too-small buffer stays untouched";

    size = 0;
    type = 0;
    // A null buffer with a size pointer is a size query: it succeeds and fills in both size and
    // type.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "six", nullptr, &type, nullptr, &size));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(REG_BINARY, type);
    // Value names match without regard to case, and every out parameter may be null when only
    // existence is asked.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "SIX", nullptr, nullptr, nullptr, nullptr));

    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(key, "nope", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "nope"));
    // Deleting by another spelling, "Six", removes the value stored as "six".
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "Six"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(key, "six", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, CreateMakesParentsAndReportsDisposition) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "A\\B\\C", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, &disposition));
    // Creating the whole path A\B\C in one call also creates A and A\B, which the open below
    // relies on.
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "a\\b\\c", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "A\\B", 0, KEY_READ, &key));
    RegCloseKey(key);
    // The stored spelling stays.
    EXPECT_NE(std::string::npos,
              kvtest::ReadWholeFile(hivePath()).find("[HKEY_CURRENT_USER\\A\\B\\C]"));
}

TEST_F(RegistryTest, HandleOfADeletedKeyFails) {
    HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Gone");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "v", REG_DWORD, {1, 0, 0, 0}));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Gone"));
    // The handle outlives its deleted key. Reads and writes through it give ERROR_KEY_DELETED
    // rather than recreating the key.
    EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_KEY_DELETED, Set(key, "v", REG_DWORD, {2, 0, 0, 0}));
    HKEY again = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Gone", 0, KEY_READ, &again));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeA(HKEY_CURRENT_USER, "SOFTWARE\\Gone"));
    // Closing the handle of a deleted key still succeeds once; a second close of the same handle
    // is rejected.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key)) << "a closed handle is no longer valid";
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreChecked) {
    HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Rights");
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Rights", 0, KEY_QUERY_VALUE, &key));
    // A handle opened with only KEY_QUERY_VALUE may read but not set values.
    EXPECT_EQ(ERROR_ACCESS_DENIED, Set(key, "v", REG_DWORD, {1, 0, 0, 0}));
    RegCloseKey(key);
}

TEST_F(RegistryTest, KeyCannotBeCreatedWhenTheStoreFolderIsAFile) {
    // A regular file sits where the store folder should be, so the create must fail without
    // replacing that file.
    ASSERT_TRUE(kvtest::WriteWholeFile(home.path() + "/korvanta", "not a folder"));
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ("not a folder", kvtest::ReadWholeFile(home.path() + "/korvanta"));
}

// Bad files: the readable part is used, one message is printed, and the first
// change keeps a copy of the unreadable file before replacing it.
TEST_F(RegistryTest, BadHiveFilesGiveWhatCanBeReadAndAreKeptBeforeAWrite) {
    struct Case {
        const char* what;
        std::string content;
        bool keepsOldValue;
    };
    // keepsOldValue marks the files whose readable part holds "Old" with the value 5. That value
    // must be seen before the write and must survive it.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"garbage",
         "\x7f"
         "ELF binary junk\n\x01\x02",
         false},
        {"truncated hex",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"Old\"=dword:00000005\n"
         "\"Cut\"=hex:01,02,\\\n",
         true},
        {"bad line in the middle",
         "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\nnonsense here\n"
         "\"Old\"=dword:00000005\n",
         true},
        {"another root",
         "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n"
         "\"X\"=dword:1\n[HKEY_CURRENT_USER\\K]\n\"Old\"=dword:00000005\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh home, so the store holds only the file written for that case.
        kvtest::ScopedConfigHome fresh;
        const std::string dir = fresh.path() + "/korvanta";
        const std::string path = dir + "/HKEY_CURRENT_USER.reg";
        ASSERT_EQ(0, MakeDirectories(dir));
        ASSERT_TRUE(kvtest::WriteWholeFile(path, c.content));

        // Stderr is captured so the test can count how often the bad file's path is reported.
        testing::internal::CaptureStderr();
        HKEY key = nullptr;
        LONG open = RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_ALL_ACCESS, &key);
        // value stays 0 when "Old" cannot be read, and the size of 4 fits one DWORD.
        DWORD value = 0, size = 4;
        if (open == ERROR_SUCCESS)
            RegQueryValueExA(key, "Old", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        if (key)
            RegCloseKey(key);
        RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ,
                      &key); // a second read: no second message
        if (key)
            RegCloseKey(key);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.keepsOldValue ? 5u : 0u, value);
        EXPECT_NE(std::string::npos, err.find(path)) << err;
        // Finding the path at the same position from both ends means it appears exactly once in
        // the output.
        EXPECT_EQ(err.find(path), err.rfind(path)) << "one message per file: " << err;
        EXPECT_EQ(c.content, kvtest::ReadWholeFile(path)) << "reads never rewrite";

        testing::internal::CaptureStderr();
        // This first write is what must save the unreadable file as a ".bad-" copy before
        // replacing it. Its messages are discarded.
        key = Create(HKEY_CURRENT_USER, "K");
        ASSERT_EQ(ERROR_SUCCESS, Set(key, "New", REG_DWORD, {7, 0, 0, 0}));
        RegCloseKey(key);
        testing::internal::GetCapturedStderr();

        std::vector<std::string> copies;
        for (const std::string& f : FilesIn(dir))
            if (f.rfind("HKEY_CURRENT_USER.reg.bad-", 0) == 0)
                copies.push_back(f);
        if (c.content.empty()) {
            EXPECT_TRUE(copies.empty()) << "an empty file holds nothing to keep";
        } else {
            ASSERT_EQ(1u, copies.size());
            EXPECT_EQ(c.content, kvtest::ReadWholeFile(dir + "/" + copies[0]));
        }
        // After the write, the hive must parse clean. It must hold "New", and it holds "Old" only
        // where the readable part had it.
        reg::ParseResult now = reg::ParseRegText(kvtest::ReadWholeFile(path));
        EXPECT_TRUE(now.clean);
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key));
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "New", nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.keepsOldValue ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND,
                  RegQueryValueExA(key, "Old", nullptr, nullptr, nullptr, nullptr));
        RegCloseKey(key);
    }
}

TEST_F(RegistryTest, WriteIsRefusedWhenNoCopyOfABadFileCanBeKept) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    const std::string dir = home.path() + "/korvanta";
    ASSERT_EQ(0, MakeDirectories(dir));
    ASSERT_TRUE(kvtest::WriteWholeFile(dir + "/HKEY_CURRENT_USER.reg", "junk"));
    // With the folder at mode 0500, no new entry can be made in it, so no copy of the bad file can
    // be kept. Files that already exist, like this lock file, can still be opened.
    ASSERT_TRUE(kvtest::WriteWholeFile(dir + "/HKEY_CURRENT_USER.reg.lock", ""));
    chmod(dir.c_str(), 0500);
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    testing::internal::GetCapturedStderr();
    // Write permission is restored so the folder and its files can be removed when the test's home
    // is cleaned up.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ("junk", kvtest::ReadWholeFile(dir + "/HKEY_CURRENT_USER.reg"));
}

TEST_F(RegistryTest, FileTooLargeToReadIsNeverReplaced) {
    const std::string dir = home.path() + "/korvanta";
    ASSERT_EQ(0, MakeDirectories(dir));
    const std::string path = dir + "/HKEY_CURRENT_USER.reg";
    ASSERT_TRUE(kvtest::WriteWholeFile(path, "Windows Registry Editor Version 5.00\n"));
    // truncate grows the file one byte past kMaxHiveBytes without writing data. The create must
    // then fail with ERROR_BADDB and leave the size as it was.
    ASSERT_EQ(0, truncate(path.c_str(), regstore::kMaxHiveBytes + 1)); // sparse: no real data
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
    testing::internal::GetCapturedStderr();
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(static_cast<off_t>(regstore::kMaxHiveBytes + 1), st.st_size);
}

TEST_F(RegistryTest, StaleTemporaryIsIgnoredAndCleanedUp) {
    HKEY key = Create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "a", REG_DWORD, {1, 0, 0, 0}));
    // The name is built from the prefix that atomic writes use for their temporaries, so the file
    // looks like one left behind by an interrupted write.
    const std::string stale = AtomicTempPrefix(hivePath()) + "abc123";
    ASSERT_TRUE(kvtest::WriteWholeFile(stale, "Windows Registry Editor Version 5.00\n[HKEY_CU"));
    DWORD type;
    std::vector<BYTE> data;
    // A read ignores the half-written temporary and still finds "a". The next write must then
    // remove the temporary.
    EXPECT_EQ(ERROR_SUCCESS, Get(key, "a", type, data));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "b", REG_DWORD, {2, 0, 0, 0}));
    EXPECT_NE(0, access(stale.c_str(), F_OK));
    RegCloseKey(key);
}

TEST_F(RegistryTest, WritesLeaveOnlyTheHiveInTheFolder) {
    HKEY key = Create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "a", REG_DWORD, {1, 0, 0, 0}));
    // A lock file that an earlier version left is taken away too.
    ASSERT_TRUE(kvtest::WriteWholeFile(hivePath() + ".lock", ""));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "b", REG_DWORD, {2, 0, 0, 0}));
    RegCloseKey(key);
    std::vector<std::string> names;
    // directory_iterator also lists dot files, unlike FilesIn, so a leftover temporary would show
    // up here.
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/korvanta"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"HKEY_CURRENT_USER.reg"});
}

TEST_F(RegistryTest, FifoInPlaceOfTheHiveNeitherBlocksNorIsReplaced) {
    ASSERT_EQ(0, MakeDirectories(home.path() + "/korvanta"));
    // A FIFO takes the hive's place. Opening one for reading can wait for a writer, so passing
    // here shows the registry does not block on it.
    ASSERT_EQ(0, mkfifo(hivePath().c_str(), 0600));
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    // Reading through the FIFO reports the key as absent, the create fails, and a message names
    // the path.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "K", 0, KEY_READ, &key));
    EXPECT_NE(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(hivePath()));
    struct stat st {};
    ASSERT_EQ(0, lstat(hivePath().c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(RegistryTest, HiveBehindASymbolicLinkStaysLinkedAndKeepsItsMode) {
    kvtest::TempDir elsewhere;
    const std::string real = elsewhere.file("my-hive.reg");
    ASSERT_TRUE(kvtest::WriteWholeFile(real, "Windows Registry Editor Version 5.00\n"));
    ASSERT_EQ(0, chmod(real.c_str(), 0640));
    ASSERT_EQ(0, MakeDirectories(home.path() + "/korvanta"));
    // The hive path becomes a symbolic link to a file elsewhere, with its own mode of 0640.
    ASSERT_EQ(0, symlink(real.c_str(), hivePath().c_str()));

    HKEY key = Create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "v", REG_DWORD, {1, 0, 0, 0}));
    RegCloseKey(key);
    struct stat st {};
    ASSERT_EQ(0, lstat(hivePath().c_str(), &st));
    // After the write, the hive path is still a link, and the new value sits in the target file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, stat(real.c_str(), &st));
    // Masking with 07777 keeps only the permission and special bits of the target's mode.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos, kvtest::ReadWholeFile(real).find("\"v\"=dword:00000001"));
}

// Takes the path argument that the write hook is given. SIGKILL cannot be caught, so the process
// dies inside the write with no cleanup.
void KillSelf(const std::string&) {
    raise(SIGKILL);
}

TEST_F(RegistryTest, WriterKilledBeforeTheRenameLeavesTheOldFile) {
    HKEY key = Create(HKEY_CURRENT_USER, "K");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "kept", REG_DWORD, {1, 0, 0, 0}));
    const std::string before = kvtest::ReadWholeFile(hivePath());

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The hook is installed only in the child, so writes made later by the parent are
        // unaffected.
        SetAtomicWriteHookForTesting(&KillSelf);
        Set(key, "lost", REG_BINARY, std::vector<BYTE>(50000, 0xAB));
        // This line is reached only if the hook did not kill the child. The parent's WIFSIGNALED
        // check then fails. _exit skips the test framework's exit handlers in the child.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child should die inside the write";

    // The parent still holds the handle it opened before fork. The hive must be byte-for-byte
    // unchanged, and a later write must succeed and keep "kept".
    EXPECT_EQ(before, kvtest::ReadWholeFile(hivePath()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(key, "lost", nullptr, nullptr, nullptr, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "after", REG_DWORD, {3, 0, 0, 0}));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "kept", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

TEST_F(RegistryTest, TwoWriterProcessesNeverLoseEachOthersValues) {
    constexpr int kEach = 100;
    HKEY key = Create(HKEY_CURRENT_USER, "Shared");
    std::vector<pid_t> children;
    // Each child uses the handle inherited from the parent and writes 100 values named by its
    // letter and index. The parent later expects all 200, so no write may drop the other child's
    // values.
    for (char writer : {'a', 'b'}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kEach; ++i) {
                std::string name = std::string(1, writer) + std::to_string(i);
                DWORD v = static_cast<DWORD>(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                                   4) != ERROR_SUCCESS)
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (char writer : {'a', 'b'}) {
        for (int i = 0; i < kEach; ++i) {
            std::string name = std::string(1, writer) + std::to_string(i);
            // value starts outside the written range of 0 to 99, so a value that was not filled in
            // cannot pass.
            DWORD v = 0xFFFF, size = 4;
            ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                                      reinterpret_cast<BYTE*>(&v), &size))
                << name;
            EXPECT_EQ(static_cast<DWORD>(i), v);
        }
    }
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteTreeWithoutSubKeyClearsTheKeyButKeepsIt) {
    HKEY key = Create(HKEY_CURRENT_USER, "Top\\Child");
    RegCloseKey(key);
    key = Create(HKEY_CURRENT_USER, "Top");
    ASSERT_EQ(ERROR_SUCCESS, Set(key, "v", REG_DWORD, {1, 0, 0, 0}));
    // With a null subkey, the key's values and subkeys are removed but the key itself stays. That
    // is why the query below gives ERROR_FILE_NOT_FOUND, not ERROR_KEY_DELETED.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeA(key, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr));
    HKEY probe = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Top", 0, KEY_READ, &probe));
    RegCloseKey(probe);
    probe = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExA(HKEY_CURRENT_USER, "Top\\Child", 0, KEY_READ, &probe));
    RegCloseKey(key);
}

} // namespace
