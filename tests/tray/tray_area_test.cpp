/*
 * Checks the pure functions behind locating the tray area and the minimize animation.
 * LocateTrayAreaIn takes a described desktop and returns a rectangle from its taskbar children if
 * there is a taskbar, else from an app-bar answer, else from the work-area corner. ProbeTrayChild
 * is one step of the walk over those children. AppBarFromWorkArea infers a panel from the gap
 * between the screen and the work area, FlightFrame interpolates the caption toward the tray, and
 * the setting parsers and DecideMinimizeAnimation decide whether to animate.
 */
#include "tray/tray_area.h"

#include <gtest/gtest.h>

using namespace kv;

namespace {

struct AreaCase {
    const char* name;
    TrayDesktop desktop;
    RECT expected;
};

// A 1920 by 1080 screen with a 40-pixel band taken at the bottom.
const RECT kWork{0, 0, 1920, 1040};

TaskbarWindow BottomTaskbar(std::vector<TrayChild> children) {
    return {{0, 1040, 1920, 1080}, std::move(children)};
}

} // namespace

TEST(LocateTrayArea, FirstWayThatAnswersGivesTheRectangle) {
    // From an app bar the area is an 84-pixel stretch ending 16 pixels before the bar's far end:
    // 1820 to 1904 across a horizontal bar, 980 to 1064 down a vertical one. An unknown edge, or
    // no bar at all, gives a 150 by 30 box in the work area's bottom-right corner.
    const AreaCase cases[] = {
        {"bottom app bar",
         {std::nullopt, AppBarAnswer{ABE_BOTTOM, {0, 1040, 1920, 1080}}, kWork},
         {1820, 1040, 1904, 1080}},
        {"top app bar",
         {std::nullopt, AppBarAnswer{ABE_TOP, {0, 0, 1920, 30}}, kWork},
         {1820, 0, 1904, 30}},
        {"left app bar",
         {std::nullopt, AppBarAnswer{ABE_LEFT, {0, 0, 60, 1080}}, kWork},
         {0, 980, 60, 1064}},
        {"right app bar",
         {std::nullopt, AppBarAnswer{ABE_RIGHT, {1860, 0, 1920, 1080}}, kWork},
         {1860, 980, 1920, 1064}},
        {"unknown edge takes the work-area corner",
         {std::nullopt, AppBarAnswer{7, {0, 1040, 1920, 1080}}, kWork},
         {1770, 1010, 1920, 1040}},
        {"neither taskbar nor app bar",
         {std::nullopt, std::nullopt, kWork},
         {1770, 1010, 1920, 1040}},
        {"taskbar without children is the whole bar",
         {BottomTaskbar({}), AppBarAnswer{ABE_LEFT, {0, 0, 60, 1080}}, kWork},
         {0, 1040, 1920, 1080}},
        {"notify window with the clock beside the icons",
         {BottomTaskbar({{"Button", {0, 1040, 50, 1080}},
                         {"TrayNotifyWnd", {1700, 1040, 1920, 1080}},
                         {"TrayClockWClass", {1860, 1042, 1918, 1078}},
                         {"TrayNotifyWnd", {1, 2, 3, 4}}}), // after the clock: not reached
          std::nullopt, kWork},
         {1700, 1040, 1860, 1080}},
        {"clock above the icons cuts the top",
         {TaskbarWindow{{1860, 0, 1920, 1080},
                        {{"TrayNotifyWnd", {1860, 900, 1920, 1080}},
                         {"TrayClockWClass", {1862, 900, 1918, 930}}}},
          std::nullopt, kWork},
         {1860, 930, 1920, 1080}},
        {"clock exactly 5 pixels above the bottom counts as beside",
         {BottomTaskbar({{"TrayNotifyWnd", {1700, 1040, 1920, 1080}},
                         {"TrayClockWClass", {1860, 1040, 1918, 1075}}}),
          std::nullopt, kWork},
         {1700, 1040, 1860, 1080}},
        {"class names match with their letter case only",
         {BottomTaskbar({{"traynotifywnd", {1700, 1040, 1920, 1080}},
                         {"TRAYCLOCKWCLASS", {1860, 1040, 1918, 1075}}}),
          std::nullopt, kWork},
         {0, 1040, 1920, 1080}},
    };
    // Among taskbar children, the notify window is cut at the clock's left edge (1860), or at its
    // bottom (930) when the clock lies above the icons. A clock bottom within 5 pixels of the
    // bar's bottom counts as beside. Class names must match case exactly, otherwise the whole bar
    // is used.
    for (const AreaCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LocateTrayAreaIn(c.desktop), c.expected);
    }
}

TEST(LocateTrayArea, ClockStopsTheChildWalk) {
    RECT r{0, 1040, 1920, 1080};
    // The clock returns FALSE to stop the walk, and TRUE continues it. Only the notify window
    // narrows r; other classes leave it unchanged.
    EXPECT_EQ(ProbeTrayChild({"TrayClockWClass", {1860, 1040, 1918, 1080}}, &r), FALSE);
    EXPECT_EQ(ProbeTrayChild({"TrayNotifyWnd", {1700, 1040, 1920, 1080}}, &r), TRUE);
    EXPECT_EQ(ProbeTrayChild({"ReBarWindow32", {1, 2, 3, 4}}, &r), TRUE);
    EXPECT_EQ(r, (RECT{1700, 1040, 1920, 1080}));
}

