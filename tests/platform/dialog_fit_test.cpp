/*
 * Tests dialog fitting. TextFits converts a control's rectangle from dialog units to pixels with
 * the given base units, subtracts the insets, and compares the room left with the text's pixel
 * size. FitBaseUnits raises both base units together until every text fits, stopping at four times
 * the measured values.
 */
#include "platform/desktop/dialog_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kv::DialogBaseUnits;
using kv::TextFitNeed;

// A control 40 x 10 dialog units at the origin.
TextFitNeed Need(int width, int height, kv::RECT insets = {}) {
    // Fields in order: control rectangle, insets, needed text width and needed height in pixels.
    return {{0, 0, 40, 10}, insets, width, height};
}

TEST(DialogFit, TextFitsInsideTheControlLessItsInsets) {
    const DialogBaseUnits base{6, 16}; // 40 x 10 units are 60 x 20 pixels
    EXPECT_TRUE(kv::TextFits(Need(60, 20), base));
    EXPECT_FALSE(kv::TextFits(Need(61, 20), base));
    EXPECT_FALSE(kv::TextFits(Need(60, 21), base));
    // With insets {3, 1, 7, 3}, the 60 x 20 pixels leave 60 - 3 - 7 = 50 wide and 20 - 1 - 3 = 16
    // high. So 50 x 16 fits, and one more pixel either way does not.
    EXPECT_TRUE(kv::TextFits(Need(50, 16, {3, 1, 7, 3}), base));
    EXPECT_FALSE(kv::TextFits(Need(51, 16, {3, 1, 7, 3}), base));
    EXPECT_FALSE(kv::TextFits(Need(50, 17, {3, 1, 7, 3}), base));
}

TEST(DialogFit, GrowsBothUnitsInProportionUntilEveryTextFits) {
    const DialogBaseUnits measured{6, 13};
    struct Case {
        const char* what;
        std::vector<TextFitNeed> needs;
        DialogBaseUnits expected;
    };
    const Case cases[] = {
        {"nothing to fit", {}, {6, 13}},
        {"every text fits already", {Need(60, 16), Need(10, 5)}, {6, 13}},
        // 75 pixels need 8-pixel characters (7 give 70); the height grows alike.
        {"one text too wide", {Need(10, 5), Need(75, 5)}, {8, 16}},
        // 85 pixels less 10 of padding need 10-pixel characters.
        {"padding counts", {Need(85, 5, {4, 0, 6, 0})}, {10, 21}},
        // 20 pixels need 16-pixel lines; the width grows alike.
        {"one text too tall", {Need(10, 20)}, {7, 16}},
        {"the widest need decides", {Need(75, 5), Need(85, 5, {4, 0, 6, 0})}, {10, 21}},
        {"a control that never fits stops the growth at four times",
         {{{0, 0, 0, 10}, {}, 1, 1}},
         {24, 52}},
    };
    for (const Case& c : cases) {
        const DialogBaseUnits got = kv::FitBaseUnits(measured, c.needs);
        EXPECT_EQ(got.cx, c.expected.cx) << c.what;
        EXPECT_EQ(got.cy, c.expected.cy) << c.what;
        bool all = true;
        for (const TextFitNeed& n : c.needs)
            all = all && kv::TextFits(n, got);
        // Only the zero-width control reaches the cap of 4 × 6 = 24 and 4 × 13 = 52. So cx == 24
        // marks the one case where the texts may still not fit.
        EXPECT_EQ(all, c.expected.cx != 24) << c.what;
    }
}

} // namespace
