/*
 * Implements bounded reads, atomic replacement with an in-place fallback, clean-up of leftover
 * temporaries, folder creation and flock locks on POSIX calls. ReplaceFile writes a mkostemp
 * temporary named from AtomicTempPrefix beside the real target, syncs it, renames it over the
 * target and syncs the folder. RemoveStaleTemporaries deletes names with that same prefix. The
 * only shared state is the test hook, an atomic function pointer read just before each rename.
 * Failures come back as errno values.
 */
#include "platform/files/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::atomic<AtomicWriteHook> g_writeHook{nullptr};

// "a/b" gives "a", "/x" gives "/", and "x" gives ".".
std::string DirName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may take fewer bytes than asked, so the loop resumes from where it stopped and retries on
// EINTR.
int WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

int ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out) {
    out.clear();
    // O_NONBLOCK: a FIFO put in a file's place must not stall the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return err;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    // Only a positive size above the bound is refused up front; the read loop enforces the bound
    // for any size.
    if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > maxBytes) {
        ::close(fd);
        return EFBIG;
    }
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            out.clear();
            return err;
        }
        if (n == 0)
            break;
        // The file may grow while it is read; the bound holds regardless.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            out.clear();
            return EFBIG;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

std::string AtomicTempPrefix(const std::string& path) {
    std::string dir = DirName(path);
    // "/etc/x.ini" gives "/etc/.x.ini.tmp-" and "x.ini" gives "./.x.ini.tmp-". For "/x", the
    // folder "/" is dropped, giving "/.x.tmp-" rather than "//.x.tmp-".
    return (dir == "/" ? "" : dir) + "/." + BaseName(path) + ".tmp-";
}

namespace {

// The atomic replacement; *noTemporary tells that it failed because no
// temporary could be made in the folder.
int ReplaceFile(const std::string& path, std::string_view data, unsigned mode, bool* noTemporary) {
    *noTemporary = false;
    // An existing file keeps its permission bits, and a symbolic link keeps
    // pointing at the file it names: the new file replaces the link's target.
    std::string target = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        mode = st.st_mode & 07777;
        // If realpath fails, the path as given stays the target.
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // The temporary sits in the target's own folder because rename replaces atomically only within
    // one file system.
    std::string temp = AtomicTempPrefix(target) + "XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        *noTemporary = true;
        return errno;
    }
    int err = 0;
    // mkostemp creates the file as 0600, so the wanted mode is set explicitly.
    if (::fchmod(fd, mode) != 0)
        err = errno;
    if (err == 0)
        err = WriteAll(fd, data);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    // close runs even after an earlier error so the descriptor is not leaked; its own error counts
    // only when nothing failed before.
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0) {
        if (AtomicWriteHook hook = g_writeHook.load())
            hook(temp);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            err = errno;
    }
    // Every failure after the temporary exists removes it, so only a crash leaves one behind.
    if (err != 0) {
        ::unlink(temp.c_str());
        return err;
    }
    // The rename is only durable once the folder itself is on disk.
    int dirFd = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is ignored, since the rename has already taken
    // effect.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return 0;
}

int WriteInPlace(const std::string& path, std::string_view data) {
    // O_NONBLOCK: a FIFO must not stall the open; only a regular file is written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Truncation happens only once the descriptor is known to be a regular file.
    if (err == 0 && ::ftruncate(fd, 0) != 0)
        err = errno;
    if (err == 0)
        err = WriteAll(fd, data);
    if (err == 0 && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

} // namespace

int WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
    bool noTemporary = false;
    return ReplaceFile(path, data, mode, &noTemporary);
}

int WriteFileAtomicallyOrInPlace(const std::string& path, std::string_view data, unsigned mode,
                                 bool* inPlace) {
    if (inPlace)
        *inPlace = false;
    bool noTemporary = false;
    const int err = ReplaceFile(path, data, mode, &noTemporary);
    // Falls back only when the temporary itself could not be made for lack of permission or a
    // read-only file system. ENOSPC from mkostemp, or any error after the temporary exists, is
    // returned unchanged.
    if (err == 0 || !noTemporary || (err != EACCES && err != EPERM && err != EROFS))
        return err;
    // The folder refuses new files; a file that may be written is written in place.
    if (::access(path.c_str(), W_OK) != 0)
        return err;
    if (inPlace)
        *inPlace = true;
    // mode plays no part here; the file keeps its own permission bits.
    return WriteInPlace(path, data);
}

void RemoveStaleTemporaries(const std::string& path) {
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real; // temporaries are made beside the file a link points at
        std::free(real);
    }
    std::string dir = DirName(target);
    // The same prefix that AtomicTempPrefix builds, without the folder, is compared against each
    // folder entry.
    std::string prefix = "." + BaseName(target) + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* entry = ::readdir(d)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
            ::unlinkat(::dirfd(d), entry->d_name, 0);
    }
    ::closedir(d);
}

int MakeDirectories(const std::string& path) {
    if (path.empty())
        return ENOENT;
    struct stat st {};
    // An existing non-folder gives ENOTDIR. For "a/b/c", the recursion creates "a", then "a/b",
    // then "a/b/c".
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    std::string parent = DirName(path);
    if (parent != path && parent != "." && parent != "/") {
        if (int err = MakeDirectories(parent))
            return err;
    }
    // EEXIST is accepted because the folder may have appeared since the stat; the stat below
    // confirms that it is a folder.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

FileLock::FileLock(const std::string& path) {
    // flock needs no write access, so a read-only open suffices. O_NOCTTY keeps a terminal device
    // from becoming the controlling terminal.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        m_error = errno;
        return;
    }
    // Blocks until the lock is granted, retrying after signals.
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        m_error = errno;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (m_fd >= 0)
        ::close(m_fd); // closing the descriptor releases the lock
}

// No error is kept; a failed open or lock only leaves locked() false.
FolderLock::FolderLock(const std::string& path) {
    m_fd = ::open(DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void SetAtomicWriteHookForTesting(AtomicWriteHook hook) {
    g_writeHook.store(hook);
}

} // namespace kv
