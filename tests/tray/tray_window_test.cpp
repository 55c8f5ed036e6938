#include "mainwnd/korvanta_dlg.h"
#include "platform/qt/qt_notify_icon_shell.h"
#include "platform/qt/win_app.h"
#include "res/resource.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/tray/fake_shell.h"
#include "tray/tray_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace kv;
using kvtest::FakeShell;

namespace {

bool InTray(QWidget* w) {
    return HiddenParentChildren().contains(w);
}

// The main dialog up and shown, as after start, its icon in the fake tray.
class TrayWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.m_pMainWnd = &dlg;
        dlg.Create();
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    }
    kvtest::ScopedConfigHome config; // no desktop animation setting: Qt's decides
    FakeShell shell;
    CWinApp app;
    CKorvantaDlg dlg;
};

} // namespace

TEST_F(TrayWindowTest, CloseHidesIntoTheTrayAndADoubleClickBringsItBack) {
    ASSERT_EQ(shell.shown, 1);
    dlg.SendCommand(res::IDCANCEL);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.IsEnded());
    EXPECT_TRUE(InTray(&dlg));
    ASSERT_TRUE(s_wndHiddenParent.IsWindow());
    ASSERT_TRUE(dlg.windowHandle());
    EXPECT_EQ(dlg.windowHandle()->transientParent(),
              s_wndHiddenParent.GetSafeHwnd()->windowHandle());
    EXPECT_FALSE(s_wndHiddenParent.GetSafeHwnd()->isVisible());

    // Only a double-click compared over all 32 bits restores.
    SendMessage(&dlg, res::WM_TRAY_NOTIFY, 129, 0x10203);
    EXPECT_FALSE(dlg.isVisible());
    SendMessage(&dlg, res::WM_TRAY_NOTIFY, 129, WM_LBUTTONUP);
    EXPECT_FALSE(dlg.isVisible());

    EXPECT_EQ(SendMessage(&dlg, res::WM_TRAY_NOTIFY, 129, WM_LBUTTONDBLCLK), 1);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
    EXPECT_FALSE(InTray(&dlg));
    EXPECT_EQ(dlg.windowHandle()->transientParent(), nullptr);

    // Again while shown: the whole restore runs again and changes nothing.
    SendMessage(&dlg, res::WM_TRAY_NOTIFY, 129, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(dlg.isVisible());
    kvtest::Pump(20); // the posted default command (0) is taken by nobody
    EXPECT_FALSE(dlg.IsEnded());
}

TEST_F(TrayWindowTest, WithoutATrayClosingMinimisesAndATrayAppearingChangesThat) {
    // The desktop's tray goes away: a window in the tray comes back, minimised.
    dlg.SendCommand(res::IDCANCEL);
    ASSERT_TRUE(InTray(&dlg));
    shell.host = false;
    BroadcastMessage(TrayHostLostMessage(), 0, 0);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(InTray(&dlg));

    // With no tray, closing keeps the window reachable on the taskbar.
    dlg.showNormal();
    dlg.SendCommand(res::IDCANCEL);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.isMinimized());
    EXPECT_FALSE(InTray(&dlg));

    // A tray host appears: the icon is there and the window goes into it again.
    shell.host = true;
    BroadcastMessage(CSystemTray::s_nTaskbarCreatedMsg, 0, 0);
    dlg.showNormal();
    dlg.SendCommand(res::IDCANCEL);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(InTray(&dlg));
}

// Records the flight's geometry whenever it is shown or moved.
class FlightRecorder : public QObject {
public:
    explicit FlightRecorder(std::vector<QRect>& frames) : m_frames(frames) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
            object->objectName() == "KorvantaCaptionFlight") {
            auto* flight = static_cast<QWidget*>(object);
            if (flight->isVisible() && (m_frames.empty() || m_frames.back() != flight->geometry()))
                m_frames.push_back(flight->geometry());
        }
        return false;
    }

private:
    std::vector<QRect>& m_frames;
};

