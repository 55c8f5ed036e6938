/*
 * Converts dialog units to pixels with rounded 64-bit MulDiv arithmetic: MapDialogRect scales x by
 * cx/4 and y by cy/8.
 */
#include "platform/desktop/dialog_units.h"

#include <cstdint>

namespace kv {

int AverageCharWidth(int widthOfAlphabet) {
    // Divides by 26 and then halves with rounding: an alphabet 390 px wide gives (15 + 1) / 2 = 8.
    return (widthOfAlphabet / 26 + 1) / 2;
}

int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    const std::int64_t product = static_cast<std::int64_t>(number) * numerator;
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t a = product < 0 ? -product : product;
    const std::int64_t d = denominator < 0 ? -static_cast<std::int64_t>(denominator) : denominator;
    // Adding half the divisor to the magnitude rounds half away from zero, and the sign is applied
    // afterwards: MulDiv(-5, 1, 2) gives -3.
    const std::int64_t q = (a + d / 2) / d;
    return static_cast<int>(negative ? -q : q);
}

RECT MapDialogRect(const RECT& r, const DialogBaseUnits& base) {
    return {MulDiv(r.left, base.cx, 4), MulDiv(r.top, base.cy, 8), MulDiv(r.right, base.cx, 4),
            MulDiv(r.bottom, base.cy, 8)};
}

} // namespace kv
