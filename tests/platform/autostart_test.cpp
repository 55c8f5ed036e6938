// The autostart key on XDG autostart entries: the Exec line must start exactly
// the argument vector that the stored command line names, checked with an
// Exec parser written from the desktop-entry rules; the value comes back as
// written; any entry counts as a value.
#include "platform/files/atomic_file.h"
#include "platform/registry/registry.h"
#include "platform/shell/autostart.h"
#include "platform/shell/autostart_entry.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// The per-user Run key path; these tests open it under HKEY_CURRENT_USER and expect each value set
// under it to appear as a .desktop file named after the value in the autostart folder of the
// scoped config home.
const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads an entry's Exec line the way a launcher would: the text after "\nExec=" (6 characters) up
// to the next newline is key-file unescaped, then split by ParseExec. The leading newline makes
// only a key at the start of a line match, not one such as TryExec. A failed parse is reported
// with the raw line.
std::vector<std::string> ExecArgvOfEntry(const std::string& entry) {
    auto at = entry.find("\nExec=");
    EXPECT_NE(std::string::npos, at);
    auto end = entry.find('\n', at + 1);
    std::string raw = entry.substr(at + 6, end - at - 6);
    std::vector<std::string> argv;
    EXPECT_TRUE(autostart::ParseExec(autostart::UnescapeKeyFileValue(raw), argv)) << raw;
    return argv;
}

// Builds a REG_SZ value whose data is the text plus a trailing NUL. This matches what
// RegSetValueExA receives when callers pass size() + 1, so byte comparisons with a value read back
// include the terminator.
reg::Value CommandValue(const std::string& text) {
    reg::Value v{"Korvanta", REG_SZ, {text.begin(), text.end()}};
    v.data.push_back(0);
    return v;
}

// Each path mixes characters that Exec quoting must carry: quotes, backslash, dollar, backtick,
// percent, and whitespace including newline and tab. "/tmp/a\" -x \"b/korvanta" would turn into an
// extra -x switch if its inner quotes were taken as word ends. Each entry must also convert back
// to the same type and the exact same bytes.
TEST(AutostartEntryTest, ExecStartsExactlyTheQuotedPathAndItsSwitch) {
    const std::vector<std::string> paths = {
        "/usr/bin/korvanta",        "/home/u/My Programs/korvanta",
        "/tmp/a\"b/korvanta",       "/tmp/back\\slash/korvanta",
        "/tmp/$HOME/korvanta",      "/tmp/`id`/korvanta",
        "/tmp/100%/%f/korvanta",    "/tmp/semi;colon & 'single'/new\nline\ttab/korvanta",
        "/tmp/a\" -x \"b/korvanta", "/tmp/all of \" \\ $ ` together/korvanta",
    };
    for (const std::string& path : paths) {
        // The probe stands for the file system: only the real program exists.
        auto exists = [&](const std::string& p) { return p == path; };
        reg::Value value = CommandValue("\"" + path + "\" -tray");
        std::string entry = autostart::BuildDesktopEntry("Korvanta", value, exists);
        EXPECT_EQ((std::vector<std::string>{path, "-tray"}), ExecArgvOfEntry(entry)) << entry;
        // A command value must give an entry that runs. So the Hidden=true marker, which the
        // non-command test expects, must be absent.
        EXPECT_EQ(std::string::npos, entry.find("Hidden=true")) << entry;
        reg::Value back = autostart::ValueOfDesktopEntry("Korvanta", entry);
        EXPECT_EQ(value.type, back.type);
        EXPECT_EQ(value.data, back.data) << entry;
    }
}

