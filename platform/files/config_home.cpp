/*
 * Works out the configuration folder from XDG_CONFIG_HOME, then HOME, then the user database entry
 * for the real user id.
 */
#include "platform/files/config_home.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kv {

std::string ConfigHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        if (const passwd* pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    }
    return std::string(home ? home : "") + "/.config";
}

} // namespace kv
