// The text of an XDG autostart desktop entry that stands for one value of the
// autostart ("Run") key, and the way back from an entry to a value. Pure text
// handling; the files themselves are handled in autostart.h.
#pragma once

#include "platform/reg_hive.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::autostart {

// The argument vector a Run value starts: its text up to the first NUL.
// "<path>" args: a quoted program runs to the last quote of the text when
// nothing after it is quoted (so a path holding quotes survives); otherwise
// the platform's command-line rules apply. nullopt for non-text types or an
// empty text.
std::optional<std::vector<std::string>> CommandOfValue(const reg::Value& value);

// Exec= value (before key-file escaping) that starts exactly argv, quoted by
// the desktop-entry rules.
std::string QuoteExec(const std::vector<std::string>& argv);

// Parses an Exec= value (after key-file unescaping) into an argument vector
// by the desktop-entry rules. Field codes (%f, %U, ...) are dropped and %%
// gives %. false for an unterminated quote or an empty command.
bool ParseExec(std::string_view exec, std::vector<std::string>& argv);

// Key-file string escapes: \\ \n \t \r and \s for a leading blank.
std::string EscapeKeyFileValue(std::string_view text);
std::string UnescapeKeyFileValue(std::string_view text);

// The whole entry written for the value named name.
std::string BuildDesktopEntry(std::string_view name, const reg::Value& value);

// The value an entry stands for: the stored value when the entry is ours and
// unchanged, else REG_SZ holding the entry's Exec text (empty without one).
reg::Value ValueOfDesktopEntry(std::string_view name, std::string_view fileText);

} // namespace kv::autostart
