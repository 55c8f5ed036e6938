// Finding and starting the client, its two messages, and the link entries.
#include "mainwnd/client_launch.h"
#include "platform/desktop/message_box.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kv;
namespace cl = kv::client;

namespace {

struct ShellCall {
    std::string verb;
    std::string file;
    bool params = false, dir = false, owner = false;
    int show = -1;
};

// Records the calls and answers with a fixed result.
struct FakeShell {
    std::vector<ShellCall> calls;
    std::intptr_t result = 42;
    cl::ShellFn fn() {
        return [this](void* owner, const char* verb, const char* file, const char* params,
                      const char* dir, int show) {
            calls.push_back({verb ? verb : "", file ? file : "", params != nullptr, dir != nullptr,
                             owner != nullptr, show});
            return result;
        };
    }
};

class ClientLaunchTest : public ::testing::Test {
protected:
    kvtest::ScopedConfigHome home;
    // The key is created under HKEY_LOCAL_MACHINE in the registry of the current ScopedConfigHome.
    // std::nullopt leaves the key without InstallDir, and the type argument allows binary data
    // with no terminator.
    void install(const std::optional<std::vector<BYTE>>& installDir, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Ostrel", 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
        if (installDir) {
            ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "InstallDir", 0, type, installDir->data(),
                                                    static_cast<DWORD>(installDir->size())));
        }
        RegCloseKey(key);
    }
    // Registry string data ends with a NUL, so Text appends one.
    static std::vector<BYTE> Text(const std::string& s) {
        std::vector<BYTE> v(s.begin(), s.end());
        v.push_back(0);
        return v;
    }
    // A folder holding a regular Ostrel.exe, which the fake shell never runs.
    kvtest::TempDir client;
    // Creates the client file on the first call only, and returns the folder that holds it.
    std::string clientDir() {
        const std::string exe = client.file("Ostrel.exe");
        if (access(exe.c_str(), F_OK) != 0) {
            EXPECT_TRUE(kvtest::WriteWholeFile(exe, "#!/bin/sh\n"));
        }
        return client.path();
    }
};

TEST_F(ClientLaunchTest, MissingKeyShowsNotInstalledAndStartsNothing) {
    FakeShell shell;
    cl::ClientLaunchResult r = cl::RunClient(shell.fn());
    EXPECT_EQ(cl::ClientLaunchResult::NotInstalled, r.kind);
    EXPECT_TRUE(shell.calls.empty());
    // The missing key is the one result whose message tells the user to install first.
    EXPECT_EQ("Ostrel is not installed on your PC!\nPlease install it first to use this option.",
              cl::MessageFor(r).value_or(""));
}

TEST_F(ClientLaunchTest, FolderThatIsMissingOrDoesNotFitDoesNothingSilently) {
    struct Case {
        const char* what;
        std::optional<std::vector<BYTE>> value;
        DWORD type;
    };
    // 256 characters plus the NUL, or 256 bytes with no NUL, do not fit. 255 characters do, as the
    // last check shows. Each case gets a fresh ScopedConfigHome so values do not carry over.
    const std::vector<Case> cases = {
        {"no InstallDir", std::nullopt, REG_SZ},
        {"256 characters", Text(std::string(256, 'a')), REG_SZ},
        {"256 bytes without a NUL", std::vector<BYTE>(256, 'a'), REG_BINARY},
    };
    for (const Case& c : cases) {
        kvtest::ScopedConfigHome fresh;
        install(c.value, c.type);
        FakeShell shell;
        cl::ClientLaunchResult r = cl::RunClient(shell.fn());
        EXPECT_EQ(cl::ClientLaunchResult::NoFolder, r.kind) << c.what;
        EXPECT_TRUE(shell.calls.empty()) << c.what;
        EXPECT_FALSE(cl::MessageFor(r)) << c.what;
    }
    kvtest::ScopedConfigHome fresh;
    install(Text(std::string(255, 'a')));
    EXPECT_EQ(cl::ClientPath::Found, cl::ReadClientPath().kind) << "255 characters fit";
}

