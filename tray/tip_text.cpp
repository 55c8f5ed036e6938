#include "tray/tip_text.h"

#include <cstring>

namespace kv {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length that a UTF-8 lead byte announces; 1 for anything else.
std::size_t SequenceLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

} // namespace

std::size_t CopyTipText(char* dst, std::size_t size, const char* src) {
    if (!dst || size == 0)
        return 0;
    const std::size_t limit = size - 1;
    std::size_t n = src ? strnlen(src, limit + 1) : 0;
    if (n > limit) {
        n = limit;
        // Find where the last character before the cut starts; if it does not
        // end before the cut, leave it out.
        std::size_t start = n;
        while (start > 0 && n - start < 4 &&
               IsContinuation(static_cast<unsigned char>(src[start - 1])))
            --start;
        if (start > 0) {
            const std::size_t lead = start - 1;
            if (lead + SequenceLength(static_cast<unsigned char>(src[lead])) > n)
                n = lead;
        }
    }
    if (n)
        std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
    return n;
}

} // namespace kv
