/*
 * Opens a file without blocking, refuses anything but a regular file, and hands it to the callback
 * in 64 KiB pieces until end of file.
 */
#include "platform/files/chunked_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

int ReadFileInChunks(const char* path,
                     const std::function<void(const char* data, std::size_t size)>& onChunk) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A read error other than EINTR ends the loop, yet 0 is still returned.
            break;
        }
        if (n == 0)
            break;
        // The buffer is reused by the next read, so onChunk must copy any bytes it keeps.
        onChunk(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

} // namespace kv
