// The autostart key HKEY_CURRENT_USER\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
// mapped onto XDG autostart: value NAME is $XDG_CONFIG_HOME/autostart/NAME.desktop.
// Any such file counts as a present value; value names match file names
// without regard to case, as value names do.
#pragma once

#include "platform/registry/reg_hive.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::autostart {

inline constexpr char kRunKeyPath[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// True when a normalized path below HKEY_CURRENT_USER is the Run key.
bool IsRunKey(std::string_view path);
// True when it is the Run key or one of its parents (which always exist).
bool IsRunKeyOrParent(std::string_view path);

std::string AutostartDir();

// ERROR_FILE_NOT_FOUND when no entry has that name.
LONG QueryValue(std::string_view name, reg::Value& out);
// Writes the entry atomically; ERROR_INVALID_PARAMETER for a name that cannot
// be a file name.
LONG SetValue(const reg::Value& value);
LONG DeleteValue(std::string_view name);
std::vector<reg::Value> ListValues();

} // namespace kv::autostart
