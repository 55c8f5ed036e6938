// Giving up capabilities once the step that needed them is done.
#pragma once

#include <cstdint>

namespace kv {

// Empties the calling thread's effective, permitted, inheritable and ambient
// capability sets, empties the bounding set where that is allowed (it takes
// CAP_SETPCAP, which only root holds), and sets no-new-privileges so that no
// later exec can gain any. Threads started afterwards inherit the empty sets;
// threads already running keep theirs, so call it before starting any.
// Returns 0, or the errno of the step that failed.
int DropAllCapabilities();

// The calling thread's effective set as a mask (bit n is capability n); all
// bits set when it cannot be read.
std::uint64_t EffectiveCapabilities();

} // namespace kv
