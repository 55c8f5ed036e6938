/*
 * Runs CSystemTray against FakeShell and checks the shell calls it makes and the hidden, removed
 * and pending flags it ends with across create, icon change, removal, taskbar restart and
 * work-area change. It then follows both menu paths: the right-button release and a host that
 * draws the menu itself. In each, the check marks are read from the options store whenever the
 * menu opens, and chosen commands reach the owning dialog. Double-click default commands, the icon
 * cycle timer and the mapping from Qt activations to mouse messages are covered last.
 */
#include "app/about_dlg.h"
#include "mainwnd/korvanta_dlg.h"
#include "platform/qt/qt_notify_icon_shell.h"
#include "platform/registry/registry.h"
#include "res/resource.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/tray/fake_shell.h"
#include "tray/system_tray.h"

#include <QAction>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace kv;
using kvtest::FakeShell;

namespace {

// Each call builds a new QIcon, so its cacheKey tells recorded shell calls apart by the icon they
// carried.
QIcon Solid(Qt::GlobalColor colour) {
    QPixmap p(16, 16);
    p.fill(colour);
    return QIcon(p);
}

// Mirrors the tray's three flags so a whole state can be compared in one expectation.
struct Flags {
    BOOL hidden, removed, pending;
    bool operator==(const Flags&) const = default;
};

Flags FlagsOf(const CSystemTray& t) {
    return {t.m_bIconHidden, t.m_bIconRemoved, t.m_bReaddPending};
}

// Found by gtest through argument lookup, so failed Flags comparisons print readable fields.
void PrintTo(const Flags& f, std::ostream* os) {
    *os << "{hidden " << f.hidden << ", removed " << f.removed << ", pending " << f.pending << "}";
}

const Flags kShown{FALSE, FALSE, FALSE};
// The state of a fresh tray, and of one whose icon has been removed.
const Flags kNotCreated{TRUE, TRUE, FALSE};

// The main dialog as the tray menu's owner, recording the commands that
// reach it.
class MenuOwner : public CKorvantaDlg {
public:
    std::vector<UINT> commands;
    // Records the command and then forwards it, so the dialog still acts on it (Exit ends it).
    bool OnCmdMsg(UINT nID, UINT nCode) override {
        commands.push_back(nID);
        return CKorvantaDlg::OnCmdMsg(nID, nCode);
    }
};

// What the tray menu showed: item texts ("-" for separators) and, per text,
// (checkable, checked); the item named `choose` is chosen, else the menu is
// dismissed.
struct MenuSeen {
    QStringList texts;
    std::map<QString, std::pair<bool, bool>> marks;
    bool hasDefault = true;
};

// The handler is armed before the message is sent because the menu opens and closes inside the
// SendMessage call. Only after that call returns is `seen` filled. Separators have empty text, so
// they share one key in `marks`.
MenuSeen RightClick(CSystemTray& tray, const QString& choose = QString()) {
    MenuSeen seen;
    kvtest::WhenVisible<QMenu>([&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            seen.texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            seen.marks[a->text()] = {a->isCheckable(), a->isChecked()};
        }
        seen.hasDefault = menu->defaultAction() != nullptr;
        // Making the named item active before pressing Return chooses it. With no name, Escape
        // closes the menu without a choice.
        for (QAction* a : menu->actions())
            if (a->text() == choose)
                menu->setActiveAction(a);
        QTest::keyClick(menu, choose.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    });
    // 129 is the icon id given to CreateIcon, and the last argument carries the mouse message.
    EXPECT_EQ(SendMessage(&tray, res::WM_TRAY_NOTIFY, 129, WM_RBUTTONUP), 1);
    return seen;
}

// The items of sub-menu 0 in order, with "-" standing for each separator.
const QStringList kSettingsTexts = {"&Auto Resume Downloads",
                                    "Auto&Run Ostrel",
                                    "Run at &Startup",
                                    "-",
                                    "P2P Security Tips and Tricks",
                                    "All About File Sharing",
                                    "eMusic: 25 Free MP3 Downloads!",
                                    "Download Torrents Anonymously!",
                                    "Music, Games, Photos",
                                    "&About",
                                    "-",
                                    "&Exit"};

// Writes a 4-byte DWORD under SOFTWARE\Korvanta for the current user, where the owner dialog reads
// its options.
void StoreOption(const char* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4));
    RegCloseKey(key);
}

