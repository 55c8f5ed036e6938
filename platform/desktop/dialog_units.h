// Dialog units to pixels, as dialog templates are laid out: a horizontal unit
// is a quarter of the dialog font's average character width, a vertical unit an
// eighth of its character height.
#pragma once

namespace kv {

struct RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const RECT&) const = default;
};

struct DialogBaseUnits {
    int cx = 0; // average character width in pixels
    int cy = 0; // character height in pixels
};

// The average character width from the pixel width of the 52 letters
// "A".."Z" and "a".."z" drawn in the dialog font, rounded to the nearest pixel.
int AverageCharWidth(int widthOfAlphabet);

// Multiplies and divides with rounding half away from zero, in 64-bit.
int MulDiv(int number, int numerator, int denominator);

// Converts a rectangle from dialog units to pixels.
RECT MapDialogRect(const RECT& dialogUnits, const DialogBaseUnits& base);

} // namespace kv
