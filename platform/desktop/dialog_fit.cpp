#include "platform/desktop/dialog_fit.h"

namespace kv {

namespace {

// Growth in steps of 1/256 of the measured units: fine enough that no pair
// of whole-pixel units between two steps is skipped for fonts up to 256 px.
constexpr int kStepsPerUnit = 256;
constexpr int kLargestGrowth = 4;

} // namespace

bool TextFits(const TextFitNeed& need, const DialogBaseUnits& base) {
    const RECT px = MapDialogRect(need.dialogUnits, base);
    const int width = px.right - px.left - need.insets.left - need.insets.right;
    const int height = px.bottom - px.top - need.insets.top - need.insets.bottom;
    return need.width <= width && need.height <= height;
}

DialogBaseUnits FitBaseUnits(const DialogBaseUnits& measured, std::span<const TextFitNeed> needs) {
    DialogBaseUnits base = measured;
    for (int step = kStepsPerUnit; step <= kLargestGrowth * kStepsPerUnit; ++step) {
        base = {MulDiv(measured.cx, step, kStepsPerUnit), MulDiv(measured.cy, step, kStepsPerUnit)};
        bool all = true;
        for (const TextFitNeed& need : needs)
            all = all && TextFits(need, base);
        if (all)
            return base;
    }
    return base;
}

} // namespace kv
