// Reading a file piece by piece through a fixed buffer, for readers that take
// a file of any length without holding it whole.
#pragma once

#include <cstddef>
#include <functional>

namespace kv {

// Hands the bytes of the regular file at path to onChunk in order, one buffer
// at a time. The file is opened without blocking, so that a FIFO put in its
// place cannot stall the caller, and anything but a regular file is refused.
// A read error ends the read quietly: the pieces handed over stand.
// Returns 0 when the file was opened, else the errno value (ENOENT when
// missing, EISDIR for a folder, EINVAL for another kind of file).
int ReadFileInChunks(const char* path,
                     const std::function<void(const char* data, std::size_t size)>& onChunk);

} // namespace kv