TEST_F(ClientLaunchTest, PathIsHandedToTheShellAsBuiltAndResultDecides) {
    const std::string dir = clientDir();
    // The folder already ends in a backslash and the launcher adds another before the file name.
    // The path is passed on exactly as built, with the doubled separator, and still names the
    // client.
    install(Text(dir + "\\")); // a trailing separator gives two in a row
    struct Case {
        std::intptr_t result;
        cl::ClientLaunchResult::Kind kind;
    };
    // The shell's result is compared as unsigned against 32: 33 and 42 launch, 32 and 2 fail, and
    // -1 becomes a very large value, so it counts as launched.
    for (Case c :
         {Case{42, cl::ClientLaunchResult::Launched}, Case{33, cl::ClientLaunchResult::Launched},
          Case{-1, cl::ClientLaunchResult::Launched}, // taken as unsigned
          Case{32, cl::ClientLaunchResult::LaunchFailed},
          Case{2, cl::ClientLaunchResult::LaunchFailed}}) {
        FakeShell shell;
        shell.result = c.result;
        cl::ClientLaunchResult r = cl::RunClient(shell.fn());
        EXPECT_EQ(c.kind, r.kind) << c.result;
        ASSERT_EQ(1u, shell.calls.size());
        const ShellCall& call = shell.calls[0];
        EXPECT_EQ(dir + "\\\\Ostrel.exe", call.file);
        EXPECT_EQ("", call.verb);
        // The call uses no verb, no parameters, no folder, no owner window, and SW_SHOW.
        EXPECT_FALSE(call.params || call.dir || call.owner);
        EXPECT_EQ(SW_SHOW, call.show);
        if (c.kind == cl::ClientLaunchResult::LaunchFailed)
            EXPECT_EQ("THERE IS NO Ostrel installed IN\n[" + dir + "\\\\Ostrel.exe].",
                      cl::MessageFor(r).value_or(""));
        else
            EXPECT_FALSE(cl::MessageFor(r));
    }
}

TEST_F(ClientLaunchTest, ReportShowsEachMessageOnceWithTheErrorIcon) {
    std::vector<MessageBoxRequest> shown;
    // The presenter is swapped to record each box and answer IDOK, then restored, so nothing
    // appears on screen.
    MessageBoxPresenter old = SetMessageBoxPresenter([&](const MessageBoxRequest& r) {
        shown.push_back(r);
        return IDOK;
    });
    FakeShell shell;
    cl::RunClientAndReport(shell.fn()); // no key
    install(Text(clientDir()));
    shell.result = 2;
    cl::RunClientAndReport(shell.fn()); // launch fails
    shell.result = 42;
    cl::RunClientAndReport(shell.fn()); // launched: nothing shown
    SetMessageBoxPresenter(old);
    // Only the not-installed and failed-launch results show a box, once each, both with the error
    // icon. A successful launch shows nothing.
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(cl::kNotInstalledMessage, shown[0].text);
    EXPECT_EQ("THERE IS NO Ostrel installed IN\n[" + clientDir() + "\\Ostrel.exe].", shown[1].text);
    for (const MessageBoxRequest& r : shown)
        EXPECT_EQ(MB_ICONERROR, r.type & MB_ICONMASK);
}

TEST_F(ClientLaunchTest, LaunchingTwiceStartsTwice) {
    install(Text(clientDir()));
    FakeShell shell;
    cl::RunClient(shell.fn());
    cl::RunClient(shell.fn());
    // No check blocks a second start, so each call reaches the shell.
    EXPECT_EQ(2u, shell.calls.size());
}

