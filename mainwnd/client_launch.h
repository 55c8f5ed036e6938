// Starting the Ostrel client from its installation key, the two messages
// about it, and opening the link entries of the Settings menu. No Qt: the shell
// call is passed in, so every path can be tested without starting anything.
#pragma once

#include "platform/base/win_types.h"
#include "res/links.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kv::client {

inline constexpr char kClientKey[] = "Software\\Ostrel"; // under HKEY_LOCAL_MACHINE
inline constexpr char kInstallDirValue[] = "InstallDir";
inline constexpr DWORD kInstallDirBufferSize = 256;
inline constexpr char kExecutableFormat[] = "%s\\Ostrel.exe";

inline constexpr char kNotInstalledMessage[] =
    "Ostrel is not installed on your PC!\nPlease install it first to use this option.";
inline constexpr char kLaunchFailedFormat[] = "THERE IS NO Ostrel installed IN\n[%s].";

// The signature of kv::ShellExecuteA.
using ShellFn = std::function<std::intptr_t(void* owner, const char* verb, const char* file,
                                            const char* params, const char* dir, int show)>;

struct ClientPath {
    enum Kind { NotInstalled, NoFolder, Found } kind = NotInstalled;
    std::string path; // Found: "<InstallDir>\Ostrel.exe"
};

// Reads "InstallDir" of the client's key into a zero-filled 256-byte buffer.
// The key missing: NotInstalled. The value missing, longer than the buffer,
// or filling all 256 bytes without a terminating NUL: NoFolder.
ClientPath ReadClientPath();

struct ClientLaunchResult {
    enum Kind { NotInstalled, NoFolder, Launched, LaunchFailed } kind = NotInstalled;
    std::string path; // the path tried (Launched, LaunchFailed)
};

// OnRunClient without its message: reads the path and starts it with shell
// (no owner, no verb, no parameters, no folder, SW_SHOW); a result above 32
// taken as unsigned is a launch. A path that is not absolute (after '\' is
// taken as '/'), an address, or one that names no existing regular file is a
// LaunchFailed without calling shell. Each call starts the client again.
ClientLaunchResult RunClient(const ShellFn& shell);

// The message the dialog shows for a result (with MB_ICONERROR), if any.
std::optional<std::string> MessageFor(const ClientLaunchResult& result);

// OnRunClient whole: RunClient, then its message (if any) through
// kv::AfxMessageBox with MB_ICONERROR.
ClientLaunchResult RunClientAndReport(const ShellFn& shell);

// "THERE IS NO Ostrel installed IN\n[<path>]."
std::string LaunchFailedMessage(const std::string& path);

using res::kLinks;
using res::LinkEntry;

// The link entry of a menu command, or null.
const LinkEntry* FindLink(UINT command);

// OnOpenLink: opens the command's page with shell (verb "open",
// SW_SHOWNORMAL). The result is not examined; false for an unknown command.
bool OpenLink(UINT command, const ShellFn& shell);

} // namespace kv::client
