// Counts every allocation of the test program through a replaced global
// operator new, so a test can check that a path allocates nothing. Linking a
// test that calls AllocationCount() brings the replacement in.
#pragma once

namespace kvtest {

// Allocations made by the whole program so far.
long AllocationCount();

} // namespace kvtest
