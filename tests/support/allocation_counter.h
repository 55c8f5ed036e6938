// Counts every allocation of the test program through a replaced global
// operator new, so a test can check that a path allocates nothing. Linking a
// test that calls AllocationCount() brings the replacement in.
#pragma once

namespace kvtest {

// False where the replacement cannot be linked (Clang's ThreadSanitizer
// runtime brings its own operator new); tests then skip.
bool CountsAllocations();

// Allocations made by the whole program so far.
long AllocationCount();

} // namespace kvtest
