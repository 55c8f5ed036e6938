// ShellExecuteA: executables start directly and exactly, addresses and other
// files go to the opener, failures carry the original codes.
#include "platform/shell/shell_execute.h"
#include "platform/shell/shell_execute_args.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kv;

namespace {

TEST(ShellTargetTest, AddressesStayAsTheyAreAndLocalPathsUseSlashes) {
    struct Case {
        const char* file;
        const char* dir;
        ShellTarget::Kind kind;
        const char* text;
    };
    // A scheme longer than one letter makes an address, kept exactly as given. Local paths get
    // every backslash turned into a slash, one for one. A relative path is joined onto the folder.
    // A leading dash gains "./" so it cannot be read as an option.
    const Case cases[] = {
        {"https://example.org/a\\b?q=$(x)", "", ShellTarget::Address,
         "https://example.org/a\\b?q=$(x)"},
        {"http://x", "", ShellTarget::Address, "http://x"},
        {"mailto:a@b", "", ShellTarget::Address, "mailto:a@b"},
        {"/opt/ostrel\\Ostrel.exe", "", ShellTarget::LocalPath, "/opt/ostrel/Ostrel.exe"},
        {"/opt/ostrel\\\\Ostrel.exe", "", ShellTarget::LocalPath, "/opt/ostrel//Ostrel.exe"},
        {"C:\\Program Files\\x", "", ShellTarget::LocalPath, "C:/Program Files/x"},
        {"sub\\prog", "/base\\dir", ShellTarget::LocalPath, "/base/dir/sub/prog"},
        {"-rf", "", ShellTarget::LocalPath, "./-rf"},
        {"a://b", "", ShellTarget::LocalPath,
         "a://b"}, // one-letter scheme: a drive, not an address
    };
    for (const Case& c : cases) {
        ShellTarget t = ClassifyShellTarget(c.file, c.dir);
        EXPECT_EQ(c.kind, t.kind) << c.file;
        EXPECT_EQ(c.text, t.text) << c.file;
    }
}

TEST(ShellArgumentsTest, SplitsByThePlatformRules) {
    struct Case {
        const char* text;
        std::vector<std::string> args;
    };
    // A quote ends or starts a quoted run unless an odd number of backslashes precedes it.
    // Backslashes before a quote are halved. Two quotes inside a quoted run give one literal
    // quote. Shell characters stay plain text.
    const std::vector<Case> cases = {
        {"", {}},
        {"  a  b ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\\\\"b", {"a\\\"b"}},          // a\\\"b -> a\"b
        {"\"a\\\\\" b", {"a\\", "b"}},       // "a\\" b -> a\ and b
        {"a\\b c\\\\d", {"a\\b", "c\\\\d"}}, // backslashes not before a quote stay
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"$(id) `id` ;x", {"$(id)", "`id`", ";x"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.args, SplitArguments(c.text)) << c.text;
    // The first, quoted token keeps its backslashes, because backslashes that do not precede a
    // quote are left as they are.
    EXPECT_EQ((std::vector<std::string>{"C:\\a b\\p.exe", "-x"}),
              SplitCommandLine("\"C:\\a b\\p.exe\" -x"));
}

// A fixture program that records how it was started, one line per argument.
class ShellExecuteTest : public ::testing::Test {
protected:
    kvtest::TempDir tmp;
    std::string marker;
    std::string oldOpener;
    bool hadOpener = false;

    // The marker path is passed through the environment so that started scripts know where to
    // append. Any existing opener setting is saved so TearDown can restore it after tests change
    // it.
    void SetUp() override {
        marker = tmp.file("marker");
        setenv("KV_TEST_MARKER", marker.c_str(), 1);
        if (const char* o = std::getenv("KORVANTA_OPENER")) {
            oldOpener = o;
            hadOpener = true;
        }
    }
    void TearDown() override {
        unsetenv("KV_TEST_MARKER");
        if (hadOpener)
            setenv("KORVANTA_OPENER", oldOpener.c_str(), 1);
        else
            unsetenv("KORVANTA_OPENER");
    }

    // The script appends its own path and then each argument, each on a line in brackets.
    std::string recorder(const std::string& path) {
        EXPECT_TRUE(kvtest::WriteWholeFile(
            path, "#!/bin/sh\nprintf '[%s]\\n' \"$0\" \"$@\" >> \"$KV_TEST_MARKER\"\n"));
        chmod(path.c_str(), 0755);
        return path;
    }

