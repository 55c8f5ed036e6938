// Whole-file helpers shared by every stored file: a bounded read, an atomic
// replace (temporary in the same folder, fsync, rename, fsync of the folder)
// and an advisory lock on an existing file or folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv {

// Reads the whole regular file into out. Fails with EFBIG when it is larger
// than maxBytes, EISDIR or EINVAL when it is a folder or not a regular file.
// Returns 0 on success, else the errno value (ENOENT when missing).
int ReadFileBounded(const std::string& path, std::size_t maxBytes, std::string& out);

// Replaces path with data so that a reader sees either the old or the new
// file, never a mix. A new file gets mode; an existing one keeps its mode; a
// symbolic link stays and its target is replaced. Returns 0 or an errno value.
int WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0644);

// Like WriteFileAtomically, but where no temporary can be made beside the
// file (a folder the caller may not write) and the file itself is a writable
// regular file, writes it in place: truncate, write, fsync. That keeps the
// change, as the original platform does, at the price of a cut file should
// the process die during the write. *inPlace (may be null) tells which way
// was taken. Returns 0 or an errno value.
int WriteFileAtomicallyOrInPlace(const std::string& path, std::string_view data,
                                 unsigned mode = 0644, bool* inPlace = nullptr);

// The temporary name prefix that WriteFileAtomically uses for path; a file
// that starts with it and is still there when nobody writes is left over
// from a crash and may be removed.
std::string AtomicTempPrefix(const std::string& path);

// Removes left-over temporaries of path. Call only while holding the lock that
// serialises writers of path.
void RemoveStaleTemporaries(const std::string& path);

// Creates a folder and its parents (mode 0700 for new ones). Returns 0 or errno.
int MakeDirectories(const std::string& path);

// An exclusive flock() on a file or folder that already exists (nothing is
// created, so nothing is left behind), held for the life of the object. Each
// object opens its own descriptor, so it serialises threads as well as processes.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return m_fd >= 0; }
    // errno of the failed open or lock; 0 when locked.
    int error() const { return m_error; }

private:
    int m_fd = -1;
    int m_error = 0;
};

// An exclusive flock() on the folder that holds path, held for the life of the
// object: serialises the writers of the files in that folder without a lock
// file of its own, also where the folder is read-only.
class FolderLock {
public:
    explicit FolderLock(const std::string& path);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Test seam: called after the temporary is complete and synced, just before
// the rename. Null (the default) does nothing.
using AtomicWriteHook = void (*)(const std::string& tempPath);
void SetAtomicWriteHookForTesting(AtomicWriteHook hook);

} // namespace kv