// Only an absolute path to an existing regular file reaches the shell. The
// relative rows have a client planted under the current folder, which is where
// a relative path would find one.
TEST_F(ClientLaunchTest, OnlyAnAbsolutePathToARegularFileIsStarted) {
    kvtest::TempDir tmp;
    const std::string good = clientDir();
    // plant writes a shell script as the client file and sets its mode. A mode of 0644 checks that
    // a non-executable regular file is still accepted.
    auto plant = [](const std::string& dir, mode_t mode) {
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(kvtest::WriteWholeFile(dir + "/Ostrel.exe", "#!/bin/sh\n"));
        chmod((dir + "/Ostrel.exe").c_str(), mode);
    };
    plant(tmp.file("C:/Program Files/Ostrel"), 0755);
    plant(tmp.file("Ostrel"), 0755);
    plant(tmp.file("sub/Ostrel"), 0755);
    plant(tmp.file("plain"), 0644); // not executable: may still go to the opener
    std::filesystem::create_directories(tmp.file("folder/Ostrel.exe"));
    std::filesystem::create_directories(tmp.file("empty"));
    std::filesystem::create_directories(tmp.file("fifo"));
    ASSERT_EQ(0, mkfifo(tmp.file("fifo/Ostrel.exe").c_str(), 0600));
    std::filesystem::create_directories(tmp.file("link"));
    std::filesystem::create_symlink(good + "/Ostrel.exe", tmp.file("link/Ostrel.exe"));

    // The current folder moves to tmp so that every relative install folder would find a planted
    // client. Rejecting those rows shows that relative paths are refused, not just missing. The
    // old folder is restored after the loop.
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    struct Case {
        std::string installDir;
        bool started;
    };
    // A drive-letter path fails even though the same relative folder exists under tmp, and so do
    // URL and mailto folders. A symlink to a regular file is accepted. A directory, a FIFO, or a
    // missing file named as the client is refused.
    const std::vector<Case> cases = {
        {good, true},
        {tmp.path() + "\\sub\\Ostrel", true}, // backslashes are separators
        {tmp.file("plain"), true},
        {tmp.file("link"), true},
        {"C:\\Program Files\\Ostrel", false},
        {"C:/Program Files/Ostrel", false},
        {"Ostrel", false},
        {"./Ostrel", false},
        {"sub\\Ostrel", false},
        {"..\\" + std::filesystem::path(tmp.path()).filename().string() + "\\Ostrel", false},
        {"", false}, // "\Ostrel.exe" is /Ostrel.exe, which is missing
        {"http://example.com", false},
        {"https://example.com/get?x=", false},
        {"file://" + good, false},
        {"mailto:someone@example.com?body=", false},
        {tmp.file("folder"), false}, // Ostrel.exe is a directory
        {tmp.file("empty"), false},  // no Ostrel.exe
        {tmp.file("fifo"), false},
        {tmp.file("missing"), false},
    };
    for (const Case& c : cases) {
        kvtest::ScopedConfigHome fresh;
        install(Text(c.installDir));
        FakeShell shell;
        const cl::ClientLaunchResult r = cl::RunClient(shell.fn());
        // r.path holds the folder plus "\Ostrel.exe" as built, whether or not the launch was
        // allowed.
        const std::string path = c.installDir + "\\Ostrel.exe";
        EXPECT_EQ(path, r.path) << c.installDir;
        if (c.started) {
            EXPECT_EQ(cl::ClientLaunchResult::Launched, r.kind) << c.installDir;
            ASSERT_EQ(1u, shell.calls.size()) << c.installDir;
            EXPECT_EQ(path, shell.calls[0].file);
        } else {
            EXPECT_EQ(cl::ClientLaunchResult::LaunchFailed, r.kind) << c.installDir;
            EXPECT_TRUE(shell.calls.empty()) << c.installDir;
            EXPECT_EQ("THERE IS NO Ostrel installed IN\n[" + path + "].",
                      cl::MessageFor(r).value_or(""))
                << c.installDir;
        }
    }
    std::filesystem::current_path(cwd);
}

