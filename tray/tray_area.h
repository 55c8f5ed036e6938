// Rules that place the notification area on the screen and shape the flight
// of the caption into it. They work on plain rectangles so they can be checked
// without a desktop; tray_window.cpp gathers the desktop's answers for them.
#pragma once

#include "platform/base/win_types.h"
#include "platform/desktop/dialog_units.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

using LPRECT = RECT*;

// Screen edges of an app bar (a panel).
inline constexpr UINT ABE_LEFT = 0;
inline constexpr UINT ABE_TOP = 1;
inline constexpr UINT ABE_RIGHT = 2;
inline constexpr UINT ABE_BOTTOM = 3;

// A window below the taskbar: its class name and its screen rectangle.
struct TrayChild {
    std::string className;
    RECT rect;
};

// The taskbar window and its descendants, in enumeration order.
struct TaskbarWindow {
    RECT rect;
    std::vector<TrayChild> children;
};

// What an app-bar position query answers: the edge and the bar's rectangle.
struct AppBarAnswer {
    UINT uEdge = ABE_BOTTOM;
    RECT rc;
};

// Everything the desktop could tell about where its tray is; a way that the
// desktop cannot answer is left empty.
struct TrayDesktop {
    std::optional<TaskbarWindow> taskbar;
    std::optional<AppBarAnswer> appBar;
    RECT workArea;
};

// The enumeration step for one taskbar child: narrows *pRect to the
// notification window ("TrayNotifyWnd") and cuts the clock ("TrayClockWClass")
// away; returns FALSE to stop the enumeration. Class names match exactly.
BOOL ProbeTrayChild(const TrayChild& child, RECT* pRect);

// The tray rectangle by the first way the desktop answers: the taskbar window
// (narrowed by its children), a band at the end of the app bar, or the
// 150 x 30 corner at the bottom right of the work area. An app-bar edge other
// than the four known ones falls back to the work-area corner.
RECT LocateTrayAreaIn(const TrayDesktop& desktop);

// The app bar implied by a work area smaller than its screen: the widest
// strip that the work area leaves free, with its edge. Empty when the work
// area covers the screen.
std::optional<AppBarAnswer> AppBarFromWorkArea(const RECT& screen, const RECT& workArea);

// The rectangle of a caption flight at progress t (0 at start, 1 at end): a
// caption-high bar that moves and shrinks from the top of `from` into `to`.
RECT FlightFrame(const RECT& from, const RECT& to, int captionHeight, double t);

// The desktop's minimise-animation switch as a settings file states it, or
// empty when the text does not say. KDE: "AnimationDurationFactor" in group
// [KDE] of kdeglobals (0 is off); GTK: "gtk-enable-animations" in group
// [Settings] of gtk-3.0/settings.ini.
std::optional<bool> KdeAnimationSetting(std::string_view kdeglobals);
std::optional<bool> GtkAnimationSetting(std::string_view settingsIni);

// Whether windows fly to the tray: the desktop's own setting first (KDE's on a
// KDE desktop, else GTK's), then the other one, then the preference of a Qt
// platform theme the user chose; a desktop that states none animates, as
// the caption animation is on by default.
bool DecideMinimizeAnimation(std::optional<bool> kde, std::optional<bool> gtk, bool kdeFirst,
                             std::optional<bool> qtTheme);

} // namespace kv
