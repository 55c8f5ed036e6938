/*
 * Gathers the raw inputs for the animation setting: the first part of the KDE and GTK settings
 * files under ConfigHome, plus two environment variables. The file text is passed on unparsed.
 */
#include "platform/desktop/desktop_settings.h"

#include "platform/files/config_home.h"

#include <cstdlib>
#include <fstream>

namespace kv {

std::string ReadSettingsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text(64 * 1024, '\0'); // settings files are small; read a bounded head
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives the number of bytes actually read, so a short file shrinks the buffer to its
    // true length.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

DesktopAnimationSources ReadDesktopAnimationSources() {
    DesktopAnimationSources sources;
    const std::string home = ConfigHome();
    sources.kdeglobals = ReadSettingsFile(home + "/kdeglobals");
    sources.gtkSettings = ReadSettingsFile(home + "/gtk-3.0/settings.ini");
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // XDG_CURRENT_DESKTOP may list several desktops separated by colons, so KDE is matched
    // anywhere in the value.
    sources.kdeSession = desktop && std::string(desktop).find("KDE") != std::string::npos;
    const char* theme = std::getenv("QT_QPA_PLATFORMTHEME");
    sources.qtThemeNamed = theme && *theme;
    return sources;
}

} // namespace kv
