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

// The decimal text of every byte value, three bytes wide, and its length.
struct ByteDecimal {
    char text[3];
    char length;
};
inline constexpr auto kByteDecimals = [] {
    struct Table {
        ByteDecimal entry[256];
    } table{};
    for (int v = 0; v < 256; ++v) {
        ByteDecimal& d = table.entry[v];
        d.length = static_cast<char>(v >= 100 ? 3 : v >= 10 ? 2 : 1);
        int n = d.length;
        for (int x = v; n > 0; x /= 10)
            d.text[--n] = static_cast<char>('0' + x % 10);
    }
    return table;
}();

// Writes the dotted-quad text of an address in network byte order (its first
// byte in memory is the first number) at out, without a NUL: at most 15
// bytes, but out must have room for 16. Returns the end.
inline char* PutDottedQuad(char* out, kv::DWORD address) {
    unsigned char b[4];
    std::memcpy(b, &address, 4);
    for (int i = 0; i < 4; ++i) {
        // Four bytes are copied and the length byte written over next.
        const ByteDecimal& d = kByteDecimals.entry[b[i]];
        std::memcpy(out, &d, 4);
        out += d.length;
        if (i < 3)
            *out++ = '.';
    }
    return out;
}
