// What the dashboard and the exports show of a stored record: the member when the record has it,
// the shared default otherwise (a record written by another version or by hand may lack
// members). The defaults that differ from view to view (the topic's) stay with their views.
// Pure; safe from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/issue_cluster.h"
#include "core/priority.h"

namespace vextora {

inline constexpr double kShownConfidence = 0.95;
inline constexpr std::string_view kShownStatus = "pending";

inline double shown_score(const IssueCluster& record) {
    return record.priority_score ? static_cast<double>(*record.priority_score) : 0.0;
}

inline std::int64_t shown_frequency(const IssueCluster& record) { return record.frequency.value_or(1); }

inline long long shown_confidence_percent(const IssueCluster& record) {
    return confidence_percent_truncated(record.confidence.value_or(kShownConfidence));
}

inline std::string shown_status(const IssueCluster& record) {
    return record.status.value_or(std::string(kShownStatus));
}

}  // namespace vextora