TEST(TrayWindow, ForcedAnimationFliesACaptionIntoTheTray) {
    FakeShell shell;
    shell.shown = 1;
    shell.hasIconRect = true;
    shell.iconRect = {600, 560, 622, 582};
    QWidget w;
    w.setWindowTitle("Korvanta");
    w.setGeometry(100, 100, 300, 200);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // Every place the flight is shown at, from its first frame to its last,
    // however few frames a loaded machine lets it draw.
    std::vector<QRect> frames;
    FlightRecorder recorder(frames);
    qApp->installEventFilter(&recorder);
    EXPECT_EQ(AnimateToTray(&w, TRUE), TRUE);
    qApp->removeEventFilter(&recorder);
    EXPECT_FALSE(w.isVisible());
    ASSERT_GE(frames.size(), 2u);
    // The flight moves towards the tray and never leaves the path between.
    EXPECT_GT(frames.back().left(), frames.front().left());
    for (const QRect& f : frames) {
        EXPECT_GE(f.left(), w.frameGeometry().left());
        EXPECT_LE(f.left(), 600);
    }
    kvtest::Pump(10);
    for (QWidget* t : QApplication::topLevelWidgets())
        EXPECT_FALSE(t->objectName() == "KorvantaCaptionFlight" && t->isVisible());

    AnimateFromTray(&w, TRUE);
    EXPECT_TRUE(w.isVisible());
}

TEST(TrayWindow, LocateTrayAreaTakesTheIconWhereTheHostTellsIt) {
    FakeShell shell;
    shell.hasIconRect = true;
    shell.iconRect = {1000, 760, 1022, 782};
    RECT r;
    LocateTrayArea(&r);
    EXPECT_EQ(r, shell.iconRect);

    // Without it: the panel edge, or the corner of a work area that is the whole screen.
    shell.hasIconRect = false;
    LocateTrayArea(&r);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect s = screen->geometry(), a = screen->availableGeometry();
    if (s == a) {
        EXPECT_EQ(r,
                  (RECT{a.right() + 1 - 150, a.bottom() + 1 - 30, a.right() + 1, a.bottom() + 1}));
    }
}

TEST(TrayWindow, MinimiseAnimationFollowsTheDesktopsSetting) {
    kvtest::ScopedConfigHome config;
    const std::string oldDesktop = std::getenv("XDG_CURRENT_DESKTOP") ?: "";
    const bool hadDesktop = std::getenv("XDG_CURRENT_DESKTOP") != nullptr;
    std::filesystem::create_directories(config.path() + "/gtk-3.0");
    const std::string gtk = config.path() + "/gtk-3.0/settings.ini";
    const std::string kde = config.path() + "/kdeglobals";

    unsetenv("XDG_CURRENT_DESKTOP");
    kvtest::WriteWholeFile(gtk, "[Settings]\ngtk-enable-animations=false\n");
    EXPECT_EQ(IsMinimizeAnimationOn(), FALSE);
    kvtest::WriteWholeFile(gtk, "[Settings]\ngtk-enable-animations=true\n");
    EXPECT_EQ(IsMinimizeAnimationOn(), TRUE);

    // On KDE its own setting comes first.
    kvtest::WriteWholeFile(kde, "[KDE]\nAnimationDurationFactor=0\n");
    setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
    EXPECT_EQ(IsMinimizeAnimationOn(), FALSE);
    unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(IsMinimizeAnimationOn(), TRUE);

    // A desktop that states nothing animates.
    const char* theme = std::getenv("QT_QPA_PLATFORMTHEME");
    const std::string oldTheme = theme ? theme : "";
    unsetenv("QT_QPA_PLATFORMTHEME");
    std::filesystem::remove(gtk);
    std::filesystem::remove(kde);
    EXPECT_EQ(IsMinimizeAnimationOn(), TRUE);
    if (theme)
        setenv("QT_QPA_PLATFORMTHEME", oldTheme.c_str(), 1);

    if (hadDesktop)
        setenv("XDG_CURRENT_DESKTOP", oldDesktop.c_str(), 1);
}
