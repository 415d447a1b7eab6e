// How the program reads a priority score and a confidence, in one place: the priority bands
// that the matrix, the recommendations, the split of mentions, the key figures, the reports and
// the pages all use, and the whole percentages a confidence is shown as. Pure; thread-safe.
#pragma once

#include <string_view>

namespace vextora {

// Every threshold is "at or above".
enum class PriorityBand { critical, high, medium, low };

inline constexpr double kCriticalPriority = 85;
inline constexpr double kHighPriority = 70;
inline constexpr double kMediumPriority = 50;

PriorityBand priority_band(double score);

// "critical", "high", "medium", "low".
std::string_view band_name(PriorityBand band);

// What a user reads beside each band: "Critical (85+)", "High (70–84)", "Medium (50–69)",
// "Low (under 50)".
std::string_view band_label(PriorityBand band);

// A score of 70 or more: counted as high priority in the key figures and the reports.
inline bool is_high_priority(double score) { return score >= kHighPriority; }

// A confidence (0 to 1) as a whole percentage. The views fix two roundings, and each keeps its
// own: the dashboard, the PDF and text reports and the CSV file truncate the product toward zero
// (0.57 shows 56, since 0.57 × 100 is 56.99999...), while the console's top issues round it half
// to even (0.875 shows 88, 0.125 shows 12).
long long confidence_percent_truncated(double confidence);
double confidence_percent_rounded(double confidence);

}  // namespace vextora
