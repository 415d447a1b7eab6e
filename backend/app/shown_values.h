// What the dashboard and the exports show of a stored record: the member when the record has it,
// the shared default otherwise (a record written by another version or by hand may lack
// members). The defaults that differ from view to view (the topic's) stay with their views.
// Pure; safe from several threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/issue_cluster.h"
#include "core/priority.h"
#include "platform/json_text.h"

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

// The records by rank, as the reports and the spreadsheets list them: highest score first, equal
// scores keeping their order (in an export set, issues before suggestions).
inline std::vector<const IssueCluster*> in_rank_order(const IssueClusters& records) {
    std::vector<const IssueCluster*> order;
    order.reserve(records.size());
    for (const IssueCluster& record : records) order.push_back(&record);
    std::stable_sort(order.begin(), order.end(), [](const IssueCluster* a, const IssueCluster* b) {
        return shown_score(*a) > shown_score(*b);
    });
    return order;
}

// The page's word for a status; "Reopened?" for a resolved issue mentioned again after its
// resolution; any other status as it is written.
inline std::string status_word(std::string_view status, bool reopened = false) {
    if (status == "pending") return "Open";
    if (status == "in_progress") return "In progress";
    if (status == "resolved") return reopened ? "Reopened?" : "Resolved";
    if (status == "dismissed") return "Dismissed";
    return std::string(status);
}

// A rating as people write it: 4, 4.5.
inline std::string rating_text(double rating) {
    const std::string text = format_double(rating);
    return text.ends_with(".0") ? text.substr(0, text.size() - 2) : text;
}

}  // namespace vextora
