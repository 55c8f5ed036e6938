/*
 * Takes the executable's path from the /proc/self/exe link and derives a NUL-terminated buffer
 * copy, the folder and the base name from it. Each function reads the link again.
 */
#include "platform/base/module_path.h"

#include <cstring>
#include <unistd.h>

namespace kv {

std::string ExecutablePath() {
    char buf[4096];
    // readlink does not NUL-terminate, so the count n it returns sets the string length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::string(buf, static_cast<size_t>(n));
}

DWORD GetModuleFileNameA(void* /*module*/, char* buffer, DWORD size) {
    if (!buffer || size == 0)
        return 0;
    const std::string path = ExecutablePath();
    if (path.empty()) {
        buffer[0] = '\0';
        return 0;
    }
    // A path that does not fit is cut and size is returned, so a caller can detect the cut by
    // comparing with size: a 10-byte path with size 8 writes 7 bytes plus a NUL and returns 8.
    if (path.size() >= size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

std::string ExecutableDir() {
    const std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // A path directly under the root, such as /prog, gives "/" rather than an empty folder.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExecutableBaseName() {
    const std::string path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace kv
