// ShellExecuteA: starts a program or opens a document or web address.
// An executable file is started directly with posix_spawn from an argument
// vector (never through a shell), in its own session, and reaped so that it
// leaves no zombie. Web addresses, folders and other files go to the desktop's
// opener (xdg-open, or the program named by $KORVANTA_OPENER), also started
// from an argument vector. '\' in a local path is taken as a path separator.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>

namespace kv {

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// Results up to 32 are failures, with these meanings.
inline constexpr std::intptr_t SE_ERR_OOM = 0; // out of memory or resources
inline constexpr std::intptr_t SE_ERR_FNF = 2;
inline constexpr std::intptr_t SE_ERR_PNF = 3;
inline constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr std::intptr_t SE_ERR_BAD_FORMAT = 11;
inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;

// verb: null, "" or "open" (default action); "explore" opens a folder with
// the opener; any other verb gives SE_ERR_NOASSOC. params are split into
// arguments by the platform's command-line rules and passed to an executable
// (never to the opener). dir, when given, is the executable's working folder
// and the base of a relative file. owner and show are not used on Linux.
// Returns a value greater than 32 on success.
std::intptr_t ShellExecuteA(void* owner, const char* verb, const char* file, const char* params,
                            const char* dir, int show);

// True when file, with '\' taken as '/', is an absolute local path (not a web
// address) that names an existing regular file. A program that must start one
// particular file checks this first, so that neither a relative path (resolved
// against whatever folder the caller runs in) nor an address reaches the shell.
bool IsAbsoluteRegularFile(const char* file);

} // namespace kv
