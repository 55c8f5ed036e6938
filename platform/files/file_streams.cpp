/*
 * Wraps POSIX descriptors and stdio streams for openings that fopen alone cannot express. These
 * report the file's kind and size, duplicate a descriptor, create owner-only files and
 * temporaries, and sync a stream to disk.
 */
#include "platform/files/file_streams.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

std::FILE* OpenReadStream(const char* path, StreamStatus& status, int& error) {
    status = StreamStatus{};
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        error = errno;
        return nullptr;
    }
    error = 0;
    struct stat st {};
    // If fstat fails, status stays all false and 0 while the open stream is still returned.
    if (fstat(fileno(file), &st) == 0) {
        status.regular = S_ISREG(st.st_mode);
        status.folder = S_ISDIR(st.st_mode);
        if (status.regular)
            status.size = static_cast<std::uint64_t>(st.st_size);
    }
    return file;
}

std::FILE* DuplicateReadStream(std::FILE* stream) {
    // dup shares the file offset with the original descriptor, so reading through either stream
    // moves both.
    const int fd = dup(fileno(stream));
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "rb");
    if (!file)
        close(fd);
    return file;
}

int StreamDescriptor(std::FILE* stream) {
    return stream ? fileno(stream) : -1;
}

std::uint64_t DescriptorOffset(int fd) {
    if (fd < 0)
        return 0;
    const off_t pos = lseek(fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

std::FILE* OpenPrivateStream(const char* path, const char* mode) {
    // Any mode not starting with 'w' appends, as "a+" does. The 0600 bits apply only to a file the
    // call creates.
    const bool truncate = mode[0] == 'w';
    const int fd =
        ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, mode);
    if (!file)
        ::close(fd);
    return file;
}

std::FILE* CreateTempStreamBeside(const std::string& path, std::string& tempPath) {
    std::string name = path + ".XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(name.c_str());
        return nullptr;
    }
    tempPath = name;
    return file;
}

bool SyncStream(std::FILE* stream) {
    return std::fflush(stream) == 0 && fsync(fileno(stream)) == 0;
}

bool PathIsMissing(const char* path) {
    // Errors other than ENOENT, such as EACCES, count as not missing.
    return ::access(path, F_OK) != 0 && errno == ENOENT;
}

} // namespace kv