// The shell is built before any tray in a test body, so every tray talks to it. It also outlives
// those trays, so their destructors' calls are recorded.
class SystemTrayTest : public ::testing::Test {
protected:
    kvtest::ScopedConfigHome config; // the options store of the menu's owner
    FakeShell shell;
    QWidget parent;
    const QIcon icon = Solid(Qt::red);
};

} // namespace

TEST_F(SystemTrayTest, CreateAddsTheIconWithItsRecord) {
    CSystemTray tray;
    EXPECT_EQ(FlagsOf(tray), kNotCreated);
    EXPECT_EQ(tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE), TRUE);
    EXPECT_EQ(FlagsOf(tray), kShown);
    // The record size and add flags are kept on the object so that later re-adds can repeat them.
    EXPECT_EQ(tray.m_iconData.cbSize, 504u);
    EXPECT_EQ(tray.m_nAddFlags, 7u);
    ASSERT_EQ(shell.calls.size(), 1u);
    const kvtest::ShellCall& add = shell.calls[0];
    EXPECT_EQ(add.message, NIM_ADD);
    EXPECT_EQ(add.hWnd, &parent);
    EXPECT_EQ(add.uID, 129u);
    EXPECT_EQ(add.uFlags, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    EXPECT_EQ(add.uCallbackMessage, 0x800Au);
    EXPECT_EQ(add.iconKey, icon.cacheKey());
    EXPECT_EQ(add.tip, "Korvanta");

    // Without a parent the notifications go to the object's own window.
    CSystemTray own;
    // With a 300-byte tip, only the first 127 bytes reach the shell.
    own.CreateIcon(nullptr, res::WM_TRAY_NOTIFY, std::string(300, 'k').c_str(), icon, 7, FALSE);
    EXPECT_EQ(shell.calls.back().hWnd, &own);
    EXPECT_EQ(shell.calls.back().tip, std::string(127, 'k'));
}

TEST_F(SystemTrayTest, HiddenOrUnsupportedIconsNeverReachTheShell) {
    {
        CSystemTray hidden;
        EXPECT_EQ(hidden.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, TRUE),
                  TRUE);
        EXPECT_EQ(FlagsOf(hidden), kNotCreated);
        // A tray created hidden makes no call on restart or a work-area change.
        hidden.OnTaskbarRestart(0, 0);
        hidden.OnSettingChange(SPI_SETWORKAREA, nullptr);
        const QIcon blue = Solid(Qt::blue);
        // ChangeIcon still returns TRUE here.
        EXPECT_EQ(hidden.ChangeIcon(blue), TRUE); // stored only
        EXPECT_EQ(hidden.m_iconData.hIcon.cacheKey(), blue.cacheKey());
    }
    shell.supported = false;
    {
        CSystemTray unsupported;
        // When the shell is not supported, CreateIcon and ChangeIcon fail but removal reports
        // success, all without a call.
        EXPECT_EQ(
            unsupported.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE),
            FALSE);
        EXPECT_EQ(FlagsOf(unsupported), kNotCreated);
        EXPECT_EQ(unsupported.ChangeIcon(icon), FALSE);
        EXPECT_EQ(unsupported.RemoveFromTray(), TRUE);
        unsupported.OnTaskbarRestart(0, 0);
    }
    EXPECT_TRUE(shell.calls.empty()); // destruction included
}

