/*
 * Provides the tick, local-time and sleep services on POSIX clocks: CLOCK_MONOTONIC for the tick,
 * gettimeofday with localtime_r for the broken-down time, and nanosleep for the sleep.
 */
#include "platform/base/system_clock.h"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

namespace kv {

DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The 64-bit millisecond count is cut to 32 bits, so the tick wraps about every 49.7 days:
    // 5,000,000,000 ms becomes 705,032,704.
    const std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

void GetLocalTime(SYSTEMTIME* out) {
    if (!out)
        return;
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    tm fields{};
    // localtime_r fills the caller's tm, so concurrent callers do not share the static result that
    // localtime would use.
    localtime_r(&secs, &fields);
    out->wYear = static_cast<WORD>(fields.tm_year + 1900);
    out->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    out->wDay = static_cast<WORD>(fields.tm_mday);
    out->wHour = static_cast<WORD>(fields.tm_hour);
    out->wMinute = static_cast<WORD>(fields.tm_min);
    out->wSecond = static_cast<WORD>(fields.tm_sec);
    out->wMilliseconds = static_cast<WORD>(tv.tv_usec / 1000);
}

void Sleep(DWORD milliseconds) {
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the time still remaining back into left, so after a signal interrupts it
    // the wait resumes with only that remainder instead of starting over.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

} // namespace kv
