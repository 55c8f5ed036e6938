// Copies of a few bytes without a call: texts of cells and of the JSON
// document are mostly shorter than a cache line, and a call to memcpy costs
// more than the copy.
#pragma once

#include <cstddef>
#include <cstring>

// Copies n bytes (at most 32) from from to to; reads and writes no byte
// outside either.
inline void CopyShort(char* to, const char* from, std::size_t n) {
    if (n >= 16) {
        // Two copies of 16 that overlap where n is less than 32.
        std::memcpy(to, from, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}
