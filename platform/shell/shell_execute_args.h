// The deciding half of the shell layer, free of system calls: splitting a
// command-line text into an argument vector by the rules that programs of the
// original platform apply to their own command line (so a stored command line
// or a parameter text can be started without a shell), and telling a web
// address from a local path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Arguments after the program name: blanks separate; double quotes group;
// 2n backslashes before a quote give n backslashes and a quote that groups,
// 2n+1 give n backslashes and a literal quote; "" inside quotes is a literal
// quote; other backslashes are literal.
std::vector<std::string> SplitArguments(std::string_view text);

// A whole command line: the program name first (a quoted name runs to the
// next quote, with no escapes; otherwise to the first blank), then SplitArguments.
std::vector<std::string> SplitCommandLine(std::string_view text);

struct ShellTarget {
    enum Kind { Address, LocalPath } kind = LocalPath;
    // An address as given; a local path with '\' taken as '/', placed under
    // dir when relative, and never starting with '-'.
    std::string text;
};

// An address is scheme "://" (scheme of two or more letters, digits, + - .)
// or mailto:; everything else is a local path.
ShellTarget ClassifyShellTarget(std::string_view file, std::string_view dir);

} // namespace kv
