// The running executable's own path, and the folder and base name derived from it.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace kv {

// Writes the executable's full path (from /proc/self/exe) into buffer, cut to
// size - 1 bytes and NUL-terminated; returns the number of bytes written
// without the NUL, or 0 on failure. A cut path returns size, as the original does.
DWORD GetModuleFileNameA(void* module, char* buffer, DWORD size);

std::string ExecutablePath();
// Folder of the executable, without a trailing slash.
std::string ExecutableDir();
// File name of the executable without folder.
std::string ExecutableBaseName();

} // namespace kv
