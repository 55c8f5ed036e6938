// Where the capture settings file and the services file are found.
//
// Settings: beside the executable (the INI path rule) when that folder may be
// written, as in a portable copy or a build tree; otherwise, as for a program
// installed under /usr/bin, $XDG_CONFIG_HOME/korvanta/NAME.ini, whose initial
// values come from the file beside the executable until it exists.
// Services: the first of "services" beside the executable,
// $XDG_CONFIG_HOME/korvanta/services and /etc/services that can be read.
#pragma once

#include <string>
#include <vector>

namespace kv {

struct SettingsLocation {
    std::string path; // the file read and written
    std::string seed; // read instead while path does not exist; empty: none
    bool perUser = false;
};

// The decision alone: besideExe is the INI path beside the executable, userDir
// the per-user folder ($XDG_CONFIG_HOME/korvanta).
SettingsLocation ChooseSettingsLocation(const std::string& besideExe, bool folderWritable,
                                        const std::string& userDir);

// The services files to try, in order; besideExe is "services" beside the executable.
std::vector<std::string> ServicesCandidates(const std::string& besideExe,
                                            const std::string& userDir);

// $XDG_CONFIG_HOME/korvanta (~/.config/korvanta when the variable is unset).
std::string UserConfigDir();

// True when the folder holding path takes new files for this user.
bool FolderWritable(const std::string& path);

// The location for the INI path beside the executable, on this system.
SettingsLocation FindSettingsLocation(const std::string& besideExe);

// The first candidate that opens as a regular file, else the last one.
std::string FindServicesFile(const std::string& besideExe);

} // namespace kv
