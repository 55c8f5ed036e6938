// stdio streams on files, where opening them takes more than fopen: a stream
// that says what it opened, a second stream on the same file, a private file
// for appending, a temporary beside a file, and unlocked writes for one
// writer thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdio_ext.h>
#include <string>

namespace kv {

// What the system says of an open file. All false and 0 when it cannot tell.
struct StreamStatus {
    bool regular = false;
    bool folder = false;
    std::uint64_t size = 0; // of a regular file
};

// Opens path for reading ("rb") and fills status. nullptr with the errno
// value in error when it cannot be opened.
std::FILE* OpenReadStream(const char* path, StreamStatus& status, int& error);

// A stream of its own, with its own descriptor, for reading the file that
// stream has open (sharing its file position). nullptr, nothing left open,
// when none can be made.
std::FILE* DuplicateReadStream(std::FILE* stream);

// The descriptor under stream, for DescriptorOffset.
int StreamDescriptor(std::FILE* stream);
// The system's file position of descriptor fd (how far a reader has read,
// buffers included); 0 when it has none. Safe from any thread.
std::uint64_t DescriptorOffset(int fd);

// Opens path like fopen with mode "a+" or "w+" (appending or truncating), but
// a file it creates can be read by its owner only.
std::FILE* OpenPrivateStream(const char* path, const char* mode);

// Creates a new temporary file "<path>.XXXXXX" beside path, readable by its
// owner only, open for writing ("wb"); its name goes to tempPath. nullptr
// when it cannot be made.
std::FILE* CreateTempStreamBeside(const std::string& path, std::string& tempPath);

// Writes out stream's buffer and has the system put the file on disk.
bool SyncStream(std::FILE* stream);

// true when path names nothing (not merely something that cannot be read).
bool PathIsMissing(const char* path);

// Writes without taking the stream's lock: for a stream that one thread
// writes at a time. Returns the bytes written.
inline std::size_t WriteUnlocked(const void* data, std::size_t size, std::FILE* stream) {
    return fwrite_unlocked(data, 1, size, stream);
}

// Bytes written to stream's buffer and not yet handed to the system.
inline std::size_t PendingBytes(std::FILE* stream) {
    return __fpending(stream);
}

} // namespace kv
