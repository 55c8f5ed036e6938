/*
 * Reads the client's install folder from the registry, turns it into an executable path, and
 * starts it through a shell function passed in by the caller. RunClientAndReport chains RunClient,
 * MessageFor and the message box, and RunClient itself depends on ReadClientPath. OpenLink looks
 * up a menu command in kLinks and opens its address the same way.
 */
#include "mainwnd/client_launch.h"

#include "platform/desktop/message_box.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell_execute.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace kv::client {

ClientPath ReadClientPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kClientKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {ClientPath::NotInstalled, {}};
    char folder[kInstallDirBufferSize];
    // Zero-filling means a stored value shorter than the buffer always ends in a NUL, even if the
    // registry did not write one.
    std::memset(folder, 0, sizeof folder);
    DWORD type = 0;
    DWORD size = sizeof folder;
    LONG rc = RegQueryValueExA(key, kInstallDirValue, nullptr, &type,
                               reinterpret_cast<BYTE*>(folder), &size);
    // The key is closed before the result is checked, so it is closed on both the failure and the
    // success path.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return {ClientPath::NoFolder, {}};
    // 256 bytes without a NUL would make the text run past the buffer: treat it
    // like a folder that does not fit.
    if (std::memchr(folder, 0, sizeof folder) == nullptr)
        return {ClientPath::NoFolder, {}};
    // 16 extra bytes hold the separator and the executable name after a folder of up to 255
    // characters; snprintf cuts anything longer and still ends the text with a NUL.
    char path[kInstallDirBufferSize + 16];
    std::snprintf(path, sizeof path, kExecutableFormat, folder);
    return {ClientPath::Found, path};
}

ClientLaunchResult RunClient(const ShellFn& shell) {
    ClientPath found = ReadClientPath();
    if (found.kind == ClientPath::NotInstalled)
        return {ClientLaunchResult::NotInstalled, {}};
    if (found.kind == ClientPath::NoFolder)
        return {ClientLaunchResult::NoFolder, {}};
    // Only an absolute path to an existing file is started: a relative or
    // drive-letter path would run whatever sits under the current folder, and
    // an address or a folder would go to the desktop's opener.
    if (!IsAbsoluteRegularFile(found.path.c_str()))
        return {ClientLaunchResult::LaunchFailed, found.path};
    std::intptr_t result = shell(nullptr, nullptr, found.path.c_str(), nullptr, nullptr, SW_SHOW);
    // For example, 42 counts as Launched and 2 as LaunchFailed.
    if (static_cast<std::uintptr_t>(result) > 32)
        return {ClientLaunchResult::Launched, found.path};
    return {ClientLaunchResult::LaunchFailed, found.path};
}

std::string LaunchFailedMessage(const std::string& path) {
    // The path is spliced in at the first "%s" instead of going through printf, so a '%' in the
    // folder name is copied as it is.
    const std::string_view format = kLaunchFailedFormat;
    const auto at = format.find("%s");
    std::string text(format.substr(0, at));
    text += path;
    text += format.substr(at + 2);
    return text;
}

std::optional<std::string> MessageFor(const ClientLaunchResult& result) {
    // NoFolder and Launched fall to the default case, so neither produces a message.
    switch (result.kind) {
    case ClientLaunchResult::NotInstalled:
        return std::string(kNotInstalledMessage);
    case ClientLaunchResult::LaunchFailed:
        return LaunchFailedMessage(result.path);
    default:
        return std::nullopt;
    }
}

ClientLaunchResult RunClientAndReport(const ShellFn& shell) {
    ClientLaunchResult result = RunClient(shell);
    if (auto message = MessageFor(result))
        AfxMessageBox(message->c_str(), MB_ICONERROR);
    return result;
}

const LinkEntry* FindLink(UINT command) {
    // Linear scan in table order: the first entry with the command wins.
    for (const LinkEntry& link : kLinks)
        if (link.command == command)
            return &link;
    return nullptr;
}

bool OpenLink(UINT command, const ShellFn& shell) {
    const LinkEntry* link = FindLink(command);
    if (!link)
        return false;
    // The shell's result is ignored, so the method returns true whenever an entry exists.
    shell(nullptr, "open", link->address, nullptr, nullptr, SW_SHOWNORMAL);
    return true;
}

} // namespace kv::client
