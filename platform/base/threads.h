// Threads: starting one without an exception escaping, the calling thread's
// kernel id, and its scheduling priority.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <thread>

namespace kv {

// Starts body on a new thread held by thread, which must not hold one yet.
// false, thread untouched, when the system cannot start a thread.
bool StartThread(std::thread& thread, std::function<void()> body);

// The kernel's id of the calling thread.
DWORD GetCurrentThreadId();

// Sets the nice value of the calling thread alone (lower runs sooner). A value
// below 0 needs CAP_SYS_NICE; false when the system refuses.
bool SetCurrentThreadNice(int nice);

} // namespace kv
