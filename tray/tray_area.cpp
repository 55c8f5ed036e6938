/*
 * Estimates where the notification area lies from a described desktop: taskbar children first,
 * then an app bar's edge, then a corner of the work area. It also derives an app bar from the gap
 * between screen and work area. It gives the frame for each step of a window's flight toward the
 * tray, and reads KDE and GTK settings text to decide whether that minimize animation runs.
 */
#include "tray/tray_area.h"

#include "platform/base/ascii_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv {

// Returns whether the scan of taskbar children should go on: TrayNotifyWnd replaces the rectangle,
// and a clock trims it and stops the scan.
BOOL ProbeTrayChild(const TrayChild& child, RECT* pRect) {
    // Window class names are at most 255 characters long.
    const std::string_view name = std::string_view(child.className).substr(0, 255);
    if (name == "TrayNotifyWnd") {
        *pRect = child.rect;
        return TRUE;
    }
    if (name == "TrayClockWClass") {
        const RECT& clock = child.rect;
        // With a rect bottom of 1080, a clock bottom of 1050 is more than 5 above it, so the icons
        // start at y 1050.
        if (clock.bottom < pRect->bottom - 5)
            pRect->top = clock.bottom; // clock above the icons
        else
            pRect->right = clock.left; // clock beside the icons
        return FALSE;
    }
    return TRUE;
}

namespace {

// A 150 by 30 box in the work area's bottom-right corner.
RECT WorkAreaCorner(RECT r) {
    r.left = r.right - 150;
    r.top = r.bottom - 30;
    return r;
}

} // namespace

RECT LocateTrayAreaIn(const TrayDesktop& desktop) {
    if (desktop.taskbar) {
        RECT r = desktop.taskbar->rect;
        // Children are probed in order; a clock met before TrayNotifyWnd trims the whole taskbar
        // rectangle.
        for (const TrayChild& child : desktop.taskbar->children)
            if (!ProbeTrayChild(child, &r))
                break;
        return r;
    }
    if (desktop.appBar) {
        const RECT& rc = desktop.appBar->rc;
        switch (desktop.appBar->uEdge) {
        case ABE_LEFT:
        case ABE_RIGHT:
            // An 84-pixel span ending 16 pixels above the bar's bottom: with bottom 1040 it covers
            // 940 to 1024.
            return {rc.left, rc.bottom - 100, rc.right, rc.bottom - 16};
        case ABE_TOP:
        case ABE_BOTTOM:
            return {rc.right - 100, rc.top, rc.right - 16, rc.bottom};
        default:
            // An edge nobody defines: the work-area corner is the best guess.
            return WorkAreaCorner(desktop.workArea);
        }
    }
    return WorkAreaCorner(desktop.workArea);
}

std::optional<AppBarAnswer> AppBarFromWorkArea(const RECT& s, const RECT& w) {
    struct Strip {
        int size;
        AppBarAnswer bar;
    };
    // Each size is the gap between screen and work area on one side.
    const Strip strips[] = {
        {s.bottom - w.bottom, {ABE_BOTTOM, {s.left, w.bottom, s.right, s.bottom}}},
        {w.top - s.top, {ABE_TOP, {s.left, s.top, s.right, w.top}}},
        {w.left - s.left, {ABE_LEFT, {s.left, s.top, w.left, s.bottom}}},
        {s.right - w.right, {ABE_RIGHT, {w.right, s.top, s.right, s.bottom}}},
    };
    const Strip* best = nullptr;
    // Only a larger gap replaces the best so far, so at equal sizes bottom beats top, then left,
    // then right.
    for (const Strip& strip : strips)
        if (strip.size > 0 && (!best || strip.size > best->size))
            best = &strip;
    // A work area equal to the screen gives no bar.
    if (!best)
        return std::nullopt;
    return best->bar;
}

RECT FlightFrame(const RECT& from, const RECT& to, int captionHeight, double t) {
    t = std::clamp(t, 0.0, 1.0);
    // The flight starts from the caption strip, at least 1 pixel tall and never past the window's
    // bottom: top 100, bottom 500 and caption 30 give 130.
    const RECT start{from.left, from.top, from.right,
                     std::min(from.bottom, from.top + std::max(captionHeight, 1))};
    // At t 0.5, 100 toward 200 gives 150.
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return {mix(start.left, to.left), mix(start.top, to.top), mix(start.right, to.right),
            mix(start.bottom, to.bottom)};
}

namespace {

std::string_view Trim(std::string_view s) {
    return text::Trim(s, text::kWhiteSpace);
}

// The last value of key in group, as desktop settings files let later lines win.
std::optional<std::string_view> IniValue(std::string_view text, std::string_view group,
                                         std::string_view key) {
    std::optional<std::string_view> value;
    bool inGroup = false;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A group header without ']' leaves the scan outside every group.
            inGroup = close != std::string_view::npos && line.substr(1, close - 1) == group;
            continue;
        }
        const size_t eq = line.find('=');
        // Keys and values are trimmed; lines without '=' are skipped.
        if (inGroup && eq != std::string_view::npos && Trim(line.substr(0, eq)) == key)
            value = Trim(line.substr(eq + 1));
    }
    return value;
}

} // namespace

std::optional<bool> KdeAnimationSetting(std::string_view kdeglobals) {
    const auto value = IniValue(kdeglobals, "KDE", "AnimationDurationFactor");
    if (!value)
        return std::nullopt;
    double factor = 0;
    const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), factor);
    // The whole value must parse, so "1.0x" counts as unstated; any factor of 0 or below turns the
    // animation off.
    if (ec != std::errc() || end != value->data() + value->size() || !std::isfinite(factor))
        return std::nullopt;
    return factor > 0;
}

std::optional<bool> GtkAnimationSetting(std::string_view settingsIni) {
    const auto value = IniValue(settingsIni, "Settings", "gtk-enable-animations");
    if (!value)
        return std::nullopt;
    // Any other text counts as unstated, so the next source decides.
    if (text::EqualNoCase(*value, "true") || *value == "1")
        return true;
    if (text::EqualNoCase(*value, "false") || *value == "0")
        return false;
    return std::nullopt;
}

bool DecideMinimizeAnimation(std::optional<bool> kde, std::optional<bool> gtk, bool kdeFirst,
                             std::optional<bool> qtTheme) {
    // The first stated setting wins, in the chosen order; when none is stated, the animation runs.
    for (const std::optional<bool>& stated : {kdeFirst ? kde : gtk, kdeFirst ? gtk : kde, qtTheme})
        if (stated)
            return *stated;
    return true;
}

} // namespace kv
