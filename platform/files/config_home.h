// The user's configuration folder, where the registry files, the autostart
// entry and the desktop's own settings files live.
#pragma once

#include <string>

namespace kv {

// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config; the home folder
// comes from $HOME when that is absolute, else from the user database.
std::string ConfigHome();

} // namespace kv