TEST_F(SystemTrayTest, FailedFirstAddIsRetriedWhenATrayHostAppears) {
    shell.host = false;
    CSystemTray tray;
    EXPECT_EQ(tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE), FALSE);
    // A failed first add leaves the icon hidden and unregistered, with a re-add pending.
    EXPECT_EQ(FlagsOf(tray), (Flags{TRUE, TRUE, TRUE}));

    // A panel appearing changes the work area first: no add while hidden.
    SendMessage(&tray, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    // The one recorded call is the failed add.
    EXPECT_EQ(shell.calls.size(), 1u);

    shell.host = true;
    // The broadcast taskbar-created message reaches this tray and retries the add with the full
    // add flags.
    BroadcastMessage(CSystemTray::s_nTaskbarCreatedMsg, 0, 0);
    EXPECT_EQ(FlagsOf(tray), kShown);
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_ADD);
    EXPECT_EQ(shell.calls[1].uFlags, 7u);
    EXPECT_EQ(shell.calls[1].tip, "Korvanta");

    // Registered now, so the icon goes again with the object.
    EXPECT_EQ(tray.RemoveFromTray(), TRUE);
    EXPECT_EQ(shell.calls.back().message, NIM_DELETE);
}

TEST_F(SystemTrayTest, TaskbarRestartPutsTheIconBackWithItsCurrentIconAndTip) {
    CSystemTray tray;
    tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    const QIcon blue = Solid(Qt::blue);
    EXPECT_EQ(tray.ChangeIcon(blue), TRUE);
    EXPECT_EQ(shell.calls.back().message, NIM_MODIFY);
    // ChangeIcon modifies the icon with NIF_ICON alone, leaving the tip and callback as they were.
    EXPECT_EQ(shell.calls.back().uFlags, NIF_ICON);

    // A restart re-adds with the full flags, taking the icon current at that moment rather than
    // the one first created.
    EXPECT_EQ(SendMessage(&tray, CSystemTray::s_nTaskbarCreatedMsg, 0, 0), 0);
    EXPECT_EQ(shell.calls.back().message, NIM_ADD);
    EXPECT_EQ(shell.calls.back().uFlags, 7u);
    EXPECT_EQ(shell.calls.back().iconKey, blue.cacheKey());
    EXPECT_EQ(shell.calls.back().tip, "Korvanta");
    EXPECT_EQ(FlagsOf(tray), kShown);

    // A failed re-add: hidden with a re-add pending, registration unchanged;
    // changes made meanwhile are stored and go with the next add.
    shell.failNext = true;
    tray.OnTaskbarRestart(0, 0);
    // The icon stays registered because only the re-add failed.
    EXPECT_EQ(FlagsOf(tray), (Flags{TRUE, FALSE, TRUE}));
    const size_t before = shell.calls.size();
    const QIcon green = Solid(Qt::green);
    tray.ChangeIcon(green);
    // While hidden, ChangeIcon only stores the icon.
    EXPECT_EQ(shell.calls.size(), before);
    tray.OnTaskbarRestart(0, 0);
    EXPECT_EQ(FlagsOf(tray), kShown);
    EXPECT_EQ(shell.calls.back().iconKey, green.cacheKey());
}

TEST_F(SystemTrayTest, OnlyAWorkAreaChangeReaddsTheIcon) {
    CSystemTray tray;
    tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    // A setting change other than SPI_SETWORKAREA makes no call.
    SendMessage(&tray, WM_SETTINGCHANGE, 0x30, 0);
    EXPECT_EQ(shell.calls.size(), 1u);
    SendMessage(&tray, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[1].message, NIM_ADD);
    EXPECT_EQ(FlagsOf(tray), kShown);
}

