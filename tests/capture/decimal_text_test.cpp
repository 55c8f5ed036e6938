#include "capture/decimal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecimalText, MatchesPrintfAtEveryDigitCount) {
    const kv::DWORD values[] = {0u,        7u,         9u,         10u,         42u,
                                99u,       100u,       101u,       999u,        1000u,
                                65535u,    99999u,     100000u,    1234567u,    9999999u,
                                10000000u, 123456789u, 999999999u, 1000000000u, 4294967295u};
    for (const kv::DWORD v : values) {
        char text[kMaxDecimalDigits + 1];
        EXPECT_EQ(std::string(FormatDecimal(text, v)), std::to_string(v));
    }
    // PutDecimal writes only the digits.
    char text[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(PutDecimal(text, 305) - text, 3);
    EXPECT_EQ(std::string(text, 5), "305xx");
}

} // namespace
