#include "platform/base/threads.h"

#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace kv {

bool StartThread(std::thread& thread, std::function<void()> body) {
    try {
        thread = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

DWORD GetCurrentThreadId() {
    return static_cast<DWORD>(gettid());
}

bool SetCurrentThreadNice(int nice) {
    // On Linux the nice value is a property of each thread, named by its id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
}

} // namespace kv
