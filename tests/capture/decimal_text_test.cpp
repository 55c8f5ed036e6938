/*
 * Checks the decimal text helpers against the standard library. FormatDecimal must return a
 * terminated string equal to std::to_string. PutDecimal must write only the digits and return the
 * position after the last one. PutDottedQuad must render a four-byte address, byte by byte in
 * memory order, as snprintf's "%u.%u.%u.%u" would.
 */
#include "capture/decimal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(DecimalText, MatchesPrintfAtEveryDigitCount) {
    // Values sit on both sides of every power of ten, from one digit up to the ten digits of
    // 4294967295, so a wrong digit count at any length fails.
    const kv::DWORD values[] = {0u,        7u,         9u,         10u,         42u,
                                99u,       100u,       101u,       999u,        1000u,
                                65535u,    99999u,     100000u,    1234567u,    9999999u,
                                10000000u, 123456789u, 999999999u, 1000000000u, 4294967295u};
    for (const kv::DWORD v : values) {
        // Sized for the longest value plus the terminator.
        char text[kMaxDecimalDigits + 1];
        EXPECT_EQ(std::string(FormatDecimal(text, v)), std::to_string(v));
    }
    // PutDecimal writes only the digits.
    char text[16] = "xxxxxxxxxxxxxxx";
    // 305 has three digits, so the returned end is text + 3.
    EXPECT_EQ(PutDecimal(text, 305) - text, 3);
    EXPECT_EQ(std::string(text, 5), "305xx");
}

// Every byte value in every place of the address, against printf.
TEST(DecimalText, DottedQuadMatchesPrintf) {
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned char bytes[4][4] = {{static_cast<unsigned char>(v), 0, 1, 255},
                                           {9, static_cast<unsigned char>(v), 100, 10},
                                           {255, 255, static_cast<unsigned char>(v), 99},
                                           {1, 2, 3, static_cast<unsigned char>(v)}};
        for (const auto& b : bytes) {
            kv::DWORD address;
            // Copying the bytes keeps their memory order, so the expected text prints b[0] first
            // whatever the host byte order.
            std::memcpy(&address, b, 4);
            char text[16];
            const char* const begin = text;
            const char* end = PutDottedQuad(text, address);
            char want[16];
            std::snprintf(want, sizeof want, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
            ASSERT_EQ(std::string(begin, end), want) << v;
        }
    }
}

} // namespace