TEST_F(SystemTrayTest, RemoveDeletesOnceAndAFailedDeleteKeepsTheFlags) {
    {
        CSystemTray tray;
        tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
        shell.failNext = true;
        // A failed delete returns FALSE and leaves the icon counted as shown, so a second attempt
        // deletes again.
        EXPECT_EQ(tray.RemoveFromTray(), FALSE);
        EXPECT_EQ(FlagsOf(tray), kShown);
        EXPECT_EQ(tray.RemoveFromTray(), TRUE);
        EXPECT_EQ(FlagsOf(tray), kNotCreated);
        EXPECT_EQ(shell.calls.back().message, NIM_DELETE);
        // The delete carries no flags.
        EXPECT_EQ(shell.calls.back().uFlags, 0u);
        // Once removed, another RemoveFromTray returns TRUE without calling the shell.
        EXPECT_EQ(tray.RemoveFromTray(), TRUE);
    }
    EXPECT_EQ(shell.calls.size(), 3u); // add, failed delete, delete; nothing at destruction
    {
        CSystemTray tray;
        tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    }
    EXPECT_EQ(shell.calls.back().message, NIM_DELETE); // the destructor removes a shown icon
    EXPECT_EQ(shell.shown, 0);
}

TEST_F(SystemTrayTest, NotificationsForOtherIconsOrOtherMouseMessagesDoNothing) {
    MenuOwner owner;
    CSystemTray tray;
    tray.CreateIcon(&owner, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);

    // This returns 0 because SetTargetWnd has not yet given the tray a command target.
    EXPECT_EQ(tray.OnIconNotify(0, WM_LBUTTONDBLCLK), 0); // no command target at all
    tray.SetTargetWnd(&owner);
    // Id 130 is not this icon's id (129), so both notifications are refused.
    EXPECT_EQ(tray.OnIconNotify(130, WM_RBUTTONUP), 0);
    EXPECT_EQ(tray.OnIconNotify(130, WM_LBUTTONDBLCLK), 0);
    for (UINT mouse : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MBUTTONUP})
        EXPECT_EQ(tray.OnIconNotify(129, mouse), 1) << mouse;
    // Pumping first lets any posted command arrive before the check.
    kvtest::Pump(20);
    EXPECT_TRUE(owner.commands.empty());
    EXPECT_TRUE(owner.isHidden());
}

