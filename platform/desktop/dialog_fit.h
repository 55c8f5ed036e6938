// Choosing a dialog's base units so that every text fits its control: the
// units measured from the dialog font are grown, both axes in proportion,
// until no control is too small for the text it shows.
#pragma once

#include "platform/desktop/dialog_units.h"

#include <span>

namespace kv {

// What one control's text needs.
struct TextFitNeed {
    RECT dialogUnits; // the control's rectangle in dialog units
    RECT insets;      // pixels that frame and padding take from each side
    int width = 0;    // pixels the widest text takes, with any fixed indent
    int height = 0;   // pixels the tallest text takes, with any fixed indent
};

// Whether the text fits inside the control, less its insets, at these units.
bool TextFits(const TextFitNeed& need, const DialogBaseUnits& base);

// The smallest base units, grown from `measured` in proportion, at which
// every text fits. Growth stops at four times `measured`.
DialogBaseUnits FitBaseUnits(const DialogBaseUnits& measured, std::span<const TextFitNeed> needs);

} // namespace kv
