/*
 * Chooses where the settings file and the services file live. ChooseSettingsLocation and
 * ServicesCandidates take their inputs as arguments. FindSettingsLocation and FindServicesFile
 * feed them this system's folder writability, the per-user folder and probes of the files.
 */
#include "platform/files/config_location.h"

#include "platform/files/config_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadableRegularFile(const std::string& path) {
    // O_NONBLOCK: a FIFO in the file's place must not stall start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

SettingsLocation ChooseSettingsLocation(const std::string& besideExe, bool folderWritable,
                                        const std::string& userDir) {
    // With besideExe "/usr/bin/cap.ini", a folder that cannot be written and userDir
    // "/home/u/.config/korvanta", path is "/home/u/.config/korvanta/cap.ini", seed is
    // "/usr/bin/cap.ini" and perUser is true.
    if (folderWritable)
        return {besideExe, {}, false};
    return {userDir + "/" + BaseOf(besideExe), besideExe, true};
}

std::vector<std::string> ServicesCandidates(const std::string& besideExe,
                                            const std::string& userDir) {
    return {besideExe, userDir + "/services", "/etc/services"};
}

std::string UserConfigDir() {
    return ConfigHome() + "/korvanta";
}

bool FolderWritable(const std::string& path) {
    // X_OK is required as well, since creating a file in a folder needs search permission besides
    // write permission.
    return ::access(FolderOf(path).c_str(), W_OK | X_OK) == 0;
}

SettingsLocation FindSettingsLocation(const std::string& besideExe) {
    return ChooseSettingsLocation(besideExe, FolderWritable(besideExe), UserConfigDir());
}

std::string FindServicesFile(const std::string& besideExe) {
    const std::vector<std::string> candidates = ServicesCandidates(besideExe, UserConfigDir());
    for (const std::string& path : candidates)
        if (ReadableRegularFile(path))
            return path;
    // When no candidate opens, "/etc/services" is returned anyway, so the result is never empty.
    return candidates.back();
}

} // namespace kv
