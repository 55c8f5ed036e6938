// Unsigned decimal text without printf: the per-datagram paths write numbers
// into the status line, the view and the log many million times a second.
#pragma once

#include "platform/base/win_types.h"

#include <cstring>

// Longest text PutDecimal writes: 4294967295.
inline constexpr int kMaxDecimalDigits = 10;

// Writes value in decimal at out, without a terminating NUL; returns the end.
inline char* PutDecimal(char* out, kv::DWORD value) {
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324"
                                     "25262728293031323334353637383940414243444546474849"
                                     "50515253545556575859606162636465666768697071727374"
                                     "75767778798081828384858687888990919293949596979899";
    char digits[kMaxDecimalDigits];
    int n = kMaxDecimalDigits;
    // Two digits per division.
    while (value >= 100) {
        const kv::DWORD pair = value % 100;
        value /= 100;
        digits[--n] = kPairs[pair * 2 + 1];
        digits[--n] = kPairs[pair * 2];
    }
    if (value >= 10) {
        digits[--n] = kPairs[value * 2 + 1];
        digits[--n] = kPairs[value * 2];
    } else {
        digits[--n] = static_cast<char>('0' + value);
    }
    std::memcpy(out, digits + n, static_cast<std::size_t>(kMaxDecimalDigits - n));
    return out + (kMaxDecimalDigits - n);
}

// Writes value in decimal and a NUL at out (room for 11 bytes); returns out.
inline char* FormatDecimal(char* out, kv::DWORD value) {
    *PutDecimal(out, value) = '\0';
    return out;
}
