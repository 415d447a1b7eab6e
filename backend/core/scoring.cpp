#include "core/scoring.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "core/guard.h"
#include "platform/unicode.h"
#include "core/rounding.h"

namespace vextora {

ClusterRecords& score_clusters(ClusterRecords& clusters) {
    guarded("Exception in scoring", [&] {
        for (ClusterRecord& cluster : clusters) calculate_priority_score(cluster);
    });
    return clusters;
}

ClusterRecord& calculate_priority_score(ClusterRecord& cluster) {
    const double frequency_part = std::min(number_member(cluster, "frequency") * 2, 10.0);
    const double users_part = std::min(number_member(cluster, "users_affected_estimate") / 5, 10.0);
    const double raw =
        number_member(cluster, "criticality") * 3.5 + number_member(cluster, "urgency") * 2.5 +
        number_member(cluster, "impact") * 2.0 + frequency_part * 1.0 + users_part * 1.0;
    const double score = std::min(round_half_even(raw), 100.0);
    // Only absurd inputs leave the range of a whole number; they must not become one silently.
    if (!(score >= -9.0e18)) throw std::runtime_error("the priority score is out of range");
    cluster["priority_score"] = static_cast<std::int64_t>(score);
    cluster["category"] = categorize_issue(cluster);
    return cluster;
}

std::string categorize_issue(const ClusterRecord& cluster) {
    const double score = number_member_or(cluster, "priority_score", 0);
    std::string type;
    if (cluster.is_object() && cluster.contains("issue_type"))
        type = unicode::to_lower(text_member(cluster, "issue_type"));
    const double criticality = number_member_or(cluster, "criticality", 0);
    const double urgency = number_member_or(cluster, "urgency", 0);
    const double impact = number_member_or(cluster, "impact", 0);

    if (criticality >= 8 && urgency >= 8) return std::string(kImmediateAction);
    if (type.find("suggestion") != std::string::npos && score < 80)
        return std::string(kCommunitySuggestions);
    if (score >= 85) return std::string(kImmediateAction);
    if (score >= 70 && urgency >= 8 && impact <= 6) return std::string(kQuickWins);
    if (score >= 70) return std::string(kStrategicImprovements);
    if (score >= 50 && urgency >= 6) return std::string(kQuickWins);
    if (score >= 50) return std::string(kStrategicImprovements);
    return std::string(kMonitorAndObserve);
}

}  // namespace vextora
