// Rounding to the nearest whole number with exact halves going to the even neighbour, the
// program's one rule for scores and percentages shown whole. Pure; safe from several threads.
#pragma once

#include <cmath>

namespace vextora {

// 12.5 gives 12, 71.5 gives 72, -0.5 gives -0. Independent of the floating-point rounding mode.
inline double round_half_even(double value) {
    const double lower = std::floor(value);
    const double fraction = value - lower;  // exact for every double
    if (fraction < 0.5) return lower;
    if (fraction > 0.5) return lower + 1.0;
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

}  // namespace vextora
