// Clock and sleep services: a 32-bit wrapping millisecond tick, local time
// broken into fields, and a millisecond sleep.
#pragma once

#include "platform/base/win_types.h"

namespace kv {

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Milliseconds of CLOCK_MONOTONIC, wrapping modulo 2^32 like the original tick.
DWORD GetTickCount();
void GetLocalTime(SYSTEMTIME* out);
void Sleep(DWORD milliseconds);

} // namespace kv