// With no probe, CommandOfValue splits the text by its quotes. Quoted words lose their quotes, and
// backslashes stay as written ("C:\\prog"). A quote inside a word that is not followed by a space
// stays part of the word, giving "/a\"b/prog". Empty text and a REG_DWORD value both give an empty
// optional.
TEST(AutostartEntryTest, WithoutAProgramOnDiskTheCommandReadsAsTheOriginalReadsIt) {
    struct Case {
        const char* text;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"\"C:\\prog\" \"an arg\" -x", {"C:\\prog", "an arg", "-x"}},
        {"/usr/bin/prog -a \"b c\"", {"/usr/bin/prog", "-a", "b c"}},
        {"\"/a\"b/prog\" -tray", {"/a\"b/prog", "-tray"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            c.argv,
            autostart::CommandOfValue(CommandValue(c.text)).value_or(std::vector<std::string>{}))
            << c.text;
    EXPECT_FALSE(autostart::CommandOfValue(CommandValue("")));
    EXPECT_FALSE(autostart::CommandOfValue(reg::Value{"K", REG_DWORD, {1, 0, 0, 0}}));
}

// The cases show these rules. Inside double quotes, a backslash escapes a quote, dollar, backtick
// or backslash. Field codes such as %f and %U are dropped. %% becomes one percent sign, and "" is
// an empty argument. Refused: an open quote, the unknown code %z, a blank line, an unquoted $,
// backslash or apostrophe, a quote glued to other text, and a bare $, backtick or \n escape inside
// quotes.
TEST(AutostartEntryTest, ExecParserFollowsTheDesktopEntryRules) {
    struct Case {
        const char* exec; // after key-file unescaping
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases = {
        {"prog", {"prog"}},
        {"  prog   a  b ", {"prog", "a", "b"}},
        {"\"/a b/prog\" -tray", {"/a b/prog", "-tray"}},
        {"\"q\\\"uote\" \"d\\$x\" \"b\\`t\\`\" \"s\\\\l\"", {"q\"uote", "d$x", "b`t`", "s\\l"}},
        {"prog %f %U", {"prog"}},
        {"prog 100%% \"50%%\"", {"prog", "100%", "50%"}},
        {"prog \"\"", {"prog", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv;
        EXPECT_TRUE(autostart::ParseExec(c.exec, argv)) << c.exec;
        EXPECT_EQ(c.argv, argv) << c.exec;
    }
    // One argv is reused for every bad case; only the false return is checked, not what was left
    // in it.
    std::vector<std::string> argv;
    for (const char* bad : {"\"open quote", "prog %z", "   ", "pro$g", "a\\b", "\"a\"b",
                            "\"$HOME\"", "\"`id`\"", "\"\\n\"", "it's"})
        EXPECT_FALSE(autostart::ParseExec(bad, argv)) << bad;
}

// Each test gets its own config home from ScopedConfigHome, so entries land under
// home.path()/autostart. openRun records a failure if the key cannot be opened, but still returns
// the null handle.
class AutostartTest : public ::testing::Test {
protected:
    kvtest::ScopedConfigHome home;
    std::string entryPath(const std::string& name) const {
        return home.path() + "/autostart/" + name + ".desktop";
    }
    HKEY openRun(REGSAM access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kRun, 0, access, &key));
        return key;
    }
};

TEST_F(AutostartTest, ValueIsADesktopEntryAndComesBackExactly) {
    HKEY key = openRun();
    ASSERT_NE(nullptr, key);
    EXPECT_NE(0, access((home.path() + "/korvanta").c_str(), F_OK))
        << "opening the key creates nothing";

    const std::string text = "\"/opt/k v/korvanta\" -tray";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Korvanta", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)));
    std::string entry = kvtest::ReadWholeFile(entryPath("Korvanta"));
    EXPECT_EQ(0u, entry.find("[Desktop Entry]\n"));
    EXPECT_NE(std::string::npos, entry.find("\nType=Application\n"));
    EXPECT_NE(std::string::npos, entry.find("\nName=Korvanta\n"));
    EXPECT_EQ((std::vector<std::string>{"/opt/k v/korvanta", "-tray"}), ExecArgvOfEntry(entry));

    char buffer[64] = {};
    DWORD type = 0, size = sizeof buffer;
    // The lower-case name still finds the value written as "Korvanta", so value names are matched
    // without regard to case.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "korvanta", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(text.size() + 1, size);
    EXPECT_EQ(text, std::string(buffer));

    // Deleting the value removes its entry file. A second delete and a later query then both give
    // ERROR_FILE_NOT_FOUND instead of succeeding silently.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueA(key, "Korvanta"));
    EXPECT_NE(0, access(entryPath("Korvanta").c_str(), F_OK));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(key, "Korvanta"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExA(key, "Korvanta", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
}

// The program really exists in a folder whose name holds `" -x "`. The stored command must resolve
// to that one file, giving argv {program, "-tray"}, and must read back as the exact text written.
TEST_F(AutostartTest, ProgramWhosePathHoldsQuotesIsFoundOnDisk) {
    const std::string folder = home.path() + "/odd\" -x \"dir";
    ASSERT_EQ(0, MakeDirectories(folder));
    const std::string program = folder + "/korvanta";
    ASSERT_TRUE(kvtest::WriteWholeFile(program, "#!/bin/sh\n"));
    ASSERT_EQ(0, chmod(program.c_str(), 0755));
    HKEY key = openRun();
    const std::string text = "\"" + program + "\" -tray";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Korvanta", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)));
    EXPECT_EQ((std::vector<std::string>{program, "-tray"}),
              ExecArgvOfEntry(kvtest::ReadWholeFile(entryPath("Korvanta"))));
    char buffer[512] = {};
    DWORD size = sizeof buffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Korvanta", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(text, std::string(buffer));
    RegCloseKey(key);
}

// A REG_DWORD is not a command. It is still stored as an entry, marked Hidden=true so nothing
// starts it. Its four bytes come back in order, which on a little-endian host reads as 0x04030201.
TEST_F(AutostartTest, NonCommandValueIsKeptButStartsNothing) {
    HKEY key = openRun();
    const BYTE dword[4] = {1, 2, 3, 4};
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Korvanta", 0, REG_DWORD, dword, 4));
    EXPECT_NE(std::string::npos, kvtest::ReadWholeFile(entryPath("Korvanta")).find("Hidden=true"));
    DWORD type = 0, value = 0, size = 4;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Korvanta", nullptr, &type,
                                              reinterpret_cast<BYTE*>(&value), &size));
    EXPECT_EQ(REG_DWORD, type);
    EXPECT_EQ(0x04030201u, value);
    RegCloseKey(key);
}

// Entry files not written through the key still count as values. The empty file exists as "Empty"
// although it has no Exec line. "OTHER" finds "Other" regardless of case and reads as its Exec
// text.
TEST_F(AutostartTest, AnyEntryCountsAsAValueAndReadsAsItsExecLine) {
    ASSERT_EQ(0, MakeDirectories(home.path() + "/autostart"));
    ASSERT_TRUE(kvtest::WriteWholeFile(entryPath("Other"), "[Desktop Entry]\nType=Application\n"
                                                           "Name=Other\nExec=other --flag\n"));
    ASSERT_TRUE(kvtest::WriteWholeFile(entryPath("Empty"), ""));
    HKEY key = openRun(KEY_QUERY_VALUE);
    // Null type, data and size pointers only test whether the value exists.
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Empty", nullptr, nullptr, nullptr, nullptr));
    char buffer[64] = {};
    DWORD type = 0, size = sizeof buffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "OTHER", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ("other --flag", std::string(buffer));
    RegCloseKey(key);

    // Writing back what was read (an export imported again) leaves the entry as it was.
    const std::string otherBefore = kvtest::ReadWholeFile(entryPath("Other"));
    key = openRun();
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(buffer), size));
    EXPECT_EQ(otherBefore, kvtest::ReadWholeFile(entryPath("Other")));
    RegCloseKey(key);

    // An entry of ours whose Exec was edited by hand reads as what it now starts.
    key = openRun();
    const std::string text = "\"/opt/korvanta\" -tray";
    RegSetValueExA(key, "Korvanta", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    std::string entry = kvtest::ReadWholeFile(entryPath("Korvanta"));
    // The first 13 characters after "Exec=" are overwritten by hand. Only the start of the text
    // read back is checked, so whatever the edit leaves after it does not matter.
    entry.replace(entry.find("Exec=") + 5, 13, "/usr/bin/edited");
    ASSERT_TRUE(kvtest::WriteWholeFile(entryPath("Korvanta"), entry));
    size = sizeof buffer;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Korvanta", nullptr, &type,
                                              reinterpret_cast<BYTE*>(buffer), &size));
    EXPECT_EQ(0u, std::string(buffer).find("/usr/bin/edited")) << buffer;
    RegCloseKey(key);
}

// An empty name, a name with a slash, and the dot names cannot be one file inside the autostart
// folder. Setting them is refused with ERROR_INVALID_PARAMETER. The 2 bytes are "x" and its NUL.
TEST_F(AutostartTest, NamesThatCannotBeFilesAreRefused) {
    HKEY key = openRun();
    const BYTE data[] = "x";
    for (const char* name : {"", "a/b", "..", "."})
        EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExA(key, name, 0, REG_SZ, data, 2)) << name;
    RegCloseKey(key);
}

} // namespace