// This test uses the real ShellExecuteA. The folder name holds quotes, a semicolon, $( ) and
// backticks. The client script writes its own $0 to the file named by KV_TEST_MARKER, which is
// polled for up to 500 times 10 ms.
TEST_F(ClientLaunchTest, HostileFolderStartsTheClientThereAndNothingElse) {
    kvtest::TempDir tmp;
    const std::string marker = tmp.file("marker");
    setenv("KV_TEST_MARKER", marker.c_str(), 1);
    const std::string good = tmp.file("a \"b\"; $(touch PWNED) `touch PWNED`");
    ASSERT_EQ(0, mkdir(good.c_str(), 0755));
    ASSERT_TRUE(kvtest::WriteWholeFile(good + "/Ostrel.exe",
                                       "#!/bin/sh\nprintf '%s\\n' \"$0\" > \"$KV_TEST_MARKER\"\n"));
    chmod((good + "/Ostrel.exe").c_str(), 0755);
    install(Text(good));
    cl::ClientLaunchResult r = cl::RunClient(&ShellExecuteA);
    EXPECT_EQ(cl::ClientLaunchResult::Launched, r.kind);
    std::string seen;
    for (int i = 0; i < 500 && seen.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = kvtest::ReadWholeFile(marker);
    }
    // $0 is the client path with a forward slash. It shows that the script named by the whole
    // folder name ran as one argument.
    EXPECT_EQ(good + "/Ostrel.exe\n", seen);

    // A folder without the client: the failure message names the path, nothing runs.
    const std::string bad = tmp.file("x; touch PWNED #");
    ASSERT_EQ(0, mkdir(bad.c_str(), 0755));
    kvtest::ScopedConfigHome fresh;
    install(Text(bad));
    r = cl::RunClient(&ShellExecuteA);
    EXPECT_EQ(cl::ClientLaunchResult::LaunchFailed, r.kind);
    EXPECT_EQ("THERE IS NO Ostrel installed IN\n[" + bad + "\\Ostrel.exe].",
              cl::MessageFor(r).value_or(""));
    // No PWNED file in tmp or in the client's folder means no command embedded in either folder
    // name ran.
    EXPECT_NE(0, access(tmp.file("PWNED").c_str(), F_OK));
    EXPECT_NE(0, access((good + "/PWNED").c_str(), F_OK));
    unsetenv("KV_TEST_MARKER");
}

TEST(LinkTest, FiveSecureAddressesOpenWithTheOpenVerb) {
    const std::vector<std::pair<UINT, std::string>> menu = {
        {32792, "P2P Security Tips and Tricks"},   {32793, "All About File Sharing"},
        {32794, "eMusic: 25 Free MP3 Downloads!"}, {32795, "Download Torrents Anonymously!"},
        {32796, "Music, Games, Photos"},
    };
    // Each of the five menu commands maps to an entry with that menu text and an https address.
    for (const auto& [command, text] : menu) {
        const cl::LinkEntry* link = cl::FindLink(command);
        ASSERT_NE(nullptr, link) << command;
        EXPECT_EQ(text, link->menuText);
        EXPECT_EQ(0u, std::string(link->address).find("https://")) << link->address;
        FakeShell shell;
        // OpenLink returns true even when the shell reports failure. It passes the address with
        // the "open" verb and SW_SHOWNORMAL.
        shell.result = 2; // a failure changes nothing
        EXPECT_TRUE(cl::OpenLink(command, shell.fn()));
        ASSERT_EQ(1u, shell.calls.size());
        EXPECT_EQ("open", shell.calls[0].verb);
        EXPECT_EQ(link->address, shell.calls[0].file);
        EXPECT_EQ(SW_SHOWNORMAL, shell.calls[0].show);
    }
    FakeShell shell;
    // A command with no link entry returns false and never calls the shell.
    EXPECT_FALSE(cl::OpenLink(32776, shell.fn()));
    EXPECT_TRUE(shell.calls.empty());
}

} // namespace
