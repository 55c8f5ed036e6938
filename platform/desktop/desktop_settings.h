// Where a Linux desktop keeps its animation switch: KDE's kdeglobals, GTK's
// gtk-3.0/settings.ini (both in the user's configuration folder), the session's
// XDG_CURRENT_DESKTOP, and whether the user named a Qt platform theme.
#pragma once

#include <string>

namespace kv {

struct DesktopAnimationSources {
    std::string kdeglobals;    // the head of the file; empty when it cannot be read
    std::string gtkSettings;   // likewise
    bool kdeSession = false;   // XDG_CURRENT_DESKTOP names KDE
    bool qtThemeNamed = false; // QT_QPA_PLATFORMTHEME is set and not empty
};

DesktopAnimationSources ReadDesktopAnimationSources();

// At most the first 64 KiB of a settings file; empty when it cannot be read.
std::string ReadSettingsFile(const std::string& path);

} // namespace kv