TEST(LocateTrayArea, PanelFoundFromTheWorkAreaLeadsToTheBand) {
    const RECT screen{0, 0, 1920, 1080};
    // The work area is 40 pixels short at the bottom, so the panel is that bottom strip.
    auto bottom = AppBarFromWorkArea(screen, {0, 0, 1920, 1040});
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->uEdge, ABE_BOTTOM);
    EXPECT_EQ(bottom->rc, (RECT{0, 1040, 1920, 1080}));
    EXPECT_EQ(LocateTrayAreaIn({std::nullopt, bottom, {0, 0, 1920, 1040}}),
              (RECT{1820, 1040, 1904, 1080}));

    auto left = AppBarFromWorkArea(screen, {60, 0, 1920, 1080});
    ASSERT_TRUE(left);
    EXPECT_EQ(left->uEdge, ABE_LEFT);
    EXPECT_EQ(LocateTrayAreaIn({std::nullopt, left, {60, 0, 1920, 1080}}),
              (RECT{0, 980, 60, 1064}));

    // Two panels: the wider strip is the taskbar.
    auto wider = AppBarFromWorkArea(screen, {0, 24, 1920, 1032});
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->uEdge, ABE_BOTTOM);

    // With no gap there is no panel.
    EXPECT_FALSE(AppBarFromWorkArea(screen, screen));
}

TEST(CaptionFlight, StartsAsTheCaptionAndEndsInTheTray) {
    const RECT window{100, 100, 500, 300};
    const RECT tray{1820, 1040, 1904, 1080};
    // At t = 0 the frame is the window's top strip, 20 pixels high.
    EXPECT_EQ(FlightFrame(window, tray, 20, 0.0), (RECT{100, 100, 500, 120}));
    EXPECT_EQ(FlightFrame(window, tray, 20, 1.0), tray);
    // t is clamped, so any value of 1 or more gives the tray.
    EXPECT_EQ(FlightFrame(window, tray, 20, 7.0), tray);
    // Halfway, each edge is the mean of the start and end: left (100+1820)/2 = 960, top
    // (100+1040)/2 = 570, right (500+1904)/2 = 1202, bottom (120+1080)/2 = 600.
    EXPECT_EQ(FlightFrame(window, tray, 20, 0.5), (RECT{960, 570, 1202, 600}));
}

TEST(AnimationSetting, ReadFromTheDesktopsSettingsFiles) {
    struct Case {
        const char* text;
        std::optional<bool> kde;
        std::optional<bool> gtk;
    };
    // The KDE factor counts only under [KDE]: 0 means off, any other number means on, and text
    // gives nothing. The GTK key counts only under [Settings]. It allows spaces around "=", CRLF
    // line endings and any letter case, the last occurrence wins, and commented lines are skipped.
    const Case cases[] = {
        {"[KDE]\nAnimationDurationFactor=0\n", false, std::nullopt},
        {"[KDE]\nAnimationDurationFactor=0.5\n", true, std::nullopt},
        {"[General]\nAnimationDurationFactor=0\n", std::nullopt, std::nullopt},
        {"[KDE]\nAnimationDurationFactor=fast\n", std::nullopt, std::nullopt},
        {"[Settings]\ngtk-enable-animations = false\n", std::nullopt, false},
        {"[Settings]\r\ngtk-enable-animations=TRUE\r\n", std::nullopt, true},
        {"[Settings]\ngtk-enable-animations=0\ngtk-enable-animations=1\n", std::nullopt, true},
        {"# gtk-enable-animations=false\n[Settings]\ngtk-theme-name=x\n", std::nullopt,
         std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(KdeAnimationSetting(c.text), c.kde);
        EXPECT_EQ(GtkAnimationSetting(c.text), c.gtk);
    }
}

TEST(AnimationSetting, TheDesktopsOwnSettingFirstAndOnWhenNothingIsStated) {
    const std::optional<bool> none;
    struct Case {
        std::optional<bool> kde, gtk;
        bool kdeFirst;
        std::optional<bool> qt;
        bool animate;
    } const cases[] = {
        {none, none, false, none, true},   {none, none, true, none, true},
        {false, true, true, none, false},  {false, true, false, none, true},
        {false, none, false, none, false}, {none, false, true, none, false},
        {none, none, false, false, false}, {true, none, false, false, true},
    };
    const auto text = [](std::optional<bool> v) { return v ? (*v ? "on" : "off") : "unset"; };
    for (const Case& c : cases)
        EXPECT_EQ(DecideMinimizeAnimation(c.kde, c.gtk, c.kdeFirst, c.qt), c.animate)
            << "kde " << text(c.kde) << ", gtk " << text(c.gtk) << ", kde first " << c.kdeFirst
            << ", qt " << text(c.qt);
}
