/*
 * Checks CopyTipText. It copies a tip into a fixed buffer, keeping at most one byte less than the
 * buffer size and never splitting a UTF-8 character. It fills the rest of the buffer with zeros
 * and returns the number of bytes kept. A null tip gives an empty string.
 */
#include "tray/tip_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using kv::CopyTipText;

TEST(TipText, CutAt127BytesWithoutSplittingACharacter) {
    const std::string a126(126, 'a');
    const std::string a125(125, 'a');
    struct Case {
        const char* name;
        std::string tip;
        std::string expected;
    };
    // With a 128-byte buffer the limit is 127 bytes. A two-byte character starting at byte 126
    // would need byte 127, so it is dropped whole. Starting at byte 125, it ends exactly at the
    // limit and is kept.
    const Case cases[] = {
        {"short tip", "Korvanta", "Korvanta"},
        {"empty tip", "", ""},
        {"exactly 127 bytes", std::string(127, 'x'), std::string(127, 'x')},
        {"200 bytes", std::string(200, 'x'), std::string(127, 'x')},
        {"two-byte character across the cut", a126 + "\xC3\xA9" + "z", a126},
        {"two-byte character ending at the cut", a125 + "\xC3\xA9" + "z", a125 + "\xC3\xA9"},
        {"three-byte character across the cut", a125 + "\xE2\x82\xAC", a125},
        {"four-byte character across the cut", a125 + "\xF0\x9F\x98\x80", a125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[128];
        // Filling with '#' first means any byte the copy leaves untouched fails the zero check.
        std::memset(buffer, '#', sizeof buffer);
        const std::size_t n = CopyTipText(buffer, sizeof buffer, c.tip.c_str());
        EXPECT_EQ(n, c.expected.size());
        EXPECT_EQ(std::string(buffer), c.expected);
        // The rest of the buffer is zero, the last byte included.
        for (std::size_t i = n; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '\0') << "at " << i;
    }
}

TEST(TipText, NullTipGivesAnEmptyBuffer) {
    char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(CopyTipText(buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[7], '\0');
}