    // Waits until the marker holds the given number of lines.
    std::string waitForMarker(std::size_t lines) {
        // Polls about every 10 ms, up to 500 times. On timeout it returns whatever the marker
        // holds, so the following comparison shows the content.
        for (int i = 0; i < 500; ++i) {
            std::string text = kvtest::ReadWholeFile(marker);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return kvtest::ReadWholeFile(marker);
    }
};

// Counts this process's children in state Z. Fields are read after the last ')', because the
// command name in parentheses may hold spaces or parentheses. /proc entries without a stat file
// read as empty and are skipped.
int CountZombieChildren() {
    int zombies = 0;
    std::string me = std::to_string(getpid());
    DIR* d = opendir("/proc");
    while (dirent* e = readdir(d)) {
        std::string stat = kvtest::ReadWholeFile(std::string("/proc/") + e->d_name + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            std::to_string(ppid) == me && state == 'Z')
            ++zombies;
    }
    closedir(d);
    return zombies;
}

TEST_F(ShellExecuteTest, HostileFolderStartsExactlyThatFileEveryTime) {
    // The folder name holds quotes, command substitutions, a semicolon and a line break. Any shell
    // interpretation would create a "pwned" file or change the path.
    const std::string folder = tmp.file("we'ird \"dir\"; $(touch pwned) `touch pwned2`\nline");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    recorder(folder + "/Ostrel.exe");
    // The program builds "<folder>\Ostrel.exe".
    const std::string built = folder + "\\Ostrel.exe";
    // ShellExecuteA reports success by returning a value above 32.
    EXPECT_GT(ShellExecuteA(nullptr, nullptr, built.c_str(), nullptr, nullptr, SW_SHOW), 32);
    EXPECT_GT(ShellExecuteA(nullptr, nullptr, built.c_str(), nullptr, nullptr, SW_SHOW), 32);
    std::string expected = "[" + folder + "/Ostrel.exe]\n";
    // Four lines are awaited because each recorded path holds one line break, giving two lines per
    // launch.
    EXPECT_EQ(expected + expected, waitForMarker(4)); // the path holds a line break
    EXPECT_NE(0, access(tmp.file("pwned").c_str(), F_OK));
    EXPECT_NE(0, access((folder + "/pwned").c_str(), F_OK));

    // Waits up to about two seconds for started children to be reaped, so none remain as zombies.
    for (int i = 0; i < 200 && CountZombieChildren() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(0, CountZombieChildren());
}

TEST_F(ShellExecuteTest, ParametersAreSplitWithoutAShellAndFolderIsTheWorkingFolder) {
    recorder(tmp.file("prog"));
    ASSERT_EQ(0, mkdir(tmp.file("work").c_str(), 0755));
    ASSERT_TRUE(
        kvtest::WriteWholeFile(tmp.file("pwd-prog"), "#!/bin/sh\npwd >> \"$KV_TEST_MARKER\"\n"));
    chmod(tmp.file("pwd-prog").c_str(), 0755);
    // The parameters become two arguments: the quoted "a b", and "$(id);x" passed literally.
    EXPECT_GT(ShellExecuteA(nullptr, "open", tmp.file("prog").c_str(), "\"a b\" $(id);x", nullptr,
                            SW_SHOW),
              32);
    EXPECT_EQ("[" + tmp.file("prog") + "]\n[a b]\n[$(id);x]\n", waitForMarker(3));
    // The relative name is looked up in the given folder. pwd shows that the same folder is also
    // the working folder.
    EXPECT_GT(ShellExecuteA(nullptr, nullptr, "pwd-prog", nullptr, tmp.path().c_str(), SW_SHOW),
              32);
    EXPECT_NE(std::string::npos, waitForMarker(4).find("\n" + tmp.path() + "\n"));
}

TEST_F(ShellExecuteTest, AddressesAndOtherFilesGoToTheOpener) {
    setenv("KORVANTA_OPENER", recorder(tmp.file("opener")).c_str(), 1);
    const std::string url = "https://example.org/a\\b?x=1&y=$(id)";
    // The address reaches the opener as its only argument; the parameters are not passed.
    EXPECT_GT(ShellExecuteA(nullptr, "open", url.c_str(), "ignored", nullptr, SW_SHOWNORMAL), 32);
    EXPECT_EQ("[" + tmp.file("opener") + "]\n[" + url + "]\n", waitForMarker(2));

    ASSERT_TRUE(kvtest::WriteWholeFile(tmp.file("notes.txt"), "x"));
    EXPECT_GT(
        ShellExecuteA(nullptr, nullptr, tmp.file("notes.txt").c_str(), nullptr, nullptr, SW_SHOW),
        32);
    EXPECT_NE(std::string::npos, waitForMarker(4).find("[" + tmp.file("notes.txt") + "]\n"));
}

// The opener points at a missing file, so the cases that need one fail with SE_ERR_NOASSOC. A
// missing file gives SE_ERR_FNF, and a missing folder in the path gives SE_ERR_PNF.
TEST_F(ShellExecuteTest, FailuresCarryTheOriginalCodes) {
    setenv("KORVANTA_OPENER", tmp.file("no-such-opener").c_str(), 1);
    struct Case {
        const char* verb;
        std::string file;
        std::intptr_t code;
    };
    const Case cases[] = {
        {nullptr, tmp.file("missing.exe"), SE_ERR_FNF},
        {nullptr, tmp.file("no-dir") + "\\Ostrel.exe", SE_ERR_PNF},
        {nullptr, "", SE_ERR_FNF},
        {"print", tmp.path(), SE_ERR_NOASSOC},
        {"open", "https://example.org/", SE_ERR_NOASSOC}, // no opener available
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, SW_SHOW))
            << c.file;
}

} // namespace