TEST_F(SystemTrayTest, RightButtonUpShowsTheSettingsMenuWithTheStoredCheckMarks) {
    MenuOwner owner; // never shown: the menu comes whether the window is shown or not
    CSystemTray tray;
    tray.CreateIcon(&owner, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    tray.SetTargetWnd(&owner);

    const MenuSeen first = RightClick(tray);
    EXPECT_EQ(first.texts, kSettingsTexts); // sub-menu 0 only: the plain "About" never shows
    EXPECT_EQ(shell.hostMenu, nullptr);     // this host leaves the menu to the right-click
    EXPECT_FALSE(first.hasDefault);         // the default item is command 0, which no item carries
    EXPECT_FALSE(first.marks.at("Auto&Run Ostrel").second);
    EXPECT_FALSE(first.marks.at("Run at &Startup").second);

    // Another program changes the store while this one runs: the next menu shows it.
    StoreOption("RunOtherApp", 1);
    // The Run at Startup mark follows whether the autostart desktop file exists under the config
    // home.
    std::filesystem::create_directories(config.path() + "/autostart");
    ASSERT_TRUE(kvtest::WriteWholeFile(config.path() + "/autostart/Korvanta.desktop",
                                       "[Desktop Entry]\nType=Application\nExec=other\n"));
    const MenuSeen second = RightClick(tray);
    EXPECT_EQ(second.marks.at("Auto&Run Ostrel"), std::make_pair(true, true));
    EXPECT_EQ(second.marks.at("Run at &Startup"), std::make_pair(true, true));
    // Auto Resume is read once at start: its mark stays the member's.
    EXPECT_FALSE(second.marks.at("&Auto Resume Downloads").second);

    std::filesystem::remove(config.path() + "/autostart/Korvanta.desktop");
    EXPECT_FALSE(RightClick(tray).marks.at("Run at &Startup").second);
    kvtest::Pump(20);
    EXPECT_TRUE(owner.commands.empty()); // dismissed menus choose nothing

    // The chosen command reaches the owner.
    RightClick(tray, QStringLiteral("&Exit"));
    // The chosen command is delivered through the event loop, so it must be pumped before
    // checking.
    kvtest::Pump(20);
    EXPECT_EQ(owner.commands, std::vector<UINT>{static_cast<UINT>(res::ID_TRAY_EXIT)});
    EXPECT_TRUE(owner.IsEnded());
}

// A host that draws the menu itself opens it without a right-button release:
// the marks must still come from the store at each opening, and its commands
// must reach the dialog as the right-click menu's do.
TEST_F(SystemTrayTest, AHostThatDrawsMenusGetsTheSettingsMenuWithFreshMarksAndRoutedCommands) {
    // With a host that draws menus, SetIconMenu succeeds once the icon is shown, so CreateIcon's
    // add hands over the menu.
    shell.hostDrawsMenus = true;
    MenuOwner owner;
    CSystemTray tray;
    tray.CreateIcon(&owner, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    tray.SetTargetWnd(&owner);
    // Held as a QPointer so the menu's destruction shows up as null at the end.
    QPointer<QMenu> menu = shell.hostMenu;
    ASSERT_TRUE(menu);

    auto opened = [&] {
        emit menu->aboutToShow(); // what the host's "opened" event comes to
        std::map<QString, std::pair<bool, bool>> marks;
        QStringList texts;
        for (QAction* a : menu->actions()) {
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
            marks[a->text()] = {a->isCheckable(), a->isChecked()};
        }
        EXPECT_EQ(texts, kSettingsTexts);
        return marks;
    };
    auto item = [&](const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == QLatin1String(text))
                return a;
        ADD_FAILURE() << "no item " << text;
        return static_cast<QAction*>(nullptr);
    };

    EXPECT_EQ(opened().at("Auto&Run Ostrel"), std::make_pair(true, false));
    StoreOption("RunOtherApp", 1);
    std::filesystem::create_directories(config.path() + "/autostart");
    const std::string autostart = config.path() + "/autostart/Korvanta.desktop";
    ASSERT_TRUE(kvtest::WriteWholeFile(autostart, "[Desktop Entry]\nType=Application\nExec=x\n"));
    auto marks = opened();
    EXPECT_EQ(marks.at("Auto&Run Ostrel"), std::make_pair(true, true));
    EXPECT_EQ(marks.at("Run at &Startup"), std::make_pair(true, true));
    std::filesystem::remove(autostart);
    EXPECT_FALSE(opened().at("Run at &Startup").second);

    // A chosen item is posted to the dialog, which toggles from the fresh mark.
    item("Run at &Startup")->trigger();
    // The triggered item is posted, so nothing arrives until the loop runs.
    EXPECT_TRUE(owner.commands.empty());
    kvtest::Pump(20);
    EXPECT_EQ(owner.commands, std::vector<UINT>{static_cast<UINT>(res::ID_RUN_AT_STARTUP)});
    // The mark was off when the menu opened, so the toggle creates the autostart file.
    EXPECT_TRUE(std::filesystem::exists(autostart));
    EXPECT_TRUE(opened().at("Run at &Startup").second);

    // The host coming back finds the same menu on the icon; a removed icon
    // takes its menu with it.
    shell.hostMenu = nullptr;
    // The restart re-adds the icon and hands the same menu object to the host again.
    tray.OnTaskbarRestart(0, 0);
    EXPECT_EQ(shell.hostMenu, menu);
    item("&Exit")->trigger();
    kvtest::Pump(20);
    EXPECT_EQ(owner.commands.back(), static_cast<UINT>(res::ID_TRAY_EXIT));
    EXPECT_TRUE(owner.IsEnded());
    tray.RemoveFromTray();
    // Removing the icon destroys its menu.
    EXPECT_FALSE(menu);
}

TEST_F(SystemTrayTest, DoubleClickPostsTheDefaultCommand) {
    MenuOwner owner;
    CSystemTray tray;
    tray.CreateIcon(&owner, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    tray.SetTargetWnd(&owner);

    // Before any default is set, a double-click posts command 0, which shows up first at the end.
    EXPECT_EQ(tray.OnIconNotify(129, WM_LBUTTONDBLCLK), 1);
    // The position counts separators: index 9 of kSettingsTexts is "&About".
    tray.SetMenuDefaultItem(9, TRUE); // by position: "&About"
    EXPECT_EQ(tray.OnIconNotify(129, WM_LBUTTONDBLCLK), 1);
    EXPECT_TRUE(owner.commands.empty()); // posted, not sent
    // The About dialog runs modally, so it is closed as soon as it appears to let the loop
    // continue.
    kvtest::WhenVisible<CAboutDlg>([](CAboutDlg* about) { about->EndDialog(res::IDOK); });
    kvtest::Pump(50);
    EXPECT_EQ(owner.commands, (std::vector<UINT>{0, static_cast<UINT>(res::ID_TRAY_ABOUT)}));
}

TEST_F(SystemTrayTest, IconCycleRunsOnItsTimerAndEndsAfterItsSeconds) {
    CSystemTray tray;
    tray.CreateIcon(&parent, res::WM_TRAY_NOTIFY, "Korvanta", icon, 129, FALSE);
    // Cycling needs an icon list, and none is set yet.
    EXPECT_EQ(tray.StartIconCycle(1000, 2), FALSE); // no icons
    const QIcon a = Solid(Qt::blue), b = Solid(Qt::green);
    tray.SetIconList({a, b});
    // A 60-second period keeps the real timer from firing during the test, so ticks are driven by
    // calling OnTimer by hand.
    ASSERT_EQ(tray.StartIconCycle(60000, 2), TRUE);
    EXPECT_EQ(tray.m_nCycleTimer, CSystemTray::s_nCycleTimerID);

    const size_t before = shell.calls.size();
    // Id 1 is not the cycle timer and is ignored, while 4567 advances the cycle.
    tray.OnTimer(1);
    EXPECT_EQ(shell.calls.size(), before);
    // The first tick moves from the first list icon to the second.
    tray.OnTimer(4567);
    EXPECT_EQ(shell.calls.back().message, NIM_MODIFY);
    EXPECT_EQ(shell.calls.back().iconKey, b.cacheKey());
    tray.OnTimer(4567);
    EXPECT_EQ(shell.calls.back().iconKey, a.cacheKey()); // wraps

    using namespace std::chrono;
    tray.m_cycleStart = steady_clock::now() - milliseconds(2400); // rounds to 2: not over
    tray.OnTimer(4567);
    EXPECT_EQ(tray.m_nCycleTimer, CSystemTray::s_nCycleTimerID);
    // The elapsed time is rounded to whole seconds, and the cycle ends only once that exceeds the
    // 2 seconds given. When it ends, the timer is cleared and the icon from before the cycle is
    // restored.
    tray.m_cycleStart = steady_clock::now() - milliseconds(2600); // rounds to 3
    tray.OnTimer(4567);
    EXPECT_EQ(tray.m_nCycleTimer, 0u);
    EXPECT_EQ(shell.calls.back().iconKey, icon.cacheKey()); // the icon from before
}

TEST(QtNotifyIconShell, ActivationsMapToTheMouseMessagesOfTheTray) {
    using Shell = CQtNotifyIconShell;
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool sni;
        UINT expected;
    };
    // A single click (Trigger) is a left release for an ordinary host but a double-click for a
    // StatusNotifierItem host. The context menu gives a right release for both.
    const Case cases[] = {
        {QSystemTrayIcon::DoubleClick, false, WM_LBUTTONDBLCLK},
        {QSystemTrayIcon::Context, false, WM_RBUTTONUP},
        {QSystemTrayIcon::Trigger, false, WM_LBUTTONUP},
        {QSystemTrayIcon::Trigger, true, WM_LBUTTONDBLCLK},
        {QSystemTrayIcon::Context, true, WM_RBUTTONUP},
        {QSystemTrayIcon::MiddleClick, false, WM_MBUTTONUP},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shell::MouseMessageFor(c.reason, c.sni), c.expected)
            << c.reason << " sni " << c.sni;
}
