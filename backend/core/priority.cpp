/*
 * Sorts a score into one of four bands, gives each band its name and label, and turns a confidence
 * into a percentage by truncation or by rounding.
 */
#include "core/priority.h"

#include <cmath>

#include "core/rounding.h"

namespace vextora {

// The tests run from the highest threshold down, so each needs only its lower bound: 84.9 fails 85
// and is high. NaN fails all three comparisons and comes out low.
PriorityBand priority_band(double score) {
    if (score >= kCriticalPriority) return PriorityBand::critical;
    if (score >= kHighPriority) return PriorityBand::high;
    if (score >= kMediumPriority) return PriorityBand::medium;
    return PriorityBand::low;
}

std::string_view band_name(PriorityBand band) {
    switch (band) {
        case PriorityBand::critical:
            return "critical";
        case PriorityBand::high:
            return "high";
        case PriorityBand::medium:
            return "medium";
        case PriorityBand::low:
            break;
    }
    return "low";
}

std::string_view band_label(PriorityBand band) {
    switch (band) {
        case PriorityBand::critical:
            return "Critical (85+)";
        case PriorityBand::high:
            return "High (70\u201384)";
        case PriorityBand::medium:
            return "Medium (50\u201369)";
        case PriorityBand::low:
            break;
    }
    return "Low (under 50)";
}

long long confidence_percent_truncated(double confidence) {
    return static_cast<long long>(std::trunc(confidence * 100.0));
}

double confidence_percent_rounded(double confidence) {
    const double percent = round_half_even(confidence * 100);
    // -0 compares equal to 0, so it too is returned as plain 0.
    return percent == 0 ? 0 : percent;  // no "-0"
}

}  // namespace vextora
