// The text of an XDG autostart desktop entry that stands for one value of the
// autostart ("Run") key, and the way back from an entry to a value. Pure text
// handling; the files themselves are handled in autostart.h.
#pragma once

#include "platform/registry/reg_hive.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::autostart {

// Tells whether a path names a program that can be started; decides between
// readings of a command line whose quoted path itself holds quotes.
using ProgramProbe = std::function<bool(const std::string& path)>;

// Every way to read a Run value's text (up to its first NUL) as a command:
// a leading quoted program may end at any quote that is followed by a blank
// or the end, the rest split by the platform's command-line rules. The first
// reading is the one the original platform makes. Empty for non-text types
// or an empty text.
std::vector<std::vector<std::string>> CommandReadings(const reg::Value& value);

// The reading whose program the probe accepts, else the first reading.
std::optional<std::vector<std::string>> CommandOfValue(const reg::Value& value,
                                                       const ProgramProbe& isProgram = {});

// Exec= value (before key-file escaping) that starts exactly argv, quoted by
// the desktop-entry rules.
std::string QuoteExec(const std::vector<std::string>& argv);

// Parses an Exec= value (after key-file unescaping) into an argument vector
// by the desktop-entry rules, strictly: false for an unterminated quote, a
// reserved character outside quotes, an unescaped ` or $ inside them, an
// unknown field code, or an empty command. Field codes (%f, %U, ...) are
// dropped and %% gives %.
bool ParseExec(std::string_view exec, std::vector<std::string>& argv);

// Key-file string escapes: \\ \n \t \r and \s for a leading blank.
std::string EscapeKeyFileValue(std::string_view text);
std::string UnescapeKeyFileValue(std::string_view text);

// The whole entry written for the value named name.
std::string BuildDesktopEntry(std::string_view name, const reg::Value& value,
                              const ProgramProbe& isProgram = {});

// The value an entry stands for: the stored value when the entry is ours and
// its Exec is still one that value gives, else REG_SZ holding the entry's
// Exec text (empty without one).
reg::Value ValueOfDesktopEntry(std::string_view name, std::string_view fileText);

} // namespace kv::autostart
